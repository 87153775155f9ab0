// Whole device tests and self-tests on the virtual clock against the simulated
// bench: what the operator sees, what the log holds, and the verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "engine/tester.h"
#include "sim/bench_config.h"
#include "sim/console.h"
#include "sim/sim_channel.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/expected_texts.h"
#include "tests/link/link_timing.h"

namespace {

using namespace enginetest::expected;
using engine::TTestResult;
using enginetest::EngineTest;
using enginetest::Event;

// Outline entries (see WholeRun::Outline).
const std::string kQuietZoneShown = "1 FF0000 " + kQuietZone;
const std::string kInstructionCleared = "1 FF0000 ";
const std::string kSwitchingOnShown = "3 C08000 Включение\n\rALVIR-Н";
const std::string kSwitchingOffShown = "3 C08000 Выключение\n\rALVIR-Н";
const std::string kUnitOnShown = "3 008000 " + kUnitOn;
const std::string kControlUnitOnShown = "3 008000 " + kControlUnitOn;
const std::string kPressEnterShown = "1 FF0000 Нажмите ENTER для продолжения...";
const std::string kBrokenShown = "2 0000FF прервано";
const std::string kStateClearedGreen = "3 008000 ";
const std::string kResults = "results";
const std::string kDisplay = "display";
const std::string kWaitEnter = "wait enter";
const std::string kRunComplete = "progress 65535";

std::string RunningText(const std::string& subject) {
    return "1 800000 Система производит " + subject + ". Ждите...\n\rДля прерывания нажмите ESC";
}

// The unit's frames that go by before the engine reads its first one (the
// switch-on wait, the settling second and the register writes around it, each
// with its wait for a second answer), with 500 ms switching delays.
constexpr std::uint32_t kUnitFramesAhead = 4;
// The 12 M range settles on frames 101 to 140 when no test packet comes earlier:
// a break there ends the range at once, without further frames.
constexpr std::uint32_t kInto12MSettling = 102;

sim::BenchConfig QuickUnit() {
    sim::BenchConfig config;
    config.unit.switchOnDelayMs = 500;
    config.unit.switchOffDelayMs = 500;
    return config;
}

// The first test packet only after the three ranges, so that the first-packet
// wait has frames of its own.
sim::BenchConfig PacketAfterRanges(sim::BenchConfig config) {
    config.unit.firstPacketMs = 100000;
    config.controlUnit.firstPacketMs = 100000;
    return config;
}

// Names of the fields that hold a measurement, in record order.
std::string Filled(const TTestResult& r) {
    std::string out;
    const auto add = [&out](bool measured, const char* name) {
        if (!measured) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    add(r.BatteryOk.has_value(), "BatteryOk");
    add(r.ZeroTest.has_value(), "ZeroTest");
    add(r.OneTest.has_value(), "OneTest");
    add(r.Drift12M.has_value(), "Drift12M");
    add(r.QuantStep12M.has_value(), "QuantStep12M");
    add(r.Drift250K.has_value(), "Drift250K");
    add(r.QuantStep250K.has_value(), "QuantStep250K");
    add(r.Drift5K.has_value(), "Drift5K");
    add(r.QuantStep5K.has_value(), "QuantStep5K");
    add(r.TestPeriod.has_value(), "TestPeriod");
    return out;
}

const std::string k250K = "Drift250K QuantStep250K";
const std::string k250K12M = "Drift12M QuantStep12M Drift250K QuantStep250K";
const std::string kRanges = "Drift12M QuantStep12M Drift250K QuantStep250K Drift5K QuantStep5K";

// The judged values that lie outside their limits.
std::vector<std::string> Failing(const TTestResult& r, const TTestResult& lo,
                                 const TTestResult& hi) {
    std::vector<std::string> out;
    const auto check = [&out](auto value, auto low, auto high, const char* name) {
        if (!(low <= value && value <= high)) out.push_back(name);
    };
    check(r.BatteryOk, lo.BatteryOk, hi.BatteryOk, "BatteryOk");
    check(r.ZeroTest, lo.ZeroTest, hi.ZeroTest, "ZeroTest");
    check(r.OneTest, lo.OneTest, hi.OneTest, "OneTest");
    check(r.Drift12M, lo.Drift12M, hi.Drift12M, "Drift12M");
    check(r.Drift250K, lo.Drift250K, hi.Drift250K, "Drift250K");
    check(r.Drift5K, lo.Drift5K, hi.Drift5K, "Drift5K");
    check(r.QuantStep12M, lo.QuantStep12M, hi.QuantStep12M, "QuantStep12M");
    check(r.QuantStep250K, lo.QuantStep250K, hi.QuantStep250K, "QuantStep250K");
    check(r.QuantStep5K, lo.QuantStep5K, hi.QuantStep5K, "QuantStep5K");
    check(r.TestPeriod, lo.TestPeriod, hi.TestPeriod, "TestPeriod");
    return out;
}

// The limits of GetTestNorms for a reference step, with the built-in windows
// (step window 0.12, drift window 3.2); the self-test's final step limits are
// narrower and are checked where they apply.
void ExpectNorms(const TTestResult& lo, const TTestResult& hi, double stepLow, double stepHigh) {
    EXPECT_EQ(lo.BatteryOk, 1);
    EXPECT_EQ(hi.BatteryOk, 1);
    EXPECT_EQ(lo.ZeroTest, 20);
    EXPECT_EQ(hi.ZeroTest, 32);
    EXPECT_EQ(lo.OneTest, 20);
    EXPECT_EQ(hi.OneTest, 32);
    EXPECT_EQ(lo.TestPeriod, 64);
    EXPECT_EQ(hi.TestPeriod, 65);
    for (const engine::RangeFields& f : engine::kRangeFields) {
        SCOPED_TRACE(f.range);
        EXPECT_DOUBLE_EQ((lo.*f.drift).value(), -1.6);
        EXPECT_DOUBLE_EQ((hi.*f.drift).value(), 1.6);
        EXPECT_DOUBLE_EQ((lo.*f.step).value(), stepLow);
        EXPECT_DOUBLE_EQ((hi.*f.step).value(), stepHigh);
    }
}

// A frame line of the log, taken apart.
struct FrameLine {
    int byte = 0;
    bool reception = false;
    bool interference = false;
    int test = 0;
    int delta = 0;
};

std::optional<FrameLine> ParseFrameLine(const std::string& text) {
    static const std::regex pattern(
        "Данные приёмника :([0-9A-F]{2}) Приём:([01]) Помеха:([01]) Тест :([01]) "
        "Дельта R:(-?[0-9]+)");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    FrameLine f;
    f.byte = std::stoi(m[1].str(), nullptr, 16);
    f.reception = m[2] == "1";
    f.interference = m[3] == "1";
    f.test = std::stoi(m[4].str());
    f.delta = std::stoi(m[5].str());
    return f;
}

bool IsFrameLine(const std::string& text) {
    return text.rfind("Данные приёмника :", 0) == 0;
}

// The frame line as Windows-1251 bytes, without its stamp.
std::string FrameLineCp1251(const FrameLine& f) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(f.byte));
    return std::string("\xC4\xE0\xED\xED\xFB\xE5 \xEF\xF0\xE8\xB8\xEC\xED\xE8\xEA\xE0 :") + hex +
           " \xCF\xF0\xE8\xB8\xEC:" + (f.reception ? "1" : "0") +
           " \xCF\xEE\xEC\xE5\xF5\xE0:" + (f.interference ? "1" : "0") +
           " \xD2\xE5\xF1\xF2 :" + std::to_string(f.test) +
           " \xC4\xE5\xEB\xFC\xF2\xE0 R:" + std::to_string(f.delta);
}

