#pragma once

#include "calibration/console_text.h"

namespace calibration {

constexpr const char* kReportFileName = "STENDO.IZM";

// The difference in per cent of a measured value from the file's:
// (file - measured) / file x 100. A file value of 0 raises the division error.
double CalibrationDifference(double fileValue, double measured);

// One check: finds the console, reads the six resistances of "STENDO.INI",
// asks the operator's measurement of each and writes "STENDO.IZM" into the
// current folder. The exit code.
int RunCalcheck(ConsoleText& console);

}  // namespace calibration
