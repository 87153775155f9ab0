// The real station program as an operator runs it: on an X display of its own,
// driven with key events, against benchsim on a pseudo-terminal, in real time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tests/records/records_support.h"
#include "tests/station/station_operator.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stationtest::kRunPatience;
using stationtest::kWindowPatience;
using stationtest::StationOperator;
using stationtest::TodayText;
using stationtest::WaitUntil;

using stationtest::kMainWindow;
using stationtest::kNumberDialog;
constexpr char kPassed[] = "Заключение : ALVIR-Н соответствует техническим требованиям\r\n";
constexpr char kFailed[] = "Заключение : ALVIR-Н не соответствует техническим требованиям\r\n";

// After Esc the station reads at most a few more receiver frames; then it
// switches the fixture off and asks only for the status until the unit is silent.
constexpr std::size_t kFramesAfterEsc = 8;

// The day record's lines, each of which must end with CR LF.
std::vector<std::string> RecordLines(const fs::path& file) {
    const std::string text = StationOperator::Decoded(file);
    EXPECT_TRUE(text.ends_with("\r\n")) << "the day record is cut: " << text;
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class StationSession : public ::testing::Test {
  protected:
    explicit StationSession(stationtest::WindowManager manager = stationtest::WindowManager::None)
        : station_(manager) {}

    // Waits for `count` protocols, each written to its end. While one is written
    // its hidden temporary file stands beside it until it is renamed into place:
    // such a file is not yet a protocol, and may be gone when it is read.
    bool WaitForProtocols(std::size_t count) {
        return WaitUntil(
            [&] {
                const std::vector<std::string> protocols = station_.Protocols();
                return protocols.size() >= count &&
                       std::all_of(protocols.begin(), protocols.end(),
                                   [&](const std::string& p) { return Complete(p); });
            },
            kRunPatience);
    }
    bool Complete(const std::string& relative) const {
        if (fs::path(relative).filename().string().starts_with(".")) return false;
        std::string text;
        try {
            text = Protocol(relative);
        } catch (const std::exception&) {
            return false;
        }
        return text.find("\r\nЗаключение : ") != std::string::npos && text.ends_with("\r\n \r\n");
    }
    std::string Protocol(const std::string& relative) const {
        return StationOperator::Decoded(station_.ProtocolTree() / relative);
    }
    // The station ends on Alt+Z with exit code 0, its window gone.
    void EndStation() {
        station_.PressIn(kMainWindow, "alt+z");
        const testsupport::ProgramEnd end = station_.Station().Wait(20s);
        EXPECT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0);
        EXPECT_EQ(end.err, "");
    }
    // Enter, the number, and Esc once the run is in the 250 K range: the run ends
    // within a few frames.
    void BreakOffIn250KRange(const std::string& number) {
        std::size_t measuring = 0;
        ASSERT_NO_FATAL_FAILURE(MeasureIn250KRange(number, measuring));
        ExpectEscEndsTheRun();
    }
    // Enter and the number: the run goes on until it is in the 250 K range, where
    // the trace is `measuring` lines long.
    void MeasureIn250KRange(const std::string& number, std::size_t& measuring) {
        const std::size_t start = station_.Trace().size();
        station_.StartDeviceTest(number);
        ASSERT_TRUE(WaitUntil([&] { return station_.In250KRange(start); }, kRunPatience));
        measuring = station_.Trace().size();
    }
    void ExpectEscEndsTheRun() {
        const std::size_t before = station_.Trace().size();
        station_.PressIn(kMainWindow, "Escape");
        ASSERT_TRUE(station_.TraceOnceQuiet().has_value())
            << "the station goes on talking to the console";
        EXPECT_LE(station_.FramesAskedSince(before), kFramesAfterEsc);
    }

    // A station that passed today's self-test, idle, with its console on COM1.
    void StartIdleStation(const std::vector<std::string>& benchOptions = {}) {
        station_.SelfTestDoneToday();
        bench_ = &station_.ServeConsole(benchOptions);
        station_.StartStation();
        ASSERT_TRUE(station_.WaitForWindow(kMainWindow));
    }
    // The protocol ends with the verdict, whole.
    void ExpectVerdict(const std::string& protocol, const std::string& verdict) const {
        EXPECT_TRUE(Protocol(protocol).ends_with(verdict + " \r\n")) << Protocol(protocol);
    }
    // The day record holds one failed run of this unit.
    void ExpectOneFailedRecord(const std::string& number) const {
        const std::vector<std::string> records =
            RecordLines(station_.RecordFolder() / "record.tmp");
        ASSERT_EQ(records.size(), 1u);
        // Number, verdict, date: the fields before the time.
        EXPECT_TRUE(records[0].starts_with(number + "$0$" + TodayText() + "$")) << records[0];
    }

    // The last frame of this command ("1b cc") in the trace, empty when none.
    static std::string LastFrame(const std::vector<std::string>& trace,
                                 const std::string& command) {
        const auto last = std::find_if(trace.rbegin(), trace.rend(), [&](const std::string& line) {
            return line.starts_with(command + " ");
        });
        return last == trace.rend() ? std::string() : *last;
    }
    // The fixture's power (bit 7 of the second resistor register) switched off
    // after trace line `from`, and the control unit off, as the console last heard.
    void ExpectSwitchedOffSince(std::size_t from) const {
        const std::vector<std::string> trace = station_.Trace();
        ASSERT_GT(trace.size(), from);
        const std::vector<std::string> after(trace.begin() + static_cast<std::ptrdiff_t>(from),
                                             trace.end());
        const std::string fixture = LastFrame(after, "1b 03");
        ASSERT_EQ(fixture.size(), 8u) << "no switch-off";
        EXPECT_TRUE(std::stoi(fixture.substr(6), nullptr, 16) & 0x80) << fixture;
        EXPECT_EQ(LastFrame(trace, "1b 03"), fixture);
        EXPECT_EQ(LastFrame(trace, "1b 07"), "1b 07 80");
    }

    // The X server ended under the run of this unit: the station ends within
    // seconds, by the toolkit's own end, with the bench off since trace line
    // `from` and the broken-off run filed, which is all there is.
    void ExpectTheDisplayLostEndsTheRunFiled(const std::string& number, std::size_t from) {
        const auto killed = std::chrono::steady_clock::now();
        station_.x.Stop(SIGTERM);
        const testsupport::ProgramEnd end = station_.Station().Wait();
        EXPECT_LT(std::chrono::steady_clock::now() - killed, 5s);
        EXPECT_FALSE(end.timedOut) << "the station did not end";
        EXPECT_EQ(end.exitCode, 1);
        EXPECT_NE(end.err.find("The X11 connection broke"), std::string::npos) << end.err;

        ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffSince(from));
        ASSERT_EQ(station_.Protocols().size(), 1u);
        ASSERT_EQ(fs::path(station_.Protocols()[0]).parent_path(), fs::path("17/" + number));
        ExpectVerdict(station_.Protocols()[0], kFailed);
        ExpectOneFailedRecord(number);
    }

    StationOperator station_;
    testsupport::Bench* bench_ = nullptr;
};

