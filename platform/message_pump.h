#pragma once

#include <functional>

namespace platform {

// Where the engine lets the window process its pending messages. The station sets
// it to the toolkit's event processing; tests use it to act at a chosen moment.
void SetMessagePump(std::function<void()> pump);
void ProcessMessages();

}  // namespace platform
