#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

// Trouble on the line below the console, drawn from a seeded generator: some of
// the console's bytes sent again a little later (as an adapter may deliver an
// answer twice), and bytes from nowhere at random times.
struct LineNoise {
    std::uint32_t seed = 1;
    double repeatShare = 0;  // of the console's bytes
    std::uint32_t repeatMinTicks = 13;
    std::uint32_t repeatMaxTicks = 20;
    double straysPerSecond = 0;
};

// A serial line to a simulated console on the virtual clock: single-threaded and
// deterministic. Waiting advances the clock. The console must outlive the channel.
class SimChannel final : public LineChannel {
  public:
    SimChannel(Console& console, platform::VirtualClock& clock, LineTiming timing = {},
               LineNoise noise = {});

    // The console's answers go on the line after the frame's line time.
    std::size_t Write(const std::uint8_t* data, std::size_t size) override;

  private:
    Console& console_;
    LineTiming timing_;
    LineNoise noise_;
    std::mt19937 random_;
    std::uint32_t nextStray_ = 0;

    void AddNoise(std::uint32_t now, std::uint32_t answerAt,
                  const std::vector<std::uint8_t>& answer);
};

// A port opener with the console on COM<comPort> and no other port.
platform::PortOpener PortOpenerFor(Console& console, platform::VirtualClock& clock, int comPort,
                                   LineTiming timing = {}, LineNoise noise = {});

}  // namespace sim