TEST_F(StationSession, SelfTestGoodUnitAndARunBrokenOffAreFiledAndRecorded) {
    station_.ServeConsole();
    station_.StartStation();
    ASSERT_TRUE(station_.WaitForWindow(kMainWindow));

    // The start-up self-test passes and is filed.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return station_.Registry().find("\"LastSelfTest\"=\"" + TodayText() + "\"") !=
                   std::string::npos;
        },
        kRunPatience));
    ASSERT_EQ(station_.Protocols().size(), 1u);
    const std::string selfTest = station_.Protocols()[0];
    EXPECT_EQ(fs::path(selfTest).parent_path(), fs::path("17/Самотестирование/Автозапуск"));
    EXPECT_NE(Protocol(selfTest).find("Самотестирование пульта №17\r\n"), std::string::npos);
    EXPECT_NE(Protocol(selfTest).find(kPassed), std::string::npos);

    // A good unit passes.
    station_.StartDeviceTest("a101");
    ASSERT_TRUE(WaitForProtocols(2));
    std::vector<std::string> protocols = station_.Protocols();
    ASSERT_EQ(fs::path(protocols[0]).parent_path(), fs::path("17/A101"));
    const std::string passed = Protocol(protocols[0]);
    EXPECT_EQ(passed.rfind(
                  "\t\t\tПротокол проверки ALVIR-Н\r\n \r\nЗаводской номер ALVIR-Н : A101\r\n", 0),
              0u)
        << passed;
    ExpectVerdict(protocols[0], kPassed);

    // A run broken off by Esc is filed as failed.
    ASSERT_NO_FATAL_FAILURE(BreakOffIn250KRange("A102"));
    ASSERT_TRUE(WaitForProtocols(3));
    protocols = station_.Protocols();
    ASSERT_EQ(fs::path(protocols[1]).parent_path(), fs::path("17/A102"));
    ExpectVerdict(protocols[1], kFailed);

    EndStation();

    // The day record holds both units in order; each is in its workbook.
    const std::vector<std::string> records =
        RecordLines(station_.sandbox.dataFolder / "record.tmp");
    ASSERT_EQ(records.size(), 2u);
    // Number, verdict, date: the fields before the time.
    EXPECT_TRUE(records[0].starts_with("A101$1$" + TodayText() + "$")) << records[0];
    EXPECT_TRUE(records[1].starts_with("A102$0$" + TodayText() + "$")) << records[1];
    const fs::path workbooks = station_.sandbox.dataFolder / "Отчёты(XML)";
    const std::string good = StationOperator::Decoded(workbooks / (TodayText() + " годные.xml"));
    const std::string bad = StationOperator::Decoded(workbooks / (TodayText() + " не годные.xml"));
    EXPECT_NE(good.find("A101"), std::string::npos);
    EXPECT_EQ(good.find("A102"), std::string::npos);
    EXPECT_NE(bad.find("A102"), std::string::npos);
    EXPECT_EQ(bad.find("A101"), std::string::npos);
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(workbooks), 2);
}

