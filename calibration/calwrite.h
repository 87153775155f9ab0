#pragma once

#include <string>

#include "calibration/console_text.h"

namespace calibration {

// One calibration: finds the console, asks the tester's number, the control
// unit's step and the six resistances, and writes "STENDO.INI". The exit code.
int RunCalwrite(ConsoleText& console, const std::string& fileVersion);

}  // namespace calibration
