#pragma once

#include <filesystem>
#include <memory>

#include "platform/byte_channel.h"
#include "platform/clock.h"

namespace platform {

// The device of port "COMn": $TRIVELT_COM_DIR/COMn when the variable is set,
// else /dev/ttyS<n-1>.
std::filesystem::path ComPortPath(int portNumber);

// Opens a serial line for exclusive use (a port in use fails to open, also for
// root), raw 4800 baud 8N1, no flow control, DTR and RTS off. None when the device
// does not exist, is in use or refuses the settings. Waits go by the process clock.
std::unique_ptr<ByteChannel> OpenSerialPort(const std::filesystem::path& device);

}  // namespace platform
