#pragma once

#include <exception>
#include <string>

// The station's crash report: an error that no operation handled ends the
// current operation, goes to crash.log and is shown in a message box; the
// window's message loop goes on.
namespace station {

void ReportStationCrash(const std::exception& error);

// The report's line in crash.log, without the box.
void WriteStationCrashLog(const std::exception& error);

// A message box with the error icon and an OK button, owned by no window.
void ShowErrorBox(const std::string& caption, const std::string& text);

// While one lives, no box is shown: the station is ending for good and nobody
// may be there to answer it; an error is still written to crash.log.
class TNoErrorBoxes {
  public:
    TNoErrorBoxes();
    ~TNoErrorBoxes();
    TNoErrorBoxes(const TNoErrorBoxes&) = delete;
    TNoErrorBoxes& operator=(const TNoErrorBoxes&) = delete;
};

}  // namespace station
