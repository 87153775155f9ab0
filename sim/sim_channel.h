#pragma once

#include <cstdint>
#include <memory>

#include "platform/clock.h"
#include "platform/port_opener.h"
#include "sim/console.h"
#include "sim/line_channel.h"

namespace sim {

// The line time of a frame and its answer, four bytes at 4800 baud (8.33 ms),
// in whole ticks of the virtual clock.
constexpr std::uint32_t kLineTimeTicks = 9;
// One more answer byte on the line (2.08 ms).
constexpr std::uint32_t kByteTimeTicks = 2;

// How long the line holds the console's answers back: a frame with its answer,
// and each further answer byte. A peer without line time answers at once.
struct LineTiming {
    std::uint32_t frameTicks = kLineTimeTicks;
    std::uint32_t byteTicks = kByteTimeTicks;
};

// A serial line to a simulated console on the virtual clock: single-threaded and
// deterministic. Waiting advances the clock. The console must outlive the channel.
class SimChannel final : public LineChannel {
  public:
    SimChannel(Console& console, platform::VirtualClock& clock, LineTiming timing = {});

    // The console's answers go on the line after the frame's line time.
    std::size_t Write(const std::uint8_t* data, std::size_t size) override;

  private:
    Console& console_;
    LineTiming timing_;
};

// A port opener with the console on COM<comPort> and no other port.
platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort,
                                   LineTiming timing = {});

}  // namespace sim
