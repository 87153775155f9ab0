/*
 * Maps a port number through ComPortPath and opens that path as a serial byte channel.
 */
#include "platform/port_opener.h"

#include "platform/clock.h"
#include "platform/serial_port.h"

namespace platform {

PortOpener SerialPortOpener() {
    return [](int portNumber) { return OpenSerialPort(ComPortPath(portNumber)); };
}

}  // namespace platform
