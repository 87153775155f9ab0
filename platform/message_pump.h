#pragma once

#include <functional>

namespace platform {

// Where the engine lets the window process its pending messages: the pump of
// the guard made last, or nothing while there is none.
void ProcessMessages();

// Installs a pump for the life of the object and puts back the one installed
// before, so guards nest. The station installs the toolkit's event processing;
// tests use it to act at a chosen moment.
class ScopedMessagePump {
  public:
    explicit ScopedMessagePump(std::function<void()> pump);
    ~ScopedMessagePump();
    ScopedMessagePump(const ScopedMessagePump&) = delete;
    ScopedMessagePump& operator=(const ScopedMessagePump&) = delete;

  private:
    std::function<void()> previous_;
};

}  // namespace platform
