/*
 * Entry point of the calibration writer: RunConsoleProgram runs RunCalwrite on the standard
 * console with the file version, and gets the data folder lookup.
 */
#include "calibration/calwrite.h"
#include "calibration/console_text.h"
#include "calibration/data_folder.h"
#include "platform/crash_report.h"
#include "version_block.h"

int main() {
    return platform::RunConsoleProgram(
        "Calwrite",
        [] {
            calibration::ConsoleText console = calibration::ConsoleText::Standard();
            return calibration::RunCalwrite(console, kFileVersion);
        },
        [] { return calibration::GetDataFolder(); });
}
