#pragma once

#include <cstdint>

#include "link/res_control.h"
#include "sim/sim_channel.h"

namespace linktiming {

// An answered exchange ends this long after its answer: the wait for a second
// answer ends more than ResControl::kSecondAnswerMs after the last byte.
constexpr std::uint32_t kAfterAnswerTicks = ResControl::kSecondAnswerMs + 1;
// An answered exchange with the simulated console: the frame and its answer on
// the line, then the wait for a second answer.
constexpr std::uint32_t kSimExchangeTicks = sim::kLineTimeTicks + kAfterAnswerTicks;

}  // namespace linktiming