// A reading as the sweeps add it: 15 stands for 16.
int Summed(int reading) {
    return reading == 15 ? 16 : reading;
}

// The log stamp of a moment of the virtual clock, which the fixture starts at
// tick 1000 and 09:05:03.007.
std::string StampAt(std::uint32_t tick) {
    const long ms = ((9L * 60 + 5) * 60 + 3) * 1000 + 7 + static_cast<long>(tick - 1000);
    char out[16];
    std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return out;
}

// 100 ln(max / min) of the built-in resistors of a range.
double Span(int range) {
    const sim::Calibration c;
    return 100 * std::log(c.max[range] / c.min[range]);
}

double Round3(double v) {
    return std::nearbyint(v * 1000) / 1000;
}

class WholeRun : public EngineTest {
  protected:
    void Start(const sim::BenchConfig& config, bool standAlone) {
        Install(config);
        if (standAlone) MakeStandAlone();
        MakeTester();
        ASSERT_TRUE(result_);
    }

    // Both close the log afterwards, as the window does after the verdict.
    bool Device(const std::string& number) {
        const bool verdict = tester_->TestDevice(number);
        tester_->CloseLog();
        return verdict;
    }
    bool Self() {
        const bool verdict = tester_->SelfTest();
        tester_->CloseLog();
        return verdict;
    }

    std::vector<std::string> FailingChecks() const {
        TTestResult r, lo, hi;
        tester_->GetResultsFromLastTest(r, lo, hi);
        return Failing(r, lo, hi);
    }

    // The events in order: statuses as "position colour text", the 65535 progress,
    // results, display and the Enter wait. The per-frame progress is left out, and
    // a run of the same "switched on" state counts once.
    std::vector<std::string> Outline() const {
        std::vector<std::string> out;
        for (const Event& e : events_) {
            std::string entry;
            switch (e.kind) {
                case Event::Status: {
                    char colour[8];
                    std::snprintf(colour, sizeof colour, "%06X", e.color);
                    entry = std::to_string(e.position) + " " + colour + " " + e.text;
                    if ((e.text == kUnitOn || e.text == kControlUnitOn) && !out.empty() &&
                        out.back() == entry)
                        continue;
                    break;
                }
                case Event::Progress:
                    if (e.progress != 65535) continue;
                    entry = kRunComplete;
                    break;
                case Event::DisplayRes:
                    entry = kResults;
                    break;
                case Event::Display:
                    entry = kDisplay;
                    break;
                case Event::WaitEnter:
                    entry = kWaitEnter;
                    break;
            }
            out.push_back(entry);
        }
        return out;
    }

    std::vector<std::uint16_t> Progress() const {
        std::vector<std::uint16_t> out;
        for (const Event& e : EventsOf(Event::Progress)) out.push_back(e.progress);
        return out;
    }