TEST_F(StationSession, AUnitWithABad12MStepFails) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation({"--step-12m", "0.4"}));

    station_.StartDeviceTest("B201");
    ASSERT_TRUE(WaitForProtocols(1));
    const std::vector<std::string> protocols = station_.Protocols();
    ASSERT_EQ(fs::path(protocols[0]).parent_path(), fs::path("17/B201"));
    const std::string protocol = Protocol(protocols[0]);
    ExpectVerdict(protocols[0], kFailed);
    EXPECT_NE(protocol.find("\r\nШаг квантования 12 М\t\t0,402\t\t0,14 - 0,26\r\n"),
              std::string::npos)
        << protocol;
    EXPECT_NE(protocol.find("\r\nШаг квантования 250 K\t\t0,2\t\t0,14 - 0,26\r\n"),
              std::string::npos);

    EndStation();

    ExpectOneFailedRecord("B201");
    const fs::path workbooks = station_.sandbox.dataFolder / "Отчёты(XML)";
    EXPECT_FALSE(fs::exists(workbooks / (TodayText() + " годные.xml")))
        << "a workbook with no unit is not kept";
    EXPECT_NE(StationOperator::Decoded(workbooks / (TodayText() + " не годные.xml")).find("B201"),
              std::string::npos);
    EXPECT_EQ(recordstest::ExpectWorkbooksWellFormed(workbooks), 1);
}

// The system ends the station (shutdown, logout, a closed terminal, Ctrl+C) as
// the operator closes its window.
struct ClosingSignal {
    int number;
    const char* name;
};

void PrintTo(const ClosingSignal& signal, std::ostream* out) {
    *out << signal.name;
}

