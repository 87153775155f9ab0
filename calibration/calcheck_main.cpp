/*
 * Entry point of the check: RunConsoleProgram gets the program name, a body running RunCalcheck on
 * the standard console, and the data folder lookup.
 */
#include "calibration/calcheck.h"
#include "calibration/console_text.h"
#include "calibration/data_folder.h"
#include "platform/crash_report.h"
#include "version_block.h"

int main() {
    return platform::RunConsoleProgram(
        "Calcheck",
        [] {
            calibration::ConsoleText console = calibration::ConsoleText::Standard();
            return calibration::RunCalcheck(console);
        },
        [] { return calibration::GetDataFolder(); });
}
