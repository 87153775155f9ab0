#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tester.h"
#include "link/res_control.h"
#include "platform/clock.h"
#include "platform/message_pump.h"
#include "platform/regional.h"
#include "sim/bench_config.h"
#include "sim/console.h"
#include "tests/support/temp_dir.h"

namespace enginetest {

// One event as the window would receive it.
struct Event {
    enum Kind { Status, Progress, DisplayRes, Display, WaitEnter };
    Kind kind = Status;
    std::int32_t position = 0;
    std::string text;
    engine::TColor color = 0;
    std::uint16_t progress = 0;
    engine::TTestResult res{}, low{}, high{};
};

// A tester on the virtual clock against the in-process simulated bench, with a
// data folder and a program folder of its own, and every event recorded.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The simulated console on COM<comPort>; replaces any earlier one.
    sim::Console& Install(sim::BenchConfig config = {}, int comPort = 2);
    // Ports open through this opener until the next one or the test's end.
    void OpenPortsWith(platform::PortOpener opener);
    // Stand-alone mode: the marker file beside the program.
    void MakeStandAlone();
    // "STENDO.INI" with the simulated bench's resistors, its control unit's step
    // and a tester number.
    void WriteCalibration(int testerNumber) const;
    // The tester, made as the station makes it; its events recorded.
    engine::TTester& MakeTester();

    const std::filesystem::path& DataFolder() const { return dataFolder_; }
    // The program's folder, where the stand-alone marker goes.
    const std::filesystem::path& ProgramFolder() const { return programFolder_; }
    // The test's own home folder; XDG_DATA_HOME is its "data".
    const std::filesystem::path& Home() const { return home_.Path(); }
    // "Log.txt" of the data folder, as bytes.
    std::string LogBytes() const;
    // The log's lines as UTF-8, without their stamps and CR LF.
    std::vector<std::string> LogTexts() const;
    // How many of those lines read exactly so.
    int CountLines(const std::string& text) const;
    // The last test's measured values, as the window asks for them.
    engine::TTestResult Results() const;

    // Status events at one position, in order.
    std::vector<Event> StatusAt(std::int32_t position) const;
    std::vector<Event> EventsOf(Event::Kind kind) const;

    // Runs fn from the message pump at the first pump call after which pred holds.
    void WhenPumped(std::function<bool()> pred, std::function<void()> fn);
    // What the message pump does: the hooks whose moment has come.
    void RunPumpHooks();

    platform::VirtualClock clock_{1000, {2026, 12, 17, 9, 5, 3, 7}};
    platform::ScopedClock useClock_{clock_};
    platform::RegionalSettings rs_ = platform::RegionalSettings::Russian();
    std::optional<sim::Console> console_;
    // After the console: the port it drops may live on the console.
    std::optional<ResControl::ScopedPortOpener> opener_;
    std::unique_ptr<engine::TTester> tester_;
    bool result_ = false;
    bool ini_ = false;
    std::vector<Event> events_;
    // Called on each OnWaitEnter; returns when the "operator" pressed Enter.
    std::function<void()> onWaitEnter_;

  private:
    testsupport::TempDir home_;
    std::filesystem::path dataFolder_;
    std::filesystem::path programFolder_;
    std::unique_ptr<testsupport::ScopedEnv> xdg_;
    struct Hook {
        std::function<bool()> pred;
        std::function<void()> fn;
        bool done = false;
    };
    std::vector<Hook> hooks_;
    // After the hooks it runs.
    platform::ScopedMessagePump pump_{[this] { RunPumpHooks(); }};
};

}  // namespace enginetest
