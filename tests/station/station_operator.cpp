/*
 * Runs the real station program as a child process on its own Xvfb display, optionally under twm,
 * against a simulated bench, and drives it with xdotool. The constructor first prepares the
 * sandbox: calibration and settings files in the data folder, plus an owner-only runtime folder.
 * The member x then starts the X server. Tests typically call SelfTestDoneToday or SystemMode,
 * then ServeConsole, then StartStation, then wait for windows by exact title and press keys. They
 * check results by reading the bench's trace file and the protocol tree. Every wait polls with
 * WaitUntil until its patience runs out.
 */
#include "tests/station/station_operator.h"

#include <signal.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/text_file.h"
#include "sim/bench_config.h"
#include "tests/records/records_support.h"
#include "tests/support/temp_dir.h"

namespace stationtest {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::ProgramStart;

namespace {

// Settings: step 0,2, step tolerance 0,12, drift tolerance 3,2, ask for the unit's
// number, keep the workbooks.
constexpr char kSettings[] = "0,2\r\n0,12\r\n3,2\r\n1\r\n1\r\n";

}  // namespace

std::string TodayText() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char today[16];
    // The format gives a two-digit day and month and a four-digit year separated by dots; 16 bytes
    // hold these 10 characters and the terminator.
    std::strftime(today, sizeof today, "%d.%m.%Y", &local);
    return today;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    // The condition is checked before the deadline, so it always gets at least one try, even with
    // zero patience. After that it is polled every 100 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

void PrintTo(WindowManager manager, std::ostream* os) {
    *os << (manager == WindowManager::Twm ? "Twm" : "NoWindowManager");
}

XServer::XServer(WindowManager manager) {
    ProgramStart start;
    // The server writes the number of the display it found free.
    start.argv = {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten",
                  "tcp",           "-screen",    "0", "1024x768x24"};
    process_ = std::make_unique<ChildProcess>(start);
    std::string out;
    // Polling stops at the first full line or when Xvfb exits. For example, the output "5\n" gives
    // the display ":5".
    WaitUntil(
        [&] {
            out = process_->Out();
            return out.find('\n') != std::string::npos || !process_->Running();
        },
        kWindowPatience);
    if (out.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not start: " + process_->Err());
    display_ = ":" + out.substr(0, out.find('\n'));
    // Without a manager the display is ready here.
    if (manager == WindowManager::None) return;
    // New windows go where they ask to be or anywhere, never waiting for the
    // pointer to place them; the fonts are the server's own. The keyboard focus
    // follows the pointer, as twm's always does.
    managerFolder_ = std::make_unique<testsupport::TempDir>();
    const fs::path config = *managerFolder_ / "twmrc";
    // The twm configuration is built line by line: placement first, then each font set to "fixed".
    std::string settings = "RandomPlacement\nUsePPosition \"on\"\n";
    for (const char* font : {"TitleFont", "ResizeFont", "MenuFont", "IconFont", "IconManagerFont"})
        settings += std::string(font) + " \"fixed\"\n";
    testsupport::WriteBytes(config, settings);
    ProgramStart twm;
    twm.argv = {"/usr/bin/twm", "-f", config.string()};
    twm.environment["DISPLAY"] = display_;
    twm.environment["LC_ALL"] = "C";
    // twm has taken the screen once its own windows are on the root. On a loaded
    // machine a fresh server may turn a first client away: twm is started again.
    ProgramStart tree;
    tree.argv = {"/usr/bin/xwininfo", "-root", "-children"};
    tree.environment["DISPLAY"] = display_;
    std::string refused;
    // On each poll, if twm has not started yet or has exited, a new one is started, the previous
    // one's stderr is kept, and polling continues. Otherwise the root's children are listed, and
    // any count other than zero means twm has taken the screen.
    const bool managing = WaitUntil(
        [&] {
            if (!manager_ || !manager_->Running()) {
                if (manager_) refused = manager_->Err();
                manager_ = std::make_unique<ChildProcess>(twm);
                return false;
            }
            const std::string children = testsupport::RunProgram(tree, "").out;
            return children.find(" children") != std::string::npos &&
                   children.find(" 0 children.") == std::string::npos;
        },
        kWindowPatience);
    if (!managing) throw std::runtime_error("twm did not start: " + refused);
}

XServer::~XServer() {
    // The manager is stopped before the server it runs on.
    if (manager_) manager_->Stop(SIGTERM);
    // Ended, not killed: the server removes its socket and lock file.
    process_->Stop(SIGTERM);
}

StationOperator::StationOperator(WindowManager manager) : sandbox(BENCHSIM, STENDO), x(manager) {
    fs::create_directories(sandbox.dataFolder);
    // The simulated bench's calibration, as scripts/run.sh has benchsim write it.
    testsupport::WriteBytes(sandbox.dataFolder / "STENDO.INI", sim::BenchCalibrationFile({}, 1));
    testsupport::WriteBytes(sandbox.dataFolder / "config.ini", kSettings);
    const fs::path runtime = sandbox.root / "runtime";
    fs::create_directories(runtime);
    // The runtime folder is made owner-only, as a runtime directory is expected to be.
    // StartStation hands it to the station as XDG_RUNTIME_DIR.
    fs::permissions(runtime, fs::perms::owner_all);
}

StationOperator::~StationOperator() {
    // The stations go before their console and their X server.
    stations_.clear();
}

void StationOperator::SelfTestDoneToday() {
    // This is the same file that Registry() reads.
    platform::Registry(sandbox.configHome / "Trivelt" / "registry.reg")
        .WriteValue("Software\\Trivelt\\ЛУКАР\\System", "LastSelfTest",
                    platform::RegValue::String(TodayText()));
}

void StationOperator::SystemMode() {
    fs::remove(sandbox.programFolder / "stendo");
    // The flag is set before the folder is created, because RecordFolder chooses its path from it.
    systemMode_ = true;
    fs::create_directories(RecordFolder().parent_path());
}

testsupport::Bench& StationOperator::ServeConsole(const std::vector<std::string>& options) {
    // There is only bench 1. The bench is owned by the sandbox; this class keeps just a pointer to
    // it.
    bench_ = &sandbox.ServeBench(1, options);
    return *bench_;
}

ChildProcess& StationOperator::StartStation() {
    ProgramStart start = sandbox.Start("ru_RU.UTF-8");
    start.environment["DISPLAY"] = x.Display();
    start.environment["QT_QPA_PLATFORM"] = "xcb";
    start.environment["XDG_RUNTIME_DIR"] = (sandbox.root / "runtime").string();
    // Each call starts another copy and appends it, so Station(0) is always the first one started.
    stations_.push_back(std::make_unique<ChildProcess>(start));
    return *stations_.back();
}

testsupport::ProgramEnd StationOperator::Xdotool(const std::vector<std::string>& arguments) const {
    ProgramStart start;
    start.argv = {"/usr/bin/xdotool"};
    start.argv.insert(start.argv.end(), arguments.begin(), arguments.end());
    start.environment["DISPLAY"] = x.Display();
    return testsupport::RunProgram(start, "");
}

std::vector<std::string> StationOperator::Windows(const std::string& title) const {
    std::vector<std::string> found;
    for (const std::string& id :
         platform::SplitTextLines(Xdotool({"search", "--onlyvisible", "--name", "."}).out))
        if (Xdotool({"getwindowname", id}).out == title + "\n") found.push_back(id);
    return found;
}

bool StationOperator::WaitForWindow(const std::string& title,
                                    std::chrono::milliseconds patience) const {
    return WaitUntil([&] { return !Windows(title).empty(); }, patience);
}

bool StationOperator::WaitForNoWindow(const std::string& title,
                                      std::chrono::milliseconds patience) const {
    return WaitUntil([&] { return Windows(title).empty(); }, patience);
}

void StationOperator::Focus(const std::string& title) const {
    const std::vector<std::string> windows = Windows(title);
    if (windows.empty()) throw std::runtime_error("no window \"" + title + "\" to press keys in");
    // Only the first matching window is used. Focusing is retried until the focused window's name
    // confirms it.
    const bool focused = WaitUntil(
        [&] {
            Xdotool({"windowfocus", "--sync", windows.front()});
            return FocusedWindowName() == title + "\n";
        },
        kWindowPatience);
    if (!focused) throw std::runtime_error("\"" + title + "\" never got the keyboard");
}

std::string StationOperator::FocusedWindowName() const {
    return Xdotool({"getwindowfocus", "getwindowname"}).out;
}

bool StationOperator::WaitForFocus(const std::string& title,
                                   std::chrono::milliseconds patience) const {
    return WaitUntil([&] { return FocusedWindowName() == title + "\n"; }, patience);
}

void StationOperator::PointerAway() const {
    const testsupport::ProgramEnd end = Xdotool({"mousemove", "--sync", "1", "1"});
    if (end.exitCode != 0) throw std::runtime_error("xdotool failed: " + end.err);
}

void StationOperator::Press(const std::string& keys) const {
    // rfind splits at the last '+', so "ctrl+alt+z" gives modifiers "ctrl+alt" and key "z". A key
    // without '+' is sent as it is.
    const std::size_t plus = keys.rfind('+');
    std::vector<std::string> arguments = {"key", keys};
    if (plus != std::string::npos) {
        // The toolkit learns of a held modifier from a state notice that may come
        // after a quick key: the modifier goes down a moment earlier and up a
        // moment later.
        const std::string modifiers = keys.substr(0, plus);
        arguments = {"keydown", modifiers, "sleep", "0.2",    "key", keys.substr(plus + 1),
                     "sleep",   "0.2",     "keyup", modifiers};
    }
    const testsupport::ProgramEnd end = Xdotool(arguments);
    if (end.exitCode != 0) throw std::runtime_error("xdotool failed: " + end.err);
}

void StationOperator::Type(const std::string& text) const {
    // Typing waits 50 ms between characters.
    const testsupport::ProgramEnd typed = Xdotool({"type", "--delay", "50", text});
    if (typed.exitCode != 0) throw std::runtime_error("xdotool failed: " + typed.err);
}

void StationOperator::PressIn(const std::string& title, const std::string& keys) const {
    Focus(title);
    Press(keys);
}

void StationOperator::StartDeviceTest(const std::string& number) const {
    const bool asked = WaitUntil(
        [&] {
            // Enter is pressed again every 3 s until the dialog shows or kWindowPatience runs out.
            // After that, Return presses the dialog's default button.
            PressIn(kMainWindow, "Return");
            return WaitForWindow(kNumberDialog, 3s);
        },
        kWindowPatience);
    if (!asked) throw std::runtime_error("the number dialog never showed");
    Focus(kNumberDialog);
    Type(number);
    Press("Return");
    if (!WaitForNoWindow(kNumberDialog)) throw std::runtime_error("the number dialog stayed");
}

std::vector<std::string> StationOperator::Trace() const {
    std::error_code ec;
    // A missing trace file gives an empty trace, so positions taken before the bench writes
    // anything are 0.
    if (!fs::exists(sandbox.TraceFile(1), ec)) return {};
    return platform::SplitTextLines(testsupport::ReadBytes(sandbox.TraceFile(1)));
}

bool StationOperator::In250KRange(std::size_t from) const {
    // Codes 96 to 99 of the 250 K range in the second register; bit 7 set would
    // mean the fixture's power is off.
    const std::vector<std::string> trace = Trace();
    for (std::size_t i = from; i < trace.size(); ++i) {
        const std::string& line = trace[i];
        // Only lines of exactly 8 characters of the form "1b 03 vv" count, with vv read as hex.
        // For example, "1b 03 61" is 97 and counts, while "1b 03 e1" is 225, has bit 7 set, and is
        // out of range.
        if (line.size() != 8 || line.compare(0, 5, "1b 03") != 0) continue;
        const int code = std::stoi(line.substr(6), nullptr, 16);
        if (code >= 96 && code <= 99) return true;
    }
    return false;
}

std::size_t StationOperator::FramesAskedSince(std::size_t from) const {
    const std::vector<std::string> trace = Trace();
    // A start at or past the end counts nothing.
    if (from >= trace.size()) return 0;
    return static_cast<std::size_t>(
        std::count_if(trace.begin() + static_cast<std::ptrdiff_t>(from), trace.end(),
                      [](const std::string& line) { return line.starts_with("1b 05"); }));
}

std::optional<std::size_t> StationOperator::TraceOnceQuiet(
    std::chrono::milliseconds patience) const {
    std::size_t lines = Trace().size();
    auto lastChange = std::chrono::steady_clock::now();
    const auto end = lastChange + patience;
    // The size is sampled every 200 ms, and any change restarts the 2 s quiet window. An already
    // quiet trace therefore returns after about 2 s. The result is nullopt when no quiet 2 s fit
    // within the patience.
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        const std::size_t now = Trace().size();
        if (now != lines) {
            lines = now;
            lastChange = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastChange >= 2s) {
            return lines;
        }
    }
    return std::nullopt;
}

std::string StationOperator::Registry() const {
    std::error_code ec;
    const fs::path file = sandbox.configHome / "Trivelt" / "registry.reg";
    // The result is an empty string until the station has written the file.
    return fs::exists(file, ec) ? testsupport::ReadBytes(file) : std::string();
}

fs::path StationOperator::RecordFolder() const {
    // "C:\DORVAN\Протоколы\" and "ALVIR-Н" below the drives of the data home.
    if (systemMode_)
        return sandbox.dataHome / "Trivelt" / "drives" / "c" / "DORVAN" / "Протоколы" / "ALVIR-Н";
    // In stand-alone mode the records go to the sandbox's data folder.
    return sandbox.dataFolder;
}

fs::path StationOperator::ProtocolTree() const {
    return RecordFolder() / "Протоколы испытаний";
}

std::vector<std::string> StationOperator::Protocols() const {
    return recordstest::FilesBelow(ProtocolTree());
}

std::string StationOperator::Decoded(const fs::path& file) {
    // The file's bytes are taken as CP1251 and returned as UTF-8.
    return platform::Cp1251ToUtf8(testsupport::ReadBytes(file));
}

}  // namespace stationtest
