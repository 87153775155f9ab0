#pragma once

#include <functional>
#include <memory>

#include "platform/byte_channel.h"

namespace platform {

// Opens port COMn (n = 1..8) as a byte channel, or gives none. The programs open
// ports with the serial one; tests map the numbers to simulated consoles.
using PortOpener = std::function<std::unique_ptr<ByteChannel>(int portNumber)>;

// Opens "COMn" by ComPortPath on the process's clock.
PortOpener SerialPortOpener();

}  // namespace platform