class StationSignals : public StationSession,
                       public ::testing::WithParamInterface<ClosingSignal> {};

TEST_P(StationSignals, ASignalWhileMeasuringBreaksTheRunOffSwitchesOffFilesAndEnds) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation());
    std::size_t measuring = 0;
    ASSERT_NO_FATAL_FAILURE(MeasureIn250KRange("D401", measuring));

    const testsupport::ProgramEnd end = station_.Station().Stop(GetParam().number);
    EXPECT_FALSE(end.timedOut) << "the station did not end";
    EXPECT_EQ(end.exitCode, 0) << "it did not end by closing its window";
    EXPECT_EQ(end.err, "");

    ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffSince(measuring));

    // Filed as a run broken off by closing the window is; the station has ended,
    // so what it filed is all there is.
    ASSERT_EQ(station_.Protocols().size(), 1u);
    ASSERT_EQ(fs::path(station_.Protocols()[0]).parent_path(), fs::path("17/D401"));
    ExpectVerdict(station_.Protocols()[0], kFailed);
    ExpectOneFailedRecord("D401");
}

INSTANTIATE_TEST_SUITE_P(SystemEnds, StationSignals,
                         ::testing::Values(ClosingSignal{SIGTERM, "SIGTERM"},
                                           ClosingSignal{SIGHUP, "SIGHUP"},
                                           ClosingSignal{SIGINT, "SIGINT"}),
                         [](const ::testing::TestParamInfo<ClosingSignal>& info) {
                             return std::string(info.param.name);
                         });

// In system mode a device test waits for the operator's Enter with the unit on
// in the powered fixture. The system ending the station ends that wait as Esc
// does once Enter has come: the bench is switched off, the break filed, and the
// station ends at once, whatever the filing meets.
class SystemStation : public StationSession {
  protected:
    // Idle, its unit slow to fall silent once the fixture's power has gone.
    void StartSystemStation() {
        station_.SystemMode();
        ASSERT_NO_FATAL_FAILURE(StartIdleStation({"--off-delay-ms", "60000"}));
    }
    // Enter and the number: the run goes on until it waits for Enter, with the
    // fixture powered on the 5 K range and the console left alone; the trace is
    // then `waiting` lines long.
    void WaitForEnterIn(const std::string& number, std::size_t& waiting) {
        const std::size_t start = station_.Trace().size();
        station_.StartDeviceTest(number);
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<std::string> trace = station_.Trace();
                return std::find(trace.begin() + static_cast<std::ptrdiff_t>(start), trace.end(),
                                 "1b 03 40") != trace.end();
            },
            kRunPatience));
        const std::optional<std::size_t> quiet = station_.TraceOnceQuiet();
        ASSERT_TRUE(quiet.has_value()) << "the station never came to wait";
        waiting = *quiet;
    }
    // The signal, and the station's end within five seconds, as its window's.
    testsupport::ProgramEnd StopWith(int signal) {
        const auto sent = std::chrono::steady_clock::now();
        testsupport::ProgramEnd end = station_.Station().Stop(signal);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
        EXPECT_FALSE(end.timedOut) << "the station did not end";
        EXPECT_EQ(end.exitCode, 0);
        return end;
    }
};

class StationSignalsAtEnter : public SystemStation,
                              public ::testing::WithParamInterface<ClosingSignal> {};

TEST_P(StationSignalsAtEnter, ASignalWhileWaitingForEnterBreaksOffSwitchesOffFilesAndEnds) {
    ASSERT_NO_FATAL_FAILURE(StartSystemStation());
    std::size_t waiting = 0;
    ASSERT_NO_FATAL_FAILURE(WaitForEnterIn("E501", waiting));

    const testsupport::ProgramEnd end = StopWith(GetParam().number);
    EXPECT_EQ(end.err.find("Stendo: "), std::string::npos) << "an error was reported: " << end.err;

    ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffSince(waiting));
    // As after Esc and Enter: a frame or two of the 250 K range, no more.
    EXPECT_LE(station_.FramesAskedSince(waiting), kFramesAfterEsc);
    ASSERT_EQ(station_.Protocols().size(), 1u);
    ASSERT_EQ(fs::path(station_.Protocols()[0]).parent_path(), fs::path("00000000/E501"));
    // In system mode the operator's lines follow the verdict.
    EXPECT_NE(
        Protocol(station_.Protocols()[0]).find(kFailed + std::string(" \r\nПроверку произвел")),
        std::string::npos)
        << Protocol(station_.Protocols()[0]);
    ExpectOneFailedRecord("E501");
}

