// benchsim as a program: started, found by the port search, spoken to through the
// link on the real clock, and stopped with a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/res_control.h"
#include "platform/clock.h"
#include "platform/port_opener.h"
#include "platform/serial_port.h"
#include "tests/support/bench_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Far beyond what a frame or a switch-on takes, even on a loaded machine.
constexpr auto kPatience = 10s;

using testsupport::Bench;
using testsupport::CpuTime;

class BenchsimTest : public ::testing::Test {
  protected:
    // benchsim serving COM3 in this test's own COM folder, tracing to traceFile.
    std::unique_ptr<Bench> Start(std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--com-dir", comDir.string(), "--port",
                                         "3",         "--trace",       traceFile.string()};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<Bench>(BENCHSIM, dir.Path(), args);
    }

    std::string Trace() const { return testsupport::ReadBytes(traceFile); }

    std::string TraceOnceItReads(const std::string& expected) const {
        return testsupport::FileOnceItReads(traceFile, expected);
    }

    // Whether the port could be opened now, i.e. nobody holds it.
    static bool Free(int portNumber) {
        return platform::OpenSerialPort(platform::ComPortPath(portNumber)) != nullptr;
    }

    testsupport::TempDir dir;
    // A folder of our own: the tests of this program may run side by side.
    fs::path comDir = dir / "com";
    testsupport::ScopedEnv env{"TRIVELT_COM_DIR", comDir.string()};
    fs::path com3 = comDir / "COM3";
    fs::path traceFile = dir / "trace";
    ResControl::ScopedPortOpener opener{platform::SerialPortOpener()};
};

struct Step {
    std::uint8_t command;
    std::uint8_t value;
    std::optional<std::uint8_t> answer;  // none: the console stays silent
    bool leftOver = false;               // the answer is a byte left from before
};

std::string TraceLine(std::uint8_t command, std::uint8_t value) {
    char line[16];
    std::snprintf(line, sizeof line, "1b %02x %02x\n", command, value);
    return line;
}

// Sends each step's frame through the link and checks the answer; returns the
// trace lines the frames should leave.
std::string Play(const std::vector<Step>& steps) {
    std::string trace;
    for (const Step& step : steps) {
        SCOPED_TRACE(TraceLine(step.command, step.value));
        std::uint8_t answer = 0x5A;
        const auto start = SteadyClock::now();
        EXPECT_EQ(ResControl::SendCommand(step.command, step.value, answer),
                  step.answer.has_value());
        if (step.answer) {
            EXPECT_EQ(answer, *step.answer);
        }
        if (step.answer && !step.leftOver) {
            // Three bytes out and one back at 4800 baud take 8.3 ms.
            EXPECT_GE(SteadyClock::now() - start, 8ms) << "answered before the line time";
        }
        trace += TraceLine(step.command, step.value);
    }
    return trace;
}

const std::string kProbeLine = "1b 01 ff\n";

