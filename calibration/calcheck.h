#pragma once

#include "calibration/console_text.h"

namespace calibration {

constexpr const char* kReportFileName = "STENDO.IZM";

// One check: finds the console, reads the six resistances of "STENDO.INI",
// asks the operator's measurement of each and writes "STENDO.IZM" into the
// current folder. The exit code.
int RunCalcheck(ConsoleText& console);

}  // namespace calibration
