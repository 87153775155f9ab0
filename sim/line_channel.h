#pragma once

#include <cstdint>

#include "platform/byte_channel.h"
#include "platform/clock.h"
#include "sim/timed_byte_line.h"

namespace sim {

// A byte channel on the virtual clock whose incoming bytes travel on a timed byte
// line: the read side that the simulated console's line and the tests' scripted
// lines share. A subclass decides what its writes put on the line. Waiting
// advances the clock.
class LineChannel : public platform::ByteChannel {
  public:
    std::size_t InputCount() override;
    std::size_t Read(std::uint8_t* data, std::size_t size) override;
    void WaitInput(std::uint32_t deadline) override;
    bool Purge(unsigned flags) override;

  protected:
    explicit LineChannel(platform::VirtualClock& clock) : clock_(clock) {}

    platform::VirtualClock& Clock() { return clock_; }
    // The bytes on their way in.
    TimedByteLine& Incoming() { return line_; }

  private:
    platform::VirtualClock& clock_;
    TimedByteLine line_;
};

}  // namespace sim