TEST_F(BenchsimTest, ServesTheConsoleOnItsPortAndTracesEveryFrame) {
    auto bench = Start({"--no-unit"});
    ASSERT_TRUE(bench->WaitForLink(com3)) << bench->Errors();
    {
        // Raw before any client sets it up: no echo of frames, no line editing.
        const int fd = open(com3.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios tio{};
        EXPECT_EQ(tcgetattr(fd, &tio), 0);
        EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        close(fd);
    }

    ASSERT_TRUE(ResControl::SearchTesterPort());
    EXPECT_FALSE(Free(3)) << "the link holds COM3";
    const std::string session = Play({
        {ResControl::CmdResistor2, 0xC0, 1},  // a register write is acknowledged
        {ResControl::CmdControl, 15, 1},
        {ResControl::CmdReceiverStatus, 0, 0xFF},  // nothing heard, no interference
        {ResControl::CmdReceiverFrame, 0, 0x80},   // no frame ready
        {0x42, 0, std::nullopt},                   // not a command of the console
    });

    // A client closing its side must not hang up the line for the next one.
    ResControl::ResetPort();
    EXPECT_TRUE(Free(3));
    const auto cpuBefore = CpuTime(bench->Pid());
    const auto idleStart = SteadyClock::now();
    std::this_thread::sleep_for(300ms);
    const auto cpu = CpuTime(bench->Pid()) - cpuBefore;
    EXPECT_LT(cpu * 2, SteadyClock::now() - idleStart) << "benchsim spins while nobody talks";
    ASSERT_TRUE(ResControl::SearchTesterPort());
    ResControl::ResetPort();
    const std::string expected = kProbeLine + session + kProbeLine;
    EXPECT_EQ(TraceOnceItReads(expected), expected);

    EXPECT_EQ(bench->Stop(SIGTERM), 0) << bench->Errors();
    EXPECT_FALSE(fs::exists(fs::symlink_status(com3)));
    EXPECT_EQ(Trace(), expected);
}

// A unit in the fixture, on the real clock: switched on by fixture power, heard,
// and sending its packet with the low battery bit when the options say so.
TEST_F(BenchsimTest, ServesAUnitInTheFixture) {
    auto bench = Start({"--always-ready", "--on-delay-ms", "100", "--period-ms", "2000",
                        "--first-packet-ms", "1000", "--battery-low", "--drift", "3.2"});
    ASSERT_TRUE(bench->WaitForLink(com3)) << bench->Errors();
    ASSERT_TRUE(ResControl::SearchTesterPort());

    std::uint8_t answer = 0;
    ASSERT_TRUE(ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer));
    EXPECT_EQ(answer, 0xFF) << "the fixture is not powered yet";
    std::int32_t flag = 1, range = 2, mask = 0;
    ResControl::SelectRange(flag, range, mask);  // 12 M, fixture powered
    const auto end = SteadyClock::now() + kPatience;
    do {
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer));
    } while ((answer & 4) != 0 && SteadyClock::now() < end);
    EXPECT_EQ(answer, 0xFB) << "heard, no interference";

    // Always ready: each request is the unit's next frame; the packet holds frames 4 to 7.
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(ResControl::SendCommand(ResControl::CmdReceiverFrame, 0, answer));
        frames.push_back(answer);
    }
    // A drift of 3.2 at step 0.2 is one count a frame: the reading 1 (v = 14).
    // Packet frames carry no reading (v = 15).
    const std::uint8_t reading = 14 << 2, test = 15 << 2 | 2, lowBattery = 1;
    const std::vector<std::uint8_t> expected = {reading,           reading, reading, test,
                                                test | lowBattery, test,    test,    reading};
    EXPECT_EQ(frames, expected);

    ResControl::ResetPort();
    EXPECT_EQ(bench->Stop(SIGTERM), 0) << bench->Errors();
}

struct ScriptCase {
    const char* name;
    const char* script;
    bool found;  // by the port search
    std::vector<Step> steps;
    bool foundAgain;  // by a second program's search afterwards
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
    *os << c.name;
}

class BenchsimScriptTest : public BenchsimTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BenchsimScriptTest, AnswersAsTheScriptSays) {
    const ScriptCase& c = GetParam();
    testsupport::WriteBytes(dir / "script", c.script);
    auto bench = Start({"--script", (dir / "script").string()});
    ASSERT_TRUE(bench->WaitForLink(com3)) << bench->Errors();

    ASSERT_EQ(ResControl::SearchTesterPort(), c.found);
    const std::string session = Play(c.steps);
    ResControl::ResetPort();
    // Whatever the first program left unread on the line is not the next one's
    // answer: once the last answer is in, nobody holds the port for a while.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(ResControl::SearchTesterPort(), c.foundAgain);
    ResControl::ResetPort();
    const std::string expected = kProbeLine + session + kProbeLine;
    EXPECT_EQ(TraceOnceItReads(expected), expected);

