#include "sim/sim_channel.h"

namespace sim {

SimChannel::SimChannel(Console& console, platform::VirtualClock& clock, LineTiming timing)
    : LineChannel(clock), console_(console), timing_(timing) {}

std::size_t SimChannel::Write(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t now = Clock().Ticks();
    Incoming().Send(now + timing_.frameTicks, console_.Receive(data, size, now), timing_.byteTicks);
    return size;
}

platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort,
                                   LineTiming timing) {
    return [&console, &clock, comPort, timing](int port) -> std::unique_ptr<platform::ByteChannel> {
        if (port != comPort) return nullptr;
        return std::make_unique<SimChannel>(console, clock, timing);
    };
}

}  // namespace sim