INSTANTIATE_TEST_SUITE_P(SystemEnds, StationSignalsAtEnter,
                         ::testing::Values(ClosingSignal{SIGTERM, "SIGTERM"},
                                           ClosingSignal{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<ClosingSignal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SystemStation, ASignalWhoseFilingFailsEndsTheStationAndTheErrorIsLogged) {
    ASSERT_NO_FATAL_FAILURE(StartSystemStation());
    // A file where the protocol tree's folder must go: the break cannot be filed.
    fs::create_directories(station_.RecordFolder());
    testsupport::WriteBytes(station_.ProtocolTree(), "");
    std::size_t waiting = 0;
    ASSERT_NO_FATAL_FAILURE(WaitForEnterIn("E502", waiting));

    // One signal ends it: no box waits for an operator who is not there.
    const testsupport::ProgramEnd end = StopWith(SIGTERM);

    ASSERT_NO_FATAL_FAILURE(ExpectSwitchedOffSince(waiting));
    // The error goes to crash.log as to standard error, stamped.
    const std::size_t reported = end.err.find("Stendo: EInOutError: ");
    ASSERT_NE(reported, std::string::npos) << end.err;
    const std::string line = end.err.substr(reported, end.err.find('\n', reported) + 1 - reported);
    const std::string log = testsupport::ReadBytes(station_.sandbox.dataFolder / "crash.log");
    constexpr std::size_t kStamp = std::string_view("2026-12-17 09:05:03.007 ").size();
    ASSERT_EQ(log.size(), kStamp + line.size()) << log;
    EXPECT_EQ(log.substr(kStamp), line);
    // The stamp's shape: a digit wherever the example has one, its other characters as they are.
    const std::string_view shape = "2026-12-17 09:05:03.007 ";
    bool stamped = true;
    for (std::size_t i = 0; i < kStamp; ++i) {
        const bool digit = log[i] >= '0' && log[i] <= '9';
        stamped &= shape[i] >= '0' && shape[i] <= '9' ? digit : log[i] == shape[i];
    }
    EXPECT_TRUE(stamped) << log;
}

// The number dialog closes with the window, and no test starts.
TEST_F(StationSession, ASignalWhileTheNumberIsAskedEndsTheProgramWithoutATest) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation());
    ASSERT_TRUE(WaitUntil(
        [&] {
            station_.PressIn(kMainWindow, "Return");
            return station_.WaitForWindow("Серийный номер", 3s);
        },
        kWindowPatience));

    const testsupport::ProgramEnd end = station_.Station().Stop(SIGTERM);
    EXPECT_FALSE(end.timedOut) << "the station did not end";
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_TRUE(station_.Protocols().empty());
    EXPECT_EQ(station_.Trace(), std::vector<std::string>{"1b 01 ff"}) << "a test was started";
}

// The X server gone under a running test (crashed, or the session ended without
// a signal first): the toolkit ends the program, after the test has been broken
// off, switched off and filed. The unit takes a minute to fall silent once the
// fixture's power has gone, and nothing can reach the run's wait for that any
// more: the run must not wait.
TEST_F(StationSession, TheDisplayLostWhileMeasuringBreaksTheRunOffSwitchesOffAndFiles) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation({"--off-delay-ms", "60000"}));
    std::size_t measuring = 0;
    ASSERT_NO_FATAL_FAILURE(MeasureIn250KRange("D402", measuring));

    ASSERT_NO_FATAL_FAILURE(ExpectTheDisplayLostEndsTheRunFiled("D402", measuring));
}

