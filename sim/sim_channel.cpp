#include "sim/sim_channel.h"

namespace sim {

SimChannel::SimChannel(Console& console, platform::VirtualClock& clock)
    : console_(console), clock_(clock) {}

std::size_t SimChannel::Write(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t now = clock_.Ticks();
    line_.Send(now + kLineTimeTicks, console_.Receive(data, size, now), kByteTimeTicks);
    return size;
}

std::size_t SimChannel::InputCount() {
    return line_.Arrived(clock_.Ticks());
}

std::size_t SimChannel::Read(std::uint8_t* data, std::size_t size) {
    return line_.Take(clock_.Ticks(), data, size);
}

void SimChannel::WaitInput(std::uint32_t deadline) {
    clock_.SleepUntil(line_.WakeTick(deadline));
}

bool SimChannel::Purge(unsigned flags) {
    if (flags & (platform::PurgeRxAbort | platform::PurgeRxClear)) line_.Purge(clock_.Ticks());
    return true;
}

platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort) {
    return [&console, &clock, comPort](int port) -> std::unique_ptr<platform::ByteChannel> {
        if (port != comPort) return nullptr;
        return std::make_unique<SimChannel>(console, clock);
    };
}

}  // namespace sim
