/*
 * Gives each test its own temporary home with XDG_DATA_HOME pointed at its "data" folder, a
 * simulated console reached through a scoped port opener, and a tester whose callbacks append
 * every event to events_. Tests call Install or OpenPortsWith before MakeTester, so that the
 * tester is built while that opener is in place. The log readers parse Log.txt in the data folder.
 * Hooks registered with WhenPumped fire from the message pump through RunPumpHooks. TearDown drops
 * the tester before the opener.
 */
#include "tests/engine/engine_fixture.h"

#include "platform/codepage.h"
#include "sim/bench_config.h"
#include "sim/sim_channel.h"

namespace enginetest {

// The variable is restored when xdg_ is destroyed. Only the program folder is created here; the
// data folder is created by WriteCalibration.
void EngineTest::SetUp() {
    xdg_ = std::make_unique<testsupport::ScopedEnv>("XDG_DATA_HOME", (home_ / "data").string());
    dataFolder_ = home_ / "data" / "Trivelt" / "ЛУКАР";
    programFolder_ = home_ / "program";
    std::filesystem::create_directories(programFolder_);
}

void EngineTest::RunPumpHooks() {
    // A hook may add hooks; indexes stay valid where references would not.
    for (std::size_t i = 0; i < hooks_.size(); ++i) {
        // done is set before fn runs, so each hook fires at most once, even if fn pumps again.
        // Hooks added during the loop are checked in the same pass because size() is read each
        // time.
        if (!hooks_[i].done && hooks_[i].pred()) {
            hooks_[i].done = true;
            // A copy, because fn may push new hooks and reallocate hooks_, which would destroy
            // hooks_[i].fn while it is still running.
            const std::function<void()> fn = hooks_[i].fn;
            fn();
        }
    }
}

void EngineTest::TearDown() {
    // The tester gives back the port it holds while the opener that made it still exists.
    tester_.reset();
    opener_.reset();
}

sim::Console& EngineTest::Install(sim::BenchConfig config, int comPort) {
    // The opener goes first because the port it hands out may live on the console that emplace is
    // about to destroy.
    opener_.reset();
    console_.emplace(std::move(config));
    OpenPortsWith(sim::PortOpenerFor(*console_, clock_, comPort));
    return *console_;
}

void EngineTest::OpenPortsWith(platform::PortOpener opener) {
    opener_.reset();
    opener_.emplace(std::move(opener));
}

void EngineTest::MakeStandAlone() {
    // The file's presence alone marks stand-alone mode; it has no content.
    testsupport::WriteBytes(programFolder_ / "stendo", "");
}

void EngineTest::WriteCalibration(int testerNumber) const {
    std::filesystem::create_directories(dataFolder_);
    testsupport::WriteBytes(dataFolder_ / "STENDO.INI",
                            "STENDO\r\n\r\n" + sim::CalibrationFileValues({}, testerNumber));
}

engine::TTester& EngineTest::MakeTester() {
    // The old tester goes first: it gives back the port it held, and the new port
    // may sit where the old one did.
    tester_.reset();
    // The tester writes result_ and ini_; tests check result_ to see whether the console was
    // found.
    tester_ = std::make_unique<engine::TTester>(result_, ini_, rs_, programFolder_);
    engine::TTester& t = *tester_;
    // Every callback captures this, so the fixture must outlive the tester; TearDown resets
    // tester_ first.
    t.OnStatus = [this](std::int32_t position, const std::string& text, engine::TColor color) {
        Event e;
        e.kind = Event::Status;
        e.position = position;
        e.text = text;
        e.color = color;
        events_.push_back(e);
    };
    t.OnProgress = [this](engine::TTester&, std::uint16_t progress) {
        Event e;
        e.kind = Event::Progress;
        e.progress = progress;
        events_.push_back(e);
    };
    t.OnDisplayRes = [this](engine::TTestResult res, engine::TTestResult lr,
                            engine::TTestResult hr) {
        Event e;
        e.kind = Event::DisplayRes;
        e.res = res;
        e.low = lr;
        e.high = hr;
        events_.push_back(e);
    };
    t.OnDisplay = [this] {
        Event e;
        e.kind = Event::Display;
        events_.push_back(e);
        return true;
    };
    // The test's hook may act as the operator before the tester is told that Enter was pressed.
    t.OnWaitEnter = [this] {
        Event e;
        e.kind = Event::WaitEnter;
        events_.push_back(e);
        if (onWaitEnter_) onWaitEnter_();
        return true;
    };
    return t;
}

std::string EngineTest::LogBytes() const {
    return testsupport::ReadBytes(dataFolder_ / "Log.txt");
}

std::vector<std::string> EngineTest::LogTexts() const {
    std::vector<std::string> lines;
    const std::string bytes = LogBytes();
    std::size_t start = 0;
    // Lines are split at CR LF, and the last line may lack one. A trailing CR LF makes start equal
    // size, so no empty line is added.
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        // "hh:mm:ss.zzz " in front of every line.
        lines.push_back(platform::Cp1251ToUtf8(line.size() > 13 ? line.substr(13) : ""));
        start = end + 2;
    }
    return lines;
}

int EngineTest::CountLines(const std::string& text) const {
    int n = 0;
    // The bool comparison adds 0 or 1.
    for (const std::string& line : LogTexts()) n += line == text;
    return n;
}

engine::TTestResult EngineTest::Results() const {
    engine::TTestResult r, lo, hi;
    // tester_ must exist, so MakeTester comes first; only the result is kept and the low and high
    // bounds are dropped.
    tester_->GetResultsFromLastTest(r, lo, hi);
    return r;
}

std::vector<Event> EngineTest::StatusAt(std::int32_t position) const {
    std::vector<Event> out;
    for (const Event& e : events_)
        if (e.kind == Event::Status && e.position == position) out.push_back(e);
    return out;
}

std::vector<Event> EngineTest::EventsOf(Event::Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : events_)
        if (e.kind == kind) out.push_back(e);
    return out;
}

void EngineTest::WhenPumped(std::function<bool()> pred, std::function<void()> fn) {
    hooks_.push_back({std::move(pred), std::move(fn)});
}

}  // namespace enginetest
