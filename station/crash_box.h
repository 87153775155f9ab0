#pragma once

#include <exception>
#include <string>
#include <utility>

// The station's crash report: an error that no operation handled ends the
// current operation, goes to crash.log and is shown in a message box; the
// window's message loop goes on.
namespace station {

void ReportStationCrash(const std::exception& error);

// A message box with the error icon and an OK button, owned by no window.
void ShowErrorBox(const std::string& caption, const std::string& text);

// Runs a handler of the window; an error that escapes it is reported.
template <typename Handler>
void Guarded(Handler&& handler) {
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& error) {
        ReportStationCrash(error);
    }
}

}  // namespace station
