#include "platform/crash_report.h"

#include <cxxabi.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <typeinfo>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text_file.h"

namespace platform {

namespace {

std::string KindOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->Kind();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(error).name());
}

std::string Stamp() {
    const LocalDateTime t = TheClock().Now();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return text;
}

}  // namespace

void ReportCrash(const std::exception& error, const std::string& program,
                 const std::string& dataFolder) {
    const std::string line = KindOf(error) + ": " + error.what();
    std::cerr << program << ": " << line << std::endl;
    if (dataFolder.empty()) return;
    // The log is a help for the engineer; failing to write it must not hide the report.
    std::error_code ec;
    std::filesystem::create_directories(dataFolder, ec);
    try {
        OutputFile log(std::filesystem::path(dataFolder) / "crash.log", WriteMode::Append);
        log.Write(Stamp() + ' ' + program + ": " + line + "\n");
        log.Close();
    } catch (...) {
    }
}

int RunConsoleProgram(const std::string& program, const std::function<int()>& run,
                      const std::function<std::string()>& dataFolder) {
    // Finding the folder must not turn one report into another error.
    const auto folder = [&]() -> std::string {
        try {
            return dataFolder ? dataFolder() : std::string();
        } catch (...) {
            return {};
        }
    };
    // A reader that went away must end the run through the report, not by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return run();
    } catch (const std::exception& error) {
        ReportCrash(error, program, folder());
    } catch (...) {
        ReportCrash(Error("Exception", "unknown error"), program, folder());
    }
    return 1;
}

}  // namespace platform
