#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/bench_process.h"

namespace stationtest {

using namespace std::chrono_literals;

// How long real-time steps may take: a device test or a self-test takes two and a
// half to three minutes, a window or a dialog shows within a second.
constexpr std::chrono::minutes kRunPatience{8};
constexpr std::chrono::seconds kWindowPatience{20};

// The titles of the station's main window and of its number dialog.
constexpr char kMainWindow[] = "ЛУКАР версия 5.4.1.0";
constexpr char kNumberDialog[] = "Серийный номер";

// Today's date as the station writes it on a Russian system: dd.mm.yyyy.
std::string TodayText();

// Waits until the condition holds, polling; false when the patience ran out.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience);

// Who manages the windows on the display: nobody, or twm, whose keyboard focus
// follows the pointer.
enum class WindowManager { None, Twm };
void PrintTo(WindowManager manager, std::ostream* os);

// An X server of its own: Xvfb picks a free display, so tests run side by side.
// With twm, the window manager runs on it from the start.
class XServer {
  public:
    explicit XServer(WindowManager manager = WindowManager::None);
    ~XServer();
    const std::string& Display() const { return display_; }
    // Ends the server with the signal, as a crash or the end of a session does.
    void Stop(int signal) { process_->Stop(signal); }

  private:
    std::unique_ptr<testsupport::ChildProcess> process_;
    std::unique_ptr<testsupport::ChildProcess> manager_;
    std::unique_ptr<testsupport::TempDir> managerFolder_;
    std::string display_;
};

// The operator at a stand-alone station (or one in system mode, when asked): the
// real Stendo on an X display of its own, driven with key events from xdotool,
// against benchsim on COM1 with a unit in the fixture. The station's calibration
// is that of the simulated bench; its settings ask for the unit's number and for
// the workbooks.
class StationOperator {
  public:
    explicit StationOperator(WindowManager manager = WindowManager::None);
    ~StationOperator();

    // Marks today's self-test as passed, so that the station starts idle.
    void SelfTestDoneToday();
    // System mode: no stand-alone marker beside the program, and the folder that
    // the registry's default names for the records, up to the station's own level.
    void SystemMode();
    // benchsim with a unit in the fixture (plus the given options), tracing.
    testsupport::Bench& ServeConsole(const std::vector<std::string>& options = {});
    // Starts a copy of the station on the X display.
    testsupport::ChildProcess& StartStation();
    testsupport::ChildProcess& Station(std::size_t which = 0) { return *stations_.at(which); }

    // Visible windows with exactly this title.
    std::vector<std::string> Windows(const std::string& title) const;
    bool WaitForWindow(const std::string& title,
                       std::chrono::milliseconds patience = kWindowPatience) const;
    bool WaitForNoWindow(const std::string& title,
                         std::chrono::milliseconds patience = kWindowPatience) const;
    // Real key events to the window with this title, given the keyboard first by
    // the test itself: "Return", "Escape", "space", "alt+z".
    // Throws when there is no such window or it never gets the keyboard.
    void PressIn(const std::string& title, const std::string& keys) const;
    // Keys as the operator's keyboard gives them: to whatever window has the
    // keyboard focus, none given by the test.
    void Press(const std::string& keys) const;
    // Text typed as keys, the same way.
    void Type(const std::string& text) const;
    // The pointer in the screen's corner, off every window of the station.
    void PointerAway() const;
    // Whether the window with this title comes to have the keyboard focus.
    bool WaitForFocus(const std::string& title,
                      std::chrono::milliseconds patience = kWindowPatience) const;
    // Enter in the main window, the number typed into the dialog and its default
    // button. Enter is pressed again while the station is still busy with the end
    // of the previous run and shows no dialog.
    void StartDeviceTest(const std::string& number) const;

    // The trace of the frames the console received, one "1b cc vv" line each.
    std::vector<std::string> Trace() const;
    // Whether, from trace line `from` on, the console has been told to switch in a
    // resistor of the 250 K range with the fixture powered.
    bool In250KRange(std::size_t from) const;
    // Receiver frames asked for from trace line `from` on.
    std::size_t FramesAskedSince(std::size_t from) const;
    // Trace lines until the console has heard nothing for two seconds (none when
    // it never fell quiet within the patience).
    std::optional<std::size_t> TraceOnceQuiet(std::chrono::milliseconds patience = 30s) const;

    // The registry file's text, the folder of the records (protocol tree, day
    // record, workbooks), its protocols relative to the protocol tree, and the
    // decoded text of a file in the ANSI code page.
    std::string Registry() const;
    std::filesystem::path RecordFolder() const;
    std::filesystem::path ProtocolTree() const;
    std::vector<std::string> Protocols() const;
    static std::string Decoded(const std::filesystem::path& file);

    testsupport::ProgramSandbox sandbox;
    XServer x;

  private:
    testsupport::ProgramEnd Xdotool(const std::vector<std::string>& arguments) const;
    void Focus(const std::string& title) const;
    std::string FocusedWindowName() const;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> stations_;
    testsupport::Bench* bench_ = nullptr;
    bool systemMode_ = false;
};

}  // namespace stationtest
