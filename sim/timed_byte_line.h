#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace sim {

// Bytes on their way along a serial line, each with the tick at which it arrives,
// kept in order of arrival. Ticks compare as a wrapping difference (as the clock's
// tick count does), so the bytes on a line must arrive within 2^31 ticks of each
// other. The unit of a tick is the owner's.
class TimedByteLine {
  public:
    // The byte arrives at `at`: after every byte that arrives no later, before the rest.
    void Put(std::uint32_t at, std::uint8_t byte);
    // Bytes from one sender, one after another: the first arrives at `at`, or `spacing`
    // after the last byte on the line if that is later; each next one `spacing` after it.
    void Send(std::uint32_t at, const std::vector<std::uint8_t>& bytes, std::uint32_t spacing);

    // How many bytes have arrived by `now`.
    std::size_t Arrived(std::uint32_t now) const;
    // Takes up to `size` bytes that have arrived by `now`, in order; returns how many.
    std::size_t Take(std::uint32_t now, std::uint8_t* data, std::size_t size);
    // Drops what has arrived by `now`; a byte still on its way comes later.
    void Purge(std::uint32_t now);

    // The tick of the next arrival; none on an empty line.
    std::optional<std::uint32_t> NextArrival() const;
    // Where a reader waiting until `deadline` wakes: the next arrival if it comes
    // before the deadline, else the deadline.
    std::uint32_t WakeTick(std::uint32_t deadline) const;

  private:
    struct Timed {
        std::uint32_t at;
        std::uint8_t byte;
    };
    std::deque<Timed> bytes_;  // in order of arrival

    bool HasArrived(std::uint32_t now) const;
};

}  // namespace sim
