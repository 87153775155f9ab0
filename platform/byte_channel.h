#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Purge flags, with the values of the Windows serial API, so that a sequence of
// purges can be checked against what the link must do.
enum PurgeFlag : unsigned {
    PurgeTxAbort = 1,
    PurgeRxAbort = 2,
    PurgeTxClear = 4,
    PurgeRxClear = 8,
    PurgeAll = 15,
};

// The link's only view of the tester console: a serial line of bytes.
class ByteChannel {
  public:
    virtual ~ByteChannel() = default;

    // Writes the bytes; returns how many went out (0 on a failed write).
    virtual std::size_t Write(const std::uint8_t* data, std::size_t size) = 0;
    // Bytes waiting in the input queue; clears any line error on the way.
    virtual std::size_t InputCount() = 0;
    // Reads up to size queued bytes without waiting; returns how many were read.
    virtual std::size_t Read(std::uint8_t* data, std::size_t size) = 0;
    // Blocks until a byte waits or the clock reaches the deadline tick
    // (at once when the deadline has passed). May return early.
    virtual void WaitInput(std::uint32_t deadline) = 0;
    // Discards queued bytes as the flags say; false when the channel refused.
    virtual bool Purge(unsigned flags) = 0;
};

}  // namespace platform