    std::vector<FrameLine> Frames() const {
        std::vector<FrameLine> out;
        for (const std::string& line : LogTexts())
            if (IsFrameLine(line)) out.push_back(ParseFrameLine(line).value_or(FrameLine{-1}));
        return out;
    }

    int CountStatus(std::int32_t position, const std::string& text, engine::TColor color) const {
        int n = 0;
        for (const Event& e : StatusAt(position)) n += e.text == text && e.color == color;
        return n;
    }

    // Trace positions of the console's command-6 frames that follow a command 5:
    // the status read of each receiver frame.
    std::vector<std::size_t> FrameStatusReads() const {
        std::vector<std::size_t> out;
        const auto& trace = console_->Trace();
        for (std::size_t i = 1; i < trace.size(); ++i)
            if (trace[i].command == 6 && trace[i - 1].command == 5) out.push_back(i);
        return out;
    }

    // Values of command 7 (control-unit power; 0 on, 128 off) with their ticks.
    std::vector<sim::TraceFrame> ControlUnitCommands() const {
        std::vector<sim::TraceFrame> out;
        for (const sim::TraceFrame& f : console_->Trace())
            if (f.command == 7) out.push_back(f);
        return out;
    }
};

// --- A good unit ---

struct GoodCase {
    const char* name;
    bool standAlone;
    double step[3];  // by range number: 5 K, 250 K, 12 M
    double drift[3];
};
void PrintTo(const GoodCase& c, std::ostream* os) {
    *os << c.name;
}

class GoodUnit : public WholeRun, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodUnit, PassesWithTheUnitsOwnStepsAndDrifts) {
    const GoodCase& c = GetParam();
    sim::BenchConfig config = QuickUnit();
    for (int range = 0; range < 3; ++range) {
        config.unit.quantStep[range] = c.step[range];
        config.unit.drift[range] = c.drift[range];
    }
    Start(config, c.standAlone);

    EXPECT_TRUE(Device("0042"));
    const TTestResult r = Results();
    EXPECT_TRUE(r.UnitOk);
    EXPECT_FALSE(r.SelfTest);
    EXPECT_EQ(r.ErrorsBreak, 0);
    EXPECT_EQ(r.BatteryOk, 1);
    EXPECT_EQ(r.ZeroTest, 32);
    EXPECT_EQ(r.OneTest, 32);
    EXPECT_TRUE(r.TestPeriod == 64 || r.TestPeriod == 65) << testing::PrintToString(r.TestPeriod);
    EXPECT_EQ(tester_->NCHNum, "0042");

    for (const engine::RangeFields& f : engine::kRangeFields) {
        SCOPED_TRACE(f.range);
        EXPECT_NEAR((r.*f.step).value(), c.step[f.range], 0.001 + 1e-9);
        // Sweep sums are whole counts: the drift moves in steps of 2q/10.
        EXPECT_NEAR((r.*f.drift).value(), c.drift[f.range], 2 * c.step[f.range] / 10 + 0.0005);
    }

    TTestResult res, lo, hi;
    tester_->GetResultsFromLastTest(res, lo, hi);
    EXPECT_EQ(res, tester_->LastTestRes);
    ExpectNorms(lo, hi, 0.14, 0.26);

