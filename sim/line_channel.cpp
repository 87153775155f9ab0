/*
 * Serves reads, counts and waits from the timed byte line at the virtual clock's current tick;
 * Purge passes that tick to the line and always reports success.
 */
#include "sim/line_channel.h"

namespace sim {

std::size_t LineChannel::InputCount() {
    return line_.Arrived(clock_.Ticks());
}

std::size_t LineChannel::Read(std::uint8_t* data, std::size_t size) {
    return line_.Take(clock_.Ticks(), data, size);
}

void LineChannel::WaitInput(std::uint32_t deadline) {
    clock_.SleepUntil(line_.WakeTick(deadline));
}

bool LineChannel::Purge(unsigned flags) {
    if (flags & (platform::PurgeRxAbort | platform::PurgeRxClear)) line_.Purge(clock_.Ticks());
    return true;
}

}  // namespace sim
