#include "sim/sim_channel.h"

namespace sim {

SimChannel::SimChannel(Console& console, platform::VirtualClock& clock)
    : LineChannel(clock), console_(console) {}

std::size_t SimChannel::Write(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t now = Clock().Ticks();
    Incoming().Send(now + kLineTimeTicks, console_.Receive(data, size, now), kByteTimeTicks);
    return size;
}

platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort) {
    return [&console, &clock, comPort](int port) -> std::unique_ptr<platform::ByteChannel> {
        if (port != comPort) return nullptr;
        return std::make_unique<SimChannel>(console, clock);
    };
}

}  // namespace sim
