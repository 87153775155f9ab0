/*
 * Bytes are kept in a deque sorted by arrival tick, with ticks compared as wrapping differences.
 * Put inserts one byte in its place, and Send lays one sender's bytes so they never overtake.
 * Readers consume from the front up to a given now. NextArrival and WakeTick let a waiting reader
 * sleep until the next byte comes.
 */
#include "sim/timed_byte_line.h"

#include <algorithm>

#include "platform/clock.h"

namespace sim {

void TimedByteLine::Put(std::uint32_t at, std::uint8_t byte) {
    // Searched from the back: most bytes arrive after all the others.
    const auto later = std::find_if(bytes_.rbegin(), bytes_.rend(), [at](const Timed& t) {
        // The search stops at the last byte arriving no later than at, so a byte keeps its order
        // among equal ticks: with bytes at 10, 12 and 12, Put(12) goes after the second 12.
        return platform::TicksUntil(at, t.at) <= 0;
    });
    bytes_.insert(later.base(), Timed{at, byte});
}

void TimedByteLine::Send(std::uint32_t at, const std::vector<std::uint8_t>& bytes,
                         std::uint32_t spacing) {
    for (const std::uint8_t byte : bytes) {
        // One line: a byte never overtakes the one before it.
        if (!bytes_.empty() && !platform::TickReached(at, bytes_.back().at + spacing)) {
            // Example: the last byte is at 120 with spacing 2, so a send at 109 starts at 122.
            at = bytes_.back().at + spacing;
        }
        Put(at, byte);
        at += spacing;
    }
}

bool TimedByteLine::HasArrived(std::uint32_t now) const {
    return !bytes_.empty() && platform::TickReached(now, bytes_.front().at);
}

std::size_t TimedByteLine::Arrived(std::uint32_t now) const {
    // The deque is sorted, so the first byte not yet arrived ends the run of arrived ones.
    const auto first = std::find_if(bytes_.begin(), bytes_.end(), [now](const Timed& t) {
        return !platform::TickReached(now, t.at);
    });
    return static_cast<std::size_t>(first - bytes_.begin());
}

std::size_t TimedByteLine::Take(std::uint32_t now, std::uint8_t* data, std::size_t size) {
    std::size_t n = 0;
    // Stops at size or at the first byte still on its way; the bytes taken leave the line.
    while (n < size && HasArrived(now)) {
        data[n++] = bytes_.front().byte;
        bytes_.pop_front();
    }
    return n;
}

void TimedByteLine::Purge(std::uint32_t now) {
    while (HasArrived(now)) bytes_.pop_front();
}

std::optional<std::uint32_t> TimedByteLine::NextArrival() const {
    if (bytes_.empty()) return std::nullopt;
    return bytes_.front().at;
}

std::uint32_t TimedByteLine::WakeTick(std::uint32_t deadline) const {
    // A front byte at exactly the deadline returns the deadline, which is the same tick.
    if (!bytes_.empty() && platform::TicksUntil(bytes_.front().at, deadline) > 0) {
        return bytes_.front().at;
    }
    return deadline;
}

}  // namespace sim