    EXPECT_EQ(bench->Stop(SIGTERM), 0) << bench->Errors();
    EXPECT_EQ(Trace(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, BenchsimScriptTest,
    ::testing::Values(
        // The port exists, so the search probes it, but nothing comes back.
        ScriptCase{"SilentFromTheStart", "silent-after 0\n", false, {}, false},
        ScriptCase{"SilentAfterTwoFrames",
                   "# the probe and one more\nsilent-after 2\n",
                   true,
                   {{ResControl::CmdControl, 15, 1}, {ResControl::CmdReceiverStatus, 0, {}}},
                   false},
        // The second answer byte is still waiting when the next frame goes out.
        ScriptCase{"DoubleAnswer",
                   "double-answer 2  # the first frame after the probe\n",
                   true,
                   {{ResControl::CmdReceiverStatus, 0, 0xFF},
                    {ResControl::CmdReceiverStatus, 0, 0xFF, true}},
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CalibrationCase {
    const char* name;
    std::vector<std::string> args;
    const char* file;  // "STENDO.INI" as written
};

void PrintTo(const CalibrationCase& c, std::ostream* os) {
    *os << c.name;
}

class BenchsimCalibrationTest : public BenchsimTest,
                                public ::testing::WithParamInterface<CalibrationCase> {};

// The file the scripts give the station: the bench's resistors and control unit's
// step with a decimal comma, the port on the first line, tester number 17.
TEST_P(BenchsimCalibrationTest, WritesTheFileThatFitsTheBenchAndServesNothing) {
    const CalibrationCase& c = GetParam();
    const fs::path file = dir / "STENDO.INI";
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--write-calibration", file.string()});
    // No COM folder is needed for it.
    testsupport::ScopedEnv noComDir{"TRIVELT_COM_DIR", ""};

    Bench bench(BENCHSIM, dir.Path(), args);
    ASSERT_TRUE(bench.Running());
    EXPECT_EQ(bench.WaitExit(), 0) << bench.Errors();
    EXPECT_EQ(testsupport::ReadBytes(file), c.file);
    EXPECT_FALSE(fs::exists(comDir));
}

INSTANTIATE_TEST_SUITE_P(
    Calibration, BenchsimCalibrationTest,
    ::testing::Values(
        CalibrationCase{"Defaults",
                        {},
                        "1\r\n0\r\n10,994\r\n5,423\r\n600\r\n275,7\r\n12480\r\n5590\r\n0,2\r\n"
                        "17\r\n"},
        CalibrationCase{"OwnValues",
                        {"--port", "3", "--calibration", "11,5.5,600,275.7,12480.25,5590",
                         "--control-step", "0.125"},
                        "3\r\n0\r\n11\r\n5,5\r\n600\r\n275,7\r\n12480,25\r\n5590\r\n0,125\r\n"
                        "17\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's folder
    const char* script;             // written to @/script.txt unless null
    bool withComDir;
    const char* says;  // part of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class BenchsimRefusalTest : public BenchsimTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BenchsimRefusalTest, ExitsWithUsageErrorAndServesNothing) {
    const RefusalCase& c = GetParam();
    if (c.script) testsupport::WriteBytes(dir / "script.txt", c.script);
    std::vector<std::string> args;
    if (c.withComDir) args = {"--com-dir", comDir.string()};
    for (std::string arg : c.args) {
        if (arg.starts_with("@")) arg = (dir.Path() / arg.substr(2)).string();
        args.push_back(arg);
    }
    // Nothing to fall back on when the folder is not given.
    testsupport::ScopedEnv noComDir{"TRIVELT_COM_DIR", c.withComDir ? comDir.string() : ""};

    Bench bench(BENCHSIM, dir.Path(), args);
    ASSERT_TRUE(bench.Running());
    EXPECT_EQ(bench.WaitExit(), 2);
    EXPECT_NE(bench.Errors().find(c.says), std::string::npos) << bench.Errors();
    EXPECT_FALSE(fs::exists(comDir) && !fs::is_empty(comDir));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, BenchsimRefusalTest,
    ::testing::Values(RefusalCase{"UnknownKeyword",
                                  {"--script", "@/script.txt"},
                                  "others 100\nwobble 3\n",
                                  true,
                                  "line 2"},
                      RefusalCase{"SpanBackwards",
                                  {"--script", "@/script.txt"},
                                  "interference 9 4\n",
                                  true,
                                  "script.txt: line 1"},
                      RefusalCase{
                          "ScriptMissing", {"--script", "@/none.txt"}, nullptr, true, "none.txt"},
                      RefusalCase{"PortOutOfRange", {"--port", "9"}, nullptr, true, "--port"},
                      RefusalCase{"CalibrationOfFive",
                                  {"--calibration", "11,5,600,275,12480"},
                                  nullptr,
                                  true,
                                  "--calibration"},
                      RefusalCase{"NoComFolder", {}, nullptr, false, "TRIVELT_COM_DIR"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    int signal;
    bool staleLinkBefore;  // a link of a bench that has gone
    bool takenOver;        // someone else links COM3 while we run
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class BenchsimStopTest : public BenchsimTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BenchsimStopTest, EndsCleanlyAndRemovesOnlyItsOwnLink) {
    const StopCase& c = GetParam();
    const fs::path elsewhere = dir / "elsewhere";
    if (c.staleLinkBefore) {
        fs::create_directories(comDir);
        fs::create_symlink(elsewhere, com3);
    }
    auto bench = Start();
    ASSERT_TRUE(bench->WaitForLink(com3)) << bench->Errors();
    if (c.takenOver) {
        fs::remove(com3);
        fs::create_symlink(elsewhere, com3);
    }

    EXPECT_EQ(bench->Stop(c.signal), 0) << bench->Errors();
    if (c.takenOver) {
        EXPECT_EQ(fs::read_symlink(com3), elsewhere) << "another's link was removed";
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(com3)));
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, BenchsimStopTest,
                         ::testing::Values(StopCase{"Terminated", SIGTERM, false, false},
                                           StopCase{"Interrupted", SIGINT, false, false},
                                           StopCase{"ReplacingAStaleLink", SIGTERM, true, false},
                                           StopCase{"LinkTakenOver", SIGTERM, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