// The same while a run broken off by Esc in the 250 K range waits for its unit
// to fall silent.
TEST_F(StationSession, TheDisplayLostWhileABrokenOffRunWaitsForSilenceEndsTheRunFiled) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation({"--off-delay-ms", "60000"}));
    std::size_t measuring = 0;
    ASSERT_NO_FATAL_FAILURE(MeasureIn250KRange("D403", measuring));
    station_.PressIn(kMainWindow, "Escape");
    // The fixture's power off, then status reads only: the wait for silence.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> trace = station_.Trace();
            std::size_t reads = 0;
            for (std::size_t i = trace.size(); i > measuring; --i) {
                const std::string& line = trace[i - 1];
                if (line == "1b 06 00") {
                    ++reads;
                    continue;
                }
                return line == "1b 02 03" && reads >= 5;
            }
            return false;
        },
        30s));
    EXPECT_TRUE(station_.Protocols().empty()) << "filed before the wait ended";

    ASSERT_NO_FATAL_FAILURE(ExpectTheDisplayLostEndsTheRunFiled("D403", measuring));
}

// A misbehaving console or a program in the way: the window stays with the
// operator, Esc ends the run, the run is filed whole.
using StationFaults = StationSession;

TEST_F(StationFaults, TheConsoleFallsSilentInTheMiddleOfATest) {
    const fs::path script = station_.sandbox.root / "silent.txt";
    // In the 250 K range.
    testsupport::WriteBytes(script, "silent-after 400\n");
    ASSERT_NO_FATAL_FAILURE(StartIdleStation({"--script", script.string()}));

    station_.StartDeviceTest("C301");
    ASSERT_TRUE(WaitUntil([&] { return station_.Trace().size() > 420; }, kRunPatience));
    // The station goes on asking the silent console.
    const std::size_t asked = station_.Trace().size();
    ASSERT_TRUE(WaitUntil([&] { return station_.Trace().size() > asked + 4; }, 30s));
    EXPECT_TRUE(station_.Protocols().empty());

    ASSERT_NO_FATAL_FAILURE(ExpectEscEndsTheRun());
    ASSERT_TRUE(WaitForProtocols(1));
    ExpectVerdict(station_.Protocols()[0], kFailed);

    EndStation();
    ExpectOneFailedRecord("C301");
}

TEST_F(StationFaults, TheConsoleVanishesInTheMiddleOfATest) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation());

    station_.StartDeviceTest("C302");
    // In the 12 M range.
    ASSERT_TRUE(WaitUntil([&] { return station_.Trace().size() > 1000; }, kRunPatience));
    bench_->Stop(SIGKILL);
    // The run goes on without its console until the operator breaks it off: the
    // station still runs two dozen waits of its own later (each command left
    // unanswered is one, and the window's own waits count too).
    ASSERT_TRUE(station_.Station().RunsOnThrough(24, kRunPatience));
    EXPECT_TRUE(station_.Protocols().empty());

    station_.PressIn(kMainWindow, "Escape");
    ASSERT_TRUE(WaitForProtocols(1));
    ExpectVerdict(station_.Protocols()[0], kFailed);
    EndStation();
    ExpectOneFailedRecord("C302");
}

TEST_F(StationFaults, ASecondStationShowsTheConnectionErrorAndEndsOnOk) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation());

    testsupport::ChildProcess& second = station_.StartStation();
    ASSERT_TRUE(station_.WaitForWindow("Ошибка связи"));
    EXPECT_EQ(station_.Windows(kMainWindow).size(), 1u) << "the second station opens no window";
    EXPECT_TRUE(second.Running()) << "it waits for the operator";

    // Space presses the box's OK button; a released Enter would go on to the first
    // station's window once the box has gone, and start a test there.
    station_.PressIn("Ошибка связи", "space");
    const testsupport::ProgramEnd end = second.Wait(20s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(station_.Trace(), std::vector<std::string>{"1b 01 ff"})
        << "only the first station's probe: the held port is skipped";

    EXPECT_TRUE(station_.Station().Running());
    EndStation();
}