    // Switched off at the end: fixture unpowered, unit silent, control unit never on.
    EXPECT_FALSE(console_->FixturePowered());
    EXPECT_FALSE(console_->Unit().IsOn());
    for (const sim::TraceFrame& f : ControlUnitCommands()) EXPECT_EQ(f.value, 128);
    EXPECT_EQ(EventsOf(Event::WaitEnter).size(), c.standAlone ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GoodUnit,
    ::testing::Values(
        GoodCase{"AllTwoTenthsStandAlone", true, {0.2, 0.2, 0.2}, {0, 0, 0}},
        GoodCase{"AllTwoTenthsSystem", false, {0.2, 0.2, 0.2}, {0, 0, 0}},
        GoodCase{"PerRangeSystem", false, {0.15, 0.25, 0.2}, {1.0, -0.7, 0.33}},
        GoodCase{"CoarseNegativeDriftStandAlone", true, {0.25, 0.25, 0.25}, {-1.2, -1.2, -1.2}},
        GoodCase{"FinePositiveDriftSystem", false, {0.15, 0.15, 0.15}, {0.8, 0.8, 0.8}},
        GoodCase{"MixedStandAlone", true, {0.22, 0.17, 0.24}, {-0.4, 1.1, 0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What the operator sees, in order ---

struct ModeCase {
    const char* name;
    bool standAlone;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class RunOutline : public WholeRun, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RunOutline, InstructionsStatesAndResultsInRunOrder) {
    const bool standAlone = GetParam().standAlone;
    Start(PacketAfterRanges(QuickUnit()), standAlone);
    bool enterAwaited = false;
    onWaitEnter_ = [&] {
        // The operator's Enter comes while the unit is on and nothing is measured.
        enterAwaited = console_->Unit().IsOn() && EventsOf(Event::Progress).empty();
    };
    ASSERT_TRUE(Device("0042"));

    std::vector<std::string> expected = {
        kQuietZoneShown,
        kInstructionCleared,
        "1 FF0000 " + (standAlone ? kSwitchOnStandAlone : kSwitchOnSystem),
        kSwitchingOnShown,
        kUnitOnShown,
    };
    if (!standAlone) expected.insert(expected.end(), {kPressEnterShown, kWaitEnter});
    expected.insert(expected.end(),
                    {
                        kInstructionCleared,
                        RunningText("испытание ALVIR-Н №0042"),
                        kUnitOnShown,
                        kResults,  // 250 K
                        kUnitOnShown,
                        kResults,  // 12 M
                        kUnitOnShown,
                        kResults,  // 5 K
                        kUnitOnShown,
                        kResults,  // first complete packet
                        kResults,  // after the first-packet wait
                        kUnitOnShown,
                        kRunComplete,
                        kSwitchingOffShown,
                        "1 FF0000 " + (standAlone ? kClosingStandAlone : kClosingSystem),
                        kStateClearedGreen,
                        kDisplay,
                    });
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(enterAwaited, !standAlone);

    // The results after each range fill that range; the packet brings the battery
    // first and the zeros and ones after it.
    const std::vector<Event> shown = EventsOf(Event::DisplayRes);
    ASSERT_EQ(shown.size(), 5u);
    const std::vector<std::string> filled = {
        k250K, k250K12M, kRanges, "BatteryOk " + kRanges, "BatteryOk ZeroTest OneTest " + kRanges,
    };
    const TTestResult last = Results();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Filled(shown[i].res), filled[i]);
        ExpectNorms(shown[i].low, shown[i].high, 0.14, 0.26);
    }
    EXPECT_EQ(shown[0].res.QuantStep250K, last.QuantStep250K);
    EXPECT_EQ(shown[1].res.Drift12M, last.Drift12M);
    EXPECT_EQ(shown[2].res.QuantStep5K, last.QuantStep5K);
    EXPECT_EQ(shown[3].res.BatteryOk, 1);
    EXPECT_EQ(shown[4].res.ZeroTest, 32);
    EXPECT_EQ(shown[4].res.OneTest, 32);

    // One progress per frame with the running count, then 65535 once.
    const std::vector<std::uint16_t> progress = Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 65535);
    const std::size_t frames = Frames().size();
    ASSERT_EQ(progress.size(), frames + 1);
    for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(progress[i], i + 1) << i;
    EXPECT_EQ(EventsOf(Event::Display).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, RunOutline,
                         ::testing::Values(ModeCase{"StandAlone", true}, ModeCase{"System", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WholeRun, PacketDuringTheRangesSkipsTheFirstPacketWait) {
    // With the first packet 64.5 s after switch-on it comes while the 5 K range settles.
    Start(QuickUnit(), true);
    ASSERT_TRUE(Device("7"));

    std::vector<std::string> filled;
    for (const Event& e : EventsOf(Event::DisplayRes)) filled.push_back(Filled(e.res));
    const std::vector<std::string> expected = {
        k250K,
        k250K12M,
        "BatteryOk " + k250K12M,
        "BatteryOk ZeroTest OneTest " + kRanges,
        "BatteryOk ZeroTest OneTest " + kRanges,
    };
    EXPECT_EQ(filled, expected);
    // No frame between the 5 K results and those after the skipped wait.
    std::size_t last = 0;
    for (std::size_t i = 0; i < events_.size(); ++i)
        if (events_[i].kind == Event::DisplayRes) last = i;
    ASSERT_GT(last, 0u);
    EXPECT_EQ(events_[last - 1].kind, Event::DisplayRes);
}

// --- The test log ---

TEST_F(WholeRun, LogHoldsTheFramesAndTheSweepSumsOfEachRange) {
    Start(PacketAfterRanges(QuickUnit()), false);
    ASSERT_TRUE(Device("0042"));
    const std::vector<std::string> lines = LogTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Запуск проверки");

    // Every frame line is well formed and says what its byte says.
    for (const std::string& line : lines) {
        if (!IsFrameLine(line)) continue;
        const auto f = ParseFrameLine(line);
        ASSERT_TRUE(f) << line;
        EXPECT_EQ(f->byte & 0x80, 0) << line;
        EXPECT_EQ(f->test, (f->byte >> 1) & 1) << line;
        EXPECT_EQ(f->delta, 15 - ((f->byte >> 2) & 31)) << line;
        EXPECT_TRUE(f->reception) << line;
        EXPECT_FALSE(f->interference) << line;
    }

    // The other lines: the start, then each range's two sweeps in the order
    // 250 K, 12 M, 5 K, each sum being that of the 40 readings in between.
    static const std::regex sumLine("(Step|StepM) BB=(-?[0-9]+)");
    std::vector<std::string> others;
    std::vector<int> framesBefore;  // frame lines before each other line
    std::vector<int> sums;
    int frames = 0;
    int running = 0;
    for (const std::string& line : lines) {
        if (IsFrameLine(line)) {
            ++frames;
            running += Summed(ParseFrameLine(line)->delta);
            continue;
        }
        std::smatch m;
        if (std::regex_match(line, m, sumLine)) {
            others.push_back(m[1].str() + " BB=");
            EXPECT_EQ(std::stoi(m[2].str()), running) << line;
            sums.push_back(running);
        } else {
            others.push_back(line);
        }
        framesBefore.push_back(frames);
        running = 0;
    }
    const std::vector<std::string> expected = {
        "Запуск проверки", "Step IDIP=1",  "Step BB=",     "StepM IDIP=1", "StepM BB=",
        "Step IDIP=2",     "Step BB=",     "StepM IDIP=2", "StepM BB=",    "Step IDIP=0",
        "Step BB=",        "StepM IDIP=0", "StepM BB=",
    };
    ASSERT_EQ(others, expected);
    // Settling 20 frames for 250 K and 40 for the others; 40 frames a sweep.
    const std::vector<int> expectedFrames = {0,   20,  60,  60,  100, 140, 180,
                                             180, 220, 260, 300, 300, 340};
    EXPECT_EQ(framesBefore, expectedFrames);

    // Each range's step and drift follow from its two sums.
    const TTestResult r = Results();
    const int ranges[3] = {1, 2, 0};
    ASSERT_EQ(sums.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(ranges[i]);
        const engine::RangeFields& f = engine::FieldsOfRange(ranges[i]);
        const double up = sums[2 * i];
        const double down = sums[2 * i + 1];
        const double bb = Span(ranges[i]) / (up - down);
        EXPECT_DOUBLE_EQ((r.*f.step).value(), Round3(bb));
        EXPECT_DOUBLE_EQ((r.*f.drift).value(), Round3((up + down) * (bb * 2) / 10));
    }

    // As many frame lines as per-frame progress events.
    EXPECT_EQ(static_cast<std::size_t>(frames), Progress().size() - 1);
}

struct StampCase {
    const char* name;
    bool alwaysReady;
};
void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class RawLog : public WholeRun, public ::testing::WithParamInterface<StampCase> {};

TEST_P(RawLog, StampedWindows1251LinesWithCrLf) {
    sim::BenchConfig config = QuickUnit();
    config.alwaysReady = GetParam().alwaysReady;
    Start(config, true);
    ASSERT_TRUE(Device("1"));

    std::vector<std::string> raw;
    const std::string bytes = LogBytes();
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "a line without CR LF";
        raw.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    static const std::regex stamped("[0-9]{2}:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3} [^\r\n]*");
    for (const std::string& line : raw) ASSERT_TRUE(std::regex_match(line, stamped)) << line;

    // The first line is written right after the status read that precedes the run.
    const auto& trace = console_->Trace();
    std::size_t firstFrame = 0;
    while (firstFrame < trace.size() && trace[firstFrame].command != 5) ++firstFrame;
    ASSERT_GT(firstFrame, 0u);
    ASSERT_LT(firstFrame, trace.size());
    EXPECT_EQ(raw.front(), StampAt(trace[firstFrame - 1].tick + linktiming::kSimExchangeTicks) +
                               " \xC7\xE0\xEF\xF3\xF1\xEA \xEF\xF0\xEE\xE2\xE5\xF0\xEA\xE8");

    // Each frame line is stamped when its status read has been answered and the
    // wait for a second answer is over.
    std::vector<std::uint32_t> ticks;
    for (std::size_t i : FrameStatusReads()) ticks.push_back(trace[i].tick);
    const std::vector<std::string> texts = LogTexts();
    std::vector<std::uint32_t> frameTicks;
    std::size_t frame = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!IsFrameLine(texts[i])) continue;
        ASSERT_LT(frame, ticks.size());
        const auto f = ParseFrameLine(texts[i]);
        ASSERT_TRUE(f) << texts[i];
        const std::uint32_t tick = ticks[frame++] + linktiming::kSimExchangeTicks;
        EXPECT_EQ(raw[i], StampAt(tick) + " " + FrameLineCp1251(*f)) << i;
        frameTicks.push_back(tick);
    }
    EXPECT_EQ(frame, ticks.size());
    ASSERT_GT(frameTicks.size(), 300u);
    // A receiver that always has a frame shows the bare schedule.
    if (!GetParam().alwaysReady) return;
    for (std::size_t i = 1; i < frameTicks.size(); ++i)
        ASSERT_EQ(frameTicks[i] - frameTicks[i - 1], 249u) << i;
}

INSTANTIATE_TEST_SUITE_P(Receivers, RawLog,
                         ::testing::Values(StampCase{"FrameEvery250ms", false},
                                           StampCase{"AlwaysReady", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Self-test ---

struct SelfCase {
    const char* name;
    double step;                    // the control unit's
    std::uint32_t switchOnDelayMs;  // of the control unit
    int pulses;                     // off-on pulses until heard
    bool passes;
};
void PrintTo(const SelfCase& c, std::ostream* os) {
    *os << c.name;
}

class SelfTestRun : public WholeRun, public ::testing::WithParamInterface<SelfCase> {};

TEST_P(SelfTestRun, ControlUnitJudgedAgainstItsReferenceStep) {
    const SelfCase& c = GetParam();
    sim::BenchConfig config = PacketAfterRanges(QuickUnit());
    config.controlUnit.SetStep(c.step);
    config.controlUnit.switchOnDelayMs = c.switchOnDelayMs;
    Start(config, false);

    EXPECT_EQ(Self(), c.passes);
    TTestResult r, lo, hi;
    tester_->GetResultsFromLastTest(r, lo, hi);
    EXPECT_EQ(r.UnitOk, c.passes);
    EXPECT_TRUE(r.SelfTest);
    for (const engine::RangeFields& f : engine::kRangeFields)
        EXPECT_NEAR((r.*f.step).value(), c.step, 0.001 + 1e-9) << f.range;
    EXPECT_EQ(r.TestPeriod == 64 || r.TestPeriod == 65, true)
        << testing::PrintToString(r.TestPeriod);
    EXPECT_EQ(FailingChecks().size(), c.passes ? 0u : 3u);

    // Afterwards the steps are judged against 0.2 +- 0.04; during the run the
    // window saw the limits of the reference step with the step window.
    ExpectNorms(lo, hi, 0.2 - 0.04, 0.2 + 0.04);
    const std::vector<Event> shown = EventsOf(Event::DisplayRes);
    ASSERT_EQ(shown.size(), 5u);
    for (const Event& e : shown) ExpectNorms(e.low, e.high, 0.14, 0.26);

    std::vector<std::string> expected = {
        kQuietZoneShown,
        kInstructionCleared,
        kUnitOnShown,
        kInstructionCleared,
        RunningText("самотестирование"),
        kControlUnitOnShown,
        kResults,
        kControlUnitOnShown,
        kResults,
        kControlUnitOnShown,
        kResults,
        kControlUnitOnShown,
        kResults,
        kResults,
        kControlUnitOnShown,
        kRunComplete,
        "3 000000 ",
        kDisplay,
    };
    if (!c.passes)
        expected.push_back(
            "1 0000FF ЛУКАР неисправен. Нажмите F10 для повторного самотестирования");
    EXPECT_EQ(Outline(), expected);
    EXPECT_EQ(LogTexts().front(), "Запуск самотестирования");

    // Power: off, on, the pulses (off, on 250 ms later), then off at the end of
    // the run and again after it.
    std::vector<int> values;
    for (const sim::TraceFrame& f : ControlUnitCommands()) values.push_back(f.value);
    std::vector<int> expectedValues = {128, 0};
    for (int i = 0; i < c.pulses; ++i) expectedValues.insert(expectedValues.end(), {128, 0});
    expectedValues.insert(expectedValues.end(), {128, 128});
    ASSERT_EQ(values, expectedValues);
    const std::vector<sim::TraceFrame> power = ControlUnitCommands();
    for (int i = 0; i < c.pulses; ++i)
        EXPECT_EQ(power[3 + 2 * i].tick - power[2 + 2 * i].tick, 250u);

    // The fixture stays unpowered: the wearable unit never comes on.
    EXPECT_EQ(console_->Unit().FramesSent(), 0u);
    EXPECT_FALSE(console_->ControlUnitPowered());
}

INSTANTIATE_TEST_SUITE_P(ControlUnits, SelfTestRun,
                         ::testing::Values(SelfCase{"ReferenceStepPulsedOnce", 0.2, 100, 1, true},
                                           SelfCase{"HeardAtOnceNeverPulsed", 0.23, 0, 0, true},
                                           SelfCase{"StepTooFine", 0.15, 100, 1, false},
                                           SelfCase{"StepTooCoarse", 0.25, 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Verdicts of complete runs ---

struct VerdictCase {
    const char* name;
    std::function<void(sim::TransmitterConfig&)> setUp;
    std::vector<std::string> failing;
    int period;  // expected, or 0 when not of interest
    std::int32_t battery = 1;
};
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class Verdict : public WholeRun, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(Verdict, EachValueJudgedAgainstItsOwnLimits) {
    const VerdictCase& c = GetParam();
    sim::BenchConfig config = QuickUnit();
    c.setUp(config.unit);
    Start(config, true);

    const bool verdict = Device("5");
    EXPECT_EQ(verdict, c.failing.empty());
    EXPECT_EQ(Results().UnitOk, c.failing.empty());
    EXPECT_EQ(FailingChecks(), c.failing);
    if (c.period != 0) {
        EXPECT_EQ(Results().TestPeriod, c.period);
    }
    EXPECT_EQ(Results().BatteryOk, c.battery);
    EXPECT_EQ(Results().ZeroTest, 32);
    // The run itself went to its end.
    EXPECT_EQ(Results().ErrorsBreak, 0);
    ASSERT_FALSE(Progress().empty());
    EXPECT_EQ(Progress().back(), 65535);
    EXPECT_EQ(StatusAt(2).size(), 0u);
    EXPECT_EQ(Outline().back(), kDisplay);
}

INSTANTIATE_TEST_SUITE_P(
    Units, Verdict,
    ::testing::Values(
        VerdictCase{"Step12MTooCoarse",
                    [](auto& u) { u.quantStep[sim::Range12M] = 0.27; },
                    {"QuantStep12M"},
                    0},
        VerdictCase{"Step5KTooFine",
                    [](auto& u) { u.quantStep[sim::Range5K] = 0.135; },
                    {"QuantStep5K"},
                    0},
        VerdictCase{
            "Drift250KTooHigh", [](auto& u) { u.drift[sim::Range250K] = 2.0; }, {"Drift250K"}, 0},
        VerdictCase{"LowBattery", [](auto& u) { u.batteryOk = false; }, {"BatteryOk"}, 0, 0},
        VerdictCase{"Period63", [](auto& u) { u.packetPeriodMs = 62500; }, {"TestPeriod"}, 63},
        VerdictCase{"Period64", [](auto& u) { u.packetPeriodMs = 64000; }, {}, 64},
        VerdictCase{"Period65", [](auto& u) { u.packetPeriodMs = 64750; }, {}, 65},
        VerdictCase{"Period66", [](auto& u) { u.packetPeriodMs = 65500; }, {"TestPeriod"}, 66}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A unit that never completes a test packet ---

TEST_F(WholeRun, NoPacketWaitsUntilEscThenSwitchesOff) {
    sim::BenchConfig config = QuickUnit();
    config.disturbances.noPacket = true;
    Start(config, false);
    // Esc once the first-packet wait has gone on for 600 frames (two and a half
    // packet periods).
    std::size_t escAt = 0;
    WhenPumped(
        [&] {
            std::size_t progress = 0;
            int results = 0;
            for (const Event& e : events_) {
                if (e.kind == Event::DisplayRes) {
                    if (++results == 3) progress = 0;
                } else if (e.kind == Event::Progress && results >= 3) {
                    ++progress;
                }
            }
            return results == 3 && progress == 600;
        },
        [&] {
            escAt = EventsOf(Event::Progress).size();
            tester_->BreakTest();
        });

    EXPECT_FALSE(Device("9"));
    ASSERT_GT(escAt, 0u);
    // The wait ends at the frame of the Esc, with no 65535.
    const std::vector<std::uint16_t> progress = Progress();
    EXPECT_EQ(progress.size(), escAt);
    EXPECT_EQ(progress.back(), escAt);
    EXPECT_EQ(Frames().size(), escAt);

    const std::vector<std::string> outline = Outline();
    ASSERT_GE(outline.size(), 5u);
    const std::vector<std::string> tail(outline.end() - 5, outline.end());
    const std::vector<std::string> expectedTail = {
        kUnitOnShown,  // the frames of the wait
        kSwitchingOffShown, "1 FF0000 " + kClosingSystem, kBrokenShown, kDisplay,
    };
    EXPECT_EQ(tail, expectedTail);
    EXPECT_EQ(EventsOf(Event::DisplayRes).size(), 3u);

    const TTestResult r = Results();
    EXPECT_EQ(r.ErrorsBreak, 0);
    EXPECT_EQ(r.BatteryOk, std::nullopt);
    EXPECT_EQ(r.ZeroTest, std::nullopt);
    EXPECT_EQ(r.TestPeriod, std::nullopt);
    // Left switched off, without waiting for the unit to fall silent.
    EXPECT_FALSE(console_->FixturePowered());
}

// --- Interference and lost contact ---

struct TroubleCase {
    const char* name;
    std::vector<sim::FrameSpan> interference;  // in the engine's frames of the run
    std::vector<sim::FrameSpan> lostContact;
    std::uint8_t errorsBreak;
    std::uint32_t breakFrame;  // the frame after which the run stops; 0 when it does not
    int interferenceLines;
    int noContactLines;
};
void PrintTo(const TroubleCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<sim::FrameSpan> UnitFrames(std::vector<sim::FrameSpan> spans) {
    for (sim::FrameSpan& s : spans) {
        s.from += kUnitFramesAhead;
        s.to += kUnitFramesAhead;
    }
    return spans;
}

class Trouble : public WholeRun, public ::testing::WithParamInterface<TroubleCase> {};

TEST_P(Trouble, CountedFramesBreakTheRunAtTheirLimit) {
    const TroubleCase& c = GetParam();
    sim::BenchConfig config = QuickUnit();
    config.disturbances.interference = UnitFrames(c.interference);
    config.disturbances.lostContact = UnitFrames(c.lostContact);
    Start(config, false);

    const bool verdict = Device("3");
    const std::vector<std::string> lines = LogTexts();
    const std::vector<FrameLine> frames = Frames();

    // The spans fall on the frames meant.
    std::uint32_t firstFlagged = 0;
    for (std::size_t i = 0; i < frames.size() && firstFlagged == 0; ++i)
        if (frames[i].interference || (frames[i].byte & 1)) firstFlagged = i + 1;
    const std::uint32_t firstSpan =
        (c.interference.empty() ? c.lostContact : c.interference).front().from;
    ASSERT_EQ(firstFlagged, firstSpan);

    EXPECT_EQ(CountLines("Помеха"), c.interferenceLines);
    EXPECT_EQ(CountLines("Нет контакта"), c.noContactLines);
    EXPECT_EQ(CountStatus(3, "Помеха", kRed), c.interferenceLines);
    EXPECT_EQ(CountStatus(3, "Нет контакта", kRed), c.noContactLines);

    // Each such line follows its own frame line; a frame with interference is
    // always followed by one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto frame = ParseFrameLine(lines[i]);
        if (lines[i] == "Помеха" || lines[i] == "Нет контакта") {
            ASSERT_GT(i, 0u);
            const auto before = ParseFrameLine(lines[i - 1]);
            ASSERT_TRUE(before) << i;
            EXPECT_TRUE(before->reception);
            if (lines[i] == "Помеха") {
                EXPECT_TRUE(before->interference);
            } else {
                EXPECT_FALSE(before->interference);
                EXPECT_EQ(before->byte & 3, 1);
            }
        } else if (frame && frame->reception && frame->interference) {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1], "Помеха");
        }
    }
    // The red state follows the green one of the same frame, before its progress.
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const Event& e = events_[i];
        if (e.kind != Event::Status || e.color != kRed || e.position != 3) continue;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(events_[i - 1].text, kUnitOn);
        EXPECT_EQ(events_[i - 1].color, kGreen);
        ASSERT_LT(i + 1, events_.size());
        EXPECT_EQ(events_[i + 1].kind, Event::Progress);
    }

    const TTestResult r = Results();
    EXPECT_EQ(r.ErrorsBreak, c.errorsBreak);
    if (c.breakFrame == 0) {
        EXPECT_TRUE(verdict);
        EXPECT_EQ(Progress().back(), 65535);
        EXPECT_TRUE(StatusAt(2).empty());
        return;
    }
    EXPECT_FALSE(verdict);
    EXPECT_EQ(frames.size(), c.breakFrame);
    EXPECT_EQ(Progress().back(), c.breakFrame);
    // Lost contact silences the receiver for the rest of the test.
    if (c.errorsBreak == 2) {
        EXPECT_FALSE(frames.back().reception);
    }
    // Broken off in the 12 M range: the 250 K values stand.
    EXPECT_EQ(Filled(r), k250K);
    const std::vector<std::string> outline = Outline();
    ASSERT_GE(outline.size(), 5u);
    const std::vector<std::string> tail(outline.end() - 5, outline.end());
    const std::vector<std::string> expectedTail = {
        kBrokenShown,       kSwitchingOffShown, "1 FF0000 " + kClosingSystem,
        kStateClearedGreen, kDisplay,
    };
    EXPECT_EQ(tail, expectedTail);
    // The flag stays set: the switch-off wait ends after one status read.
    const auto& trace = console_->Trace();
    int reads = 0;
    for (std::size_t i = FrameStatusReads().back() + 1; i < trace.size(); ++i) {
        EXPECT_NE(trace[i].command, 5);
        reads += trace[i].command == 6;
    }
    EXPECT_EQ(reads, 1);
}

constexpr std::uint32_t kFrom = kInto12MSettling;

INSTANTIATE_TEST_SUITE_P(
    Frames, Trouble,
    ::testing::Values(
        TroubleCase{"Interference35", {{kFrom, kFrom + 34}}, {}, 0, 0, 35, 0},
        TroubleCase{"Interference36", {{kFrom, kFrom + 35}}, {}, 1, kFrom + 36, 36, 0},
        // The 36th is followed by one more frame before the range ends.
        TroubleCase{"InterferenceGoesOn", {{kFrom, kFrom + 200}}, {}, 1, kFrom + 36, 37, 0},
        TroubleCase{"NoContactRunOf6", {}, {{kFrom, kFrom + 5}}, 0, 0, 0, 5},
        TroubleCase{"NoContactRunOf7", {}, {{kFrom, kFrom + 6}}, 2, kFrom + 7, 0, 6},
        TroubleCase{"NoContactGoesOn", {}, {{kFrom, kFrom + 200}}, 2, kFrom + 7, 0, 6},
        TroubleCase{
            "NoContactRunsOf3And4", {}, {{kFrom, kFrom + 2}, {kFrom + 8, kFrom + 11}}, 0, 0, 0, 5},
        TroubleCase{"NoContactRunsOf4And4",
                    {},
                    {{kFrom, kFrom + 3}, {kFrom + 8, kFrom + 11}},
                    2,
                    kFrom + 12,
                    0,
                    6},
        TroubleCase{"SingleNoContactFrames",
                    {},
                    {{kFrom, kFrom},
                     {kFrom + 2, kFrom + 2},
                     {kFrom + 4, kFrom + 4},
                     {kFrom + 6, kFrom + 6},
                     {kFrom + 8, kFrom + 8},
                     {kFrom + 10, kFrom + 10},
                     {kFrom + 12, kFrom + 12}},
                    0,
                    0,
                    0,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- One run after another ---

TEST_F(WholeRun, SecondRunStartsAfreshAndIgnoresAnEarlierBreak) {
    sim::BenchConfig config = QuickUnit();
    // 30 interference frames in each run: together they would pass the limit.
    config.disturbances.interference = UnitFrames({{kFrom, kFrom + 29}});
    Start(config, true);
    ASSERT_TRUE(Device("1"));
    const std::string first = LogBytes();
    const std::size_t firstEvents = events_.size();

    tester_->BreakTest();
    EXPECT_TRUE(Device("2"));
    EXPECT_EQ(Results().ErrorsBreak, 0);
    EXPECT_EQ(tester_->NCHNum, "2");

    // The log holds the second run only, from its first line on.
    const std::vector<std::string> second = LogTexts();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front(), "Запуск проверки");
    EXPECT_EQ(CountLines("Запуск проверки"), 1);
    EXPECT_EQ(CountLines("Помеха"), 30);
    const std::string bytes = LogBytes();
    ASSERT_GT(first.size(), 14u);
    const std::string lastStampOfFirst =
        first.substr(first.rfind("\r\n", first.size() - 3) + 2, 12);
    EXPECT_GT(bytes.substr(0, 12), lastStampOfFirst);

    // The frame count starts again from 1.
    std::vector<std::uint16_t> progress;
    for (std::size_t i = firstEvents; i < events_.size(); ++i)
        if (events_[i].kind == Event::Progress) progress.push_back(events_[i].progress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 1);
    EXPECT_EQ(progress.back(), 65535);
    EXPECT_EQ(progress.size() - 1, Frames().size());
}

}  // namespace
