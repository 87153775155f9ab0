#pragma once

#include <cstdint>

#include "calibration/console_text.h"

namespace calibration {

// The switch board set up, then the console searched from COM8 down to COM1.
// When none answers: the two error lines, the wait for Enter, and false.
bool FindConsole(ConsoleText& console, std::uint8_t& portIndex);

}  // namespace calibration