TEST_F(StationFaults, CalwriteWhileTheStationHoldsTheConsole) {
    ASSERT_NO_FATAL_FAILURE(StartIdleStation());
    const std::string calibration =
        testsupport::ReadBytes(station_.sandbox.dataFolder / "STENDO.INI");

    testsupport::ProgramStart start = station_.sandbox.Start("ru_RU.UTF-8");
    start.argv = {CALWRITE};
    const std::string errorLines = testsupport::Cp866(testsupport::CrLfLines(
        {" Ошибка команды          1           0", " Останов по неисправимой ошибке"}));
    const testsupport::ProgramEnd end = testsupport::RunWaitingForEnter(start, errorLines, true);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.out, errorLines);
    EXPECT_EQ(testsupport::ReadBytes(station_.sandbox.dataFolder / "STENDO.INI"), calibration);
    EXPECT_EQ(station_.Trace(), std::vector<std::string>{"1b 01 ff"});

    EXPECT_TRUE(station_.Station().Running());
    EndStation();
}

// The operator's keys reach the station with no mouse at all, the pointer off
// every window of it: the number dialog and the boxes take the keyboard when they
// open, and the main window takes it back when they close.
class OperatorKeys : public StationSession,
                     public ::testing::WithParamInterface<stationtest::WindowManager> {
  protected:
    OperatorKeys() : StationSession(GetParam()) {}
};

TEST_P(OperatorKeys, EnterTheNumberDoneAndEscBreakTheRunThenAltZEnds) {
    station_.PointerAway();
    ASSERT_NO_FATAL_FAILURE(StartIdleStation());
    ASSERT_TRUE(station_.WaitForFocus(kMainWindow)) << "the window never took the keyboard";

    station_.Press("Return");
    ASSERT_TRUE(station_.WaitForWindow(kNumberDialog));
    ASSERT_TRUE(station_.WaitForFocus(kNumberDialog));
    station_.Type("D401");
    // "Готово" is the dialog's default button.
    station_.Press("Return");
    ASSERT_TRUE(station_.WaitForNoWindow(kNumberDialog));
    ASSERT_TRUE(station_.WaitForFocus(kMainWindow)) << "the keyboard stayed with no window";

    // Once the run reads the unit's frames.
    const std::size_t start = station_.Trace().size();
    ASSERT_TRUE(WaitUntil([&] { return station_.FramesAskedSince(start) > 0; }, kRunPatience));
    const std::size_t before = station_.Trace().size();
    station_.Press("Escape");
    ASSERT_TRUE(station_.TraceOnceQuiet().has_value())
        << "the station goes on talking to the console";
    EXPECT_LE(station_.FramesAskedSince(before), kFramesAfterEsc);
    ASSERT_TRUE(WaitForProtocols(1));
    ExpectVerdict(station_.Protocols()[0], kFailed);

    station_.Press("alt+z");
    const testsupport::ProgramEnd end = station_.Station().Wait(20s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    ExpectOneFailedRecord("D401");
}

TEST_P(OperatorKeys, AStartUpErrorBoxAnswersEnterAtOnce) {
    station_.PointerAway();
    // No console on any port.
    testsupport::ChildProcess& station = station_.StartStation();
    ASSERT_TRUE(station_.WaitForWindow("Ошибка связи"));
    ASSERT_TRUE(station_.WaitForFocus("Ошибка связи")) << "the box never took the keyboard";

    station_.Press("Return");
    const testsupport::ProgramEnd end = station.Wait(20s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_EQ(end.err, "");
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, OperatorKeys,
                         ::testing::Values(stationtest::WindowManager::Twm,
                                           stationtest::WindowManager::None),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
