#pragma once

#include <exception>
#include <functional>
#include <string>

namespace platform {

// Reports an error that no operation handled: its kind and message on standard
// error, and a line appended to crash.log in the given folder (none when empty).
void ReportCrash(const std::exception& error, const std::string& program,
                 const std::string& dataFolder);

// The one top-level handler of a console program: runs it and turns an escaped
// error into the crash report and exit code 1. A write to a closed pipe is such
// an error too, not a signal that ends the program. The data folder is asked only
// when a report is written.
int RunConsoleProgram(const std::string& program, const std::function<int()>& run,
                      const std::function<std::string()>& dataFolder);

}  // namespace platform
