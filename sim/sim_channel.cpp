#include "sim/sim_channel.h"

#include <algorithm>

namespace sim {

SimChannel::SimChannel(Console& console, platform::VirtualClock& clock)
    : console_(console), clock_(clock) {}

std::size_t SimChannel::Write(const std::uint8_t* data, std::size_t size) {
    const std::uint32_t now = clock_.Ticks();
    std::uint32_t at = now + kLineTimeTicks;
    for (const std::uint8_t byte : console_.Receive(data, size, now)) {
        // One line: a byte never overtakes the one before it.
        if (!pending_.empty() && !platform::TickReached(at, pending_.back().at + kByteTimeTicks)) {
            at = pending_.back().at + kByteTimeTicks;
        }
        pending_.push_back({at, byte});
        at += kByteTimeTicks;
    }
    return size;
}

std::size_t SimChannel::InputCount() {
    const std::uint32_t now = clock_.Ticks();
    return static_cast<std::size_t>(
        std::count_if(pending_.begin(), pending_.end(),
                      [now](const Pending& p) { return platform::TickReached(now, p.at); }));
}

std::size_t SimChannel::Read(std::uint8_t* data, std::size_t size) {
    const std::uint32_t now = clock_.Ticks();
    std::size_t n = 0;
    while (n < size && !pending_.empty() && platform::TickReached(now, pending_.front().at)) {
        data[n++] = pending_.front().byte;
        pending_.pop_front();
    }
    return n;
}

void SimChannel::WaitInput(std::uint32_t deadline) {
    if (!pending_.empty() && platform::TicksUntil(pending_.front().at, deadline) > 0) {
        clock_.SleepUntil(pending_.front().at);
    } else {
        clock_.SleepUntil(deadline);
    }
}

bool SimChannel::Purge(unsigned flags) {
    if (flags & (platform::PurgeRxAbort | platform::PurgeRxClear)) {
        // Only what has arrived is dropped; a byte still on the line comes later.
        const std::uint32_t now = clock_.Ticks();
        while (!pending_.empty() && platform::TickReached(now, pending_.front().at)) {
            pending_.pop_front();
        }
    }
    return true;
}

platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort) {
    return [&console, &clock, comPort](int port) -> std::unique_ptr<platform::ByteChannel> {
        if (port != comPort) return nullptr;
        return std::make_unique<SimChannel>(console, clock);
    };
}

}  // namespace sim
