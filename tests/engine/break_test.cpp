// Broken-off runs and console faults: how each break point ends a run, what a
// range without a new measurement stores, and a console that stops answering or
// hangs on "not ready". All on the virtual clock against the simulated bench.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/res_control.h"
#include "platform/clock.h"
#include "sim/sim_channel.h"
#include "sim/timed_byte_line.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/expected_texts.h"

namespace {

using namespace enginetest::expected;
using enginetest::Event;

const std::string kNotReadyLine = "Приёмник не готов более 2 с";
const std::string kSilentFrameLine = "Данные приёмника :00 Приём:0 Помеха:0 Тест :0 Дельта R:15";

// Commands as the console's trace records them.
constexpr std::uint8_t kCmdResistor1 = 2;
constexpr std::uint8_t kCmdResistor2 = 3;
constexpr std::uint8_t kCmdFrame = 5;
constexpr std::uint8_t kCmdStatus = 6;
constexpr std::uint8_t kCmdControlUnit = 7;
constexpr std::uint8_t kNotReady = 0x80;

// Receiver bytes for hand-made frames.
constexpr std::uint8_t kReadingZero = 0x3C;  // Delta R 0
constexpr std::uint8_t kReadingOne = 0x38;   // Delta R 1
constexpr std::uint8_t kTestBitFrame = 0x3E;

// Frames of a run in which no test packet comes before the 5 K range ends.
constexpr int kFirst250KSweepFrame = 21;
constexpr int kFirst12MFrame = 101;
constexpr int kFirst12MSweepFrame = 141;
constexpr int kLast12MFrame = 220;
constexpr int kLastRangeFrame = 340;

constexpr std::uint32_t kUnitDelayMs = 500;
constexpr double kUnitStep = 0.2;

// An answer of the console as the line hands it on; none drops it.
using Rewrite =
    std::function<std::optional<std::uint8_t>(std::uint8_t command, std::uint8_t answer)>;

// The console's line with a hand on its answers. The link waits for each answer
// before its next frame, so an answer belongs to the last command written.
class TamperedLine final : public platform::ByteChannel {
  public:
    TamperedLine(std::unique_ptr<platform::ByteChannel> inner, Rewrite rewrite)
        : inner_(std::move(inner)), rewrite_(std::move(rewrite)) {}

    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        if (size == 3 && data[0] == ResControl::kFrameStart) command_ = data[1];
        return inner_->Write(data, size);
    }
    std::size_t InputCount() override {
        Pull();
        return line_.Arrived(Now());
    }
    std::size_t Read(std::uint8_t* data, std::size_t size) override {
        Pull();
        return line_.Take(Now(), data, size);
    }
    void WaitInput(std::uint32_t deadline) override {
        Pull();
        if (line_.Arrived(Now()) == 0) inner_->WaitInput(deadline);
    }
    bool Purge(unsigned flags) override {
        if (flags & (platform::PurgeRxAbort | platform::PurgeRxClear)) line_.Purge(Now());
        return inner_->Purge(flags);
    }

  private:
    std::unique_ptr<platform::ByteChannel> inner_;
    Rewrite rewrite_;
    std::uint8_t command_ = 0;
    sim::TimedByteLine line_;  // the answers as rewritten, each arrived when pulled

    static std::uint32_t Now() { return platform::TheClock().Ticks(); }

    void Pull() {
        std::uint8_t byte = 0;
        while (inner_->InputCount() > 0 && inner_->Read(&byte, 1) == 1) {
            if (const auto out = rewrite_(command_, byte)) line_.Put(Now(), *out);
        }
    }
};

// A status event, comparable and printable.
struct Shown {
    std::int32_t position;
    std::string text;
    engine::TColor color;
    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
        return os << "{" << s.position << ", \"" << s.text << "\", 0x" << std::hex << s.color
                  << std::dec << "}";
    }
};

enum class Kind { Device, Self };

// The Delta R reading of a frame line, as the sweeps sum it (15 counts as 16).
std::optional<int> Summed(const std::string& line) {
    static const std::string kFrame = "Данные приёмника :";
    static const std::string kReading = "Дельта R:";
    if (line.rfind(kFrame, 0) != 0) return std::nullopt;
    const int reading = std::stoi(line.substr(line.find(kReading) + kReading.size()));
    return reading == 15 ? 16 : reading;
}

// One sweep as the log tells it.
struct SweepLog {
    bool opened = false;
    bool closed = false;  // its closing "BB=" line was written
    int frames = 0;
    int sum = 0;
};

class BreakTest : public ::enginetest::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Counts every pump and notes the time at which each frame was done.
        WhenPumped(
            [this] {
                ++pumps_;
                const int frames = Frames();
                if (frames != lastFrame_) {
                    lastFrame_ = frames;
                    frameTicks_.push_back(clock_.Ticks());
                }
                return false;
            },
            [] {});
    }

    static sim::BenchConfig Bench() {
        sim::BenchConfig config;
        config.unit.switchOnDelayMs = kUnitDelayMs;
        config.unit.switchOffDelayMs = kUnitDelayMs;
        return config;
    }
    // No test packet until long after the ranges, so the frame layout is exact.
    static sim::BenchConfig BenchWithLatePackets() {
        sim::BenchConfig config = Bench();
        config.unit.firstPacketMs = 200000;
        config.controlUnit.firstPacketMs = 200000;
        return config;
    }

    // The bench on COM2 behind a line whose answers rewrite_ may change.
    void Start(sim::BenchConfig config, bool standAlone) {
        Install(std::move(config));
        OpenPortsWith([this](int port) -> std::unique_ptr<platform::ByteChannel> {
            if (port != 2) return nullptr;
            return std::make_unique<TamperedLine>(
                std::make_unique<sim::SimChannel>(*console_, clock_),
                [this](std::uint8_t command, std::uint8_t answer) -> std::optional<std::uint8_t> {
                    return rewrite_ ? rewrite_(command, answer) : answer;
                });
        });
        if (standAlone) MakeStandAlone();
        MakeTester();
        ASSERT_TRUE(result_);
    }

    bool Run(Kind kind) {
        const bool verdict = kind == Kind::Self ? tester_->SelfTest() : tester_->TestDevice("17");
        tester_->CloseLog();
        return verdict;
    }

    // Frames read in the current run.
    int Frames() const {
        for (auto it = events_.rbegin(); it != events_.rend(); ++it)
            if (it->kind == Event::Progress && it->progress != 65535) return it->progress;
        return 0;
    }

    // Esc at the first pump after which pred holds, or afterPumps pumps later.
    void EscWhen(std::function<bool()> pred, int afterPumps = 0) {
        auto mark = std::make_shared<std::optional<int>>();
        WhenPumped(std::move(pred), [this, mark] { *mark = pumps_; });
        WhenPumped(
            [this, mark, afterPumps] { return mark->has_value() && pumps_ >= **mark + afterPumps; },
            [this] { tester_->BreakTest(); });
    }
    void EscAtFrame(int frame) {
        EscWhen([this, frame] { return Frames() >= frame; });
    }
    bool LastStatusIs(std::int32_t position, const std::string& text) const {
        const auto shown = StatusAt(position);
        return !shown.empty() && shown.back().text == text;
    }

    // Answers to receiver reads while pred(frame being read) holds become byte.
    void ForgeFrames(std::function<bool(int)> pred, std::uint8_t byte) {
        rewrite_ = [this, pred, byte](std::uint8_t command,
                                      std::uint8_t answer) -> std::optional<std::uint8_t> {
            if (command == kCmdFrame && (answer & kNotReady) == 0 && pred(Frames() + 1))
                return byte;
            return answer;
        };
    }

    // The status events from the break or the switch-off on.
    std::vector<Shown> Tail() const {
        std::vector<Shown> out;
        for (const Event& e : events_) {
            if (e.kind != Event::Status) continue;
            const bool start = (e.position == 2 && e.text == kBroken) ||
                               (e.position == 3 && e.text == kSwitchingOff);
            if (out.empty() && !start) continue;
            out.push_back({e.position, e.text, e.color});
        }
        return out;
    }

    // Where the trace goes on after the last switch-off of the fixture (5 K
    // resistor 1 with the fixture unpowered), or nothing.
    std::optional<std::size_t> AfterSwitchOff() const {
        const auto& trace = console_->Trace();
        for (std::size_t i = trace.size(); i >= 2; --i) {
            if (trace[i - 2].command == kCmdResistor2 && trace[i - 2].value == 192 &&
                trace[i - 1].command == kCmdResistor1 && trace[i - 1].value == 3)
                return i;
        }
        return std::nullopt;
    }
    int CommandsFrom(std::size_t from, std::uint8_t command) const {
        int n = 0;
        const auto& trace = console_->Trace();
        for (std::size_t i = from; i < trace.size(); ++i) n += trace[i].command == command;
        return n;
    }

    SweepLog Sweep(bool up, int range) const {
        const std::string opening = (up ? "Step IDIP=" : "StepM IDIP=") + std::to_string(range);
        const std::string closing = up ? "Step BB=" : "StepM BB=";
        const auto lines = LogTexts();
        SweepLog sweep;
        std::size_t i = lines.size();
        while (i > 0 && lines[i - 1] != opening) --i;
        if (i == 0) return sweep;
        sweep.opened = true;
        for (; i < lines.size() && lines[i].rfind("Step", 0) != 0; ++i) {
            if (const auto reading = Summed(lines[i])) {
                ++sweep.frames;
                sweep.sum += *reading;
            }
        }
        sweep.closed = i < lines.size() && lines[i].rfind(closing, 0) == 0;
        return sweep;
    }

    // Step and drift fields of a range: 0 = 5 K, 1 = 250 K, 2 = 12 M.
    static std::pair<engine::RealValue, engine::RealValue> RangeResult(const engine::TTestResult& r,
                                                                       int range) {
        const engine::RangeFields& f = engine::FieldsOfRange(range);
        return {r.*f.step, r.*f.drift};
    }
    void ExpectMeasured(int range) const {
        const auto [step, drift] = RangeResult(tester_->LastTestRes, range);
        EXPECT_NEAR(step.value(), kUnitStep, 0.005) << "range " << range;
        EXPECT_NEAR(drift.value(), 0.0, 0.1) << "range " << range;
    }
    void ExpectNotMeasured(int range) const {
        const auto [step, drift] = RangeResult(tester_->LastTestRes, range);
        EXPECT_EQ(step, std::nullopt) << "range " << range;
        EXPECT_EQ(drift, std::nullopt) << "range " << range;
    }
    // A range cut in its up sweep keeps the values of its partial sums.
    void ExpectFromPartialSums(int range) const {
        const SweepLog up = Sweep(true, range);
        const SweepLog down = Sweep(false, range);
        ASSERT_TRUE(up.opened && down.opened);
        EXPECT_FALSE(up.closed);
        EXPECT_FALSE(down.closed);
        EXPECT_EQ(down.frames, 2);  // the down sweep stops at its first break test
        ASSERT_NE(up.sum, down.sum);
        const long double span = tester_->RangeSpan(range);
        const double bb = static_cast<double>(span / (up.sum - down.sum));
        const double a4 =
            static_cast<double>((static_cast<long double>(up.sum) + down.sum) * (bb * 2.0L) / 10);
        const double step =
            std::max(0.0, static_cast<double>(std::nearbyint(bb * 1000.0L) / 1000.0L));
        const double drift = static_cast<double>(std::nearbyint(a4 * 1000.0L) / 1000.0L);
        const auto [storedStep, storedDrift] = RangeResult(tester_->LastTestRes, range);
        EXPECT_NEAR(storedStep.value(), step, 1e-9) << "range " << range;
        EXPECT_NEAR(storedDrift.value(), drift, 1e-9) << "range " << range;
    }

    // What every broken-off run shares.
    void ExpectBrokenOff(bool verdict) const {
        EXPECT_FALSE(verdict);
        EXPECT_FALSE(tester_->LastTestRes.UnitOk);
        EXPECT_EQ(EventsOf(Event::Display).size(), 1u);
        for (const Event& e : EventsOf(Event::Progress)) EXPECT_NE(e.progress, 65535);
        const auto verdicts = StatusAt(2);
        ASSERT_EQ(verdicts.size(), 1u);
        EXPECT_EQ(verdicts[0].text, kBroken);
        EXPECT_EQ(verdicts[0].color, kRed);
    }
    void ExpectFixtureOff() const {
        EXPECT_FALSE(console_->FixturePowered());
        EXPECT_EQ(console_->Selected(), (sim::Console::Selection{sim::Range5K, 1}));
    }

    Rewrite rewrite_;
    int pumps_ = 0;
    int lastFrame_ = 0;
    std::vector<std::uint32_t> frameTicks_;  // at the end of each frame
};

// ---------------------------------------------------------------------------
// Endings A to F

enum class BenchKind { LatePackets, Packets, NoPacket, OthersNear, NoUnit, SlowControlUnit };
enum class When { QuietZone, SwitchOnWait, Pulsing, Frame };

struct EndingCase {
    const char* name;
    Kind kind;
    bool standAlone;
    BenchKind bench;
    When when;
    int frame;     // When::Frame: Esc once this many frames were read
    char ending;   // 'A' to 'F'
    bool inSweep;  // B to D: the break came during the range's up sweep
};

std::ostream& operator<<(std::ostream& os, const EndingCase& c) {
    return os << c.name;
}

class EndingTest : public BreakTest, public ::testing::WithParamInterface<EndingCase> {
  protected:
    static sim::BenchConfig BenchFor(BenchKind bench) {
        sim::BenchConfig config = BenchWithLatePackets();
        switch (bench) {
            case BenchKind::LatePackets:
                break;
            case BenchKind::Packets:
                config = Bench();
                break;
            case BenchKind::NoPacket:
                config = Bench();
                config.disturbances.noPacket = true;
                break;
            case BenchKind::OthersNear:
                config.disturbances.othersMs = 3000;
                break;
            case BenchKind::NoUnit:
                config.unitPresent = false;
                break;
            case BenchKind::SlowControlUnit:
                // Never heard within the 250 ms of a pulse.
                config.controlUnit.switchOnDelayMs = 1000;
                break;
        }
        return config;
    }

    static std::vector<Shown> ExpectedTail(const EndingCase& c) {
        const std::string closing = c.standAlone ? kClosingStandAlone : kClosingSystem;
        const Shown broken{2, kBroken, kRed};
        const Shown switchingOff{3, kSwitchingOff, kSwitching};
        const Shown closingLine{1, closing, kBlue};
        std::vector<Shown> tail;
        if (c.ending == 'F') {
            tail = {switchingOff, closingLine, broken};
        } else if (c.kind == Kind::Self) {
            tail = {broken};
        } else {
            tail = {broken, switchingOff, closingLine};
            if (c.ending == 'B' || c.ending == 'C') tail.push_back({3, "", kGreen});
        }
        // What the self-test shows once its run has ended.
        if (c.kind == Kind::Self) {
            tail.push_back({3, "", kBlack});
            tail.push_back({1, kSelfTestFailed, kRed});
        }
        return tail;
    }
};

TEST_P(EndingTest, EndsAsItsBreakPointSays) {
    const EndingCase& c = GetParam();
    Start(BenchFor(c.bench), c.standAlone);
    switch (c.when) {
        case When::QuietZone:
            EscWhen([this] { return LastStatusIs(1, kQuietZone); }, 3);
            break;
        case When::SwitchOnWait:
            EscWhen([this] { return LastStatusIs(3, kSwitchingOn); }, 3);
            break;
        case When::Pulsing:
            EscWhen([this] { return LastStatusIs(1, ""); }, 4);
            break;
        case When::Frame:
            EscAtFrame(c.frame);
            break;
    }

    const bool verdict = Run(c.kind);

    ExpectBrokenOff(verdict);
    EXPECT_EQ(Tail(), ExpectedTail(c));
    EXPECT_EQ(tester_->LastTestRes.ErrorsBreak, 0);

    // Ranges before the broken one hold their values, later ones stay not measured.
    const int order[3] = {1, 2, 0};
    const int broken = c.ending == 'B' ? 0 : c.ending == 'C' ? 1 : c.ending == 'D' ? 2 : -1;
    const int done = c.ending == 'F' ? 3 : broken < 0 ? 0 : broken;
    for (int i = 0; i < 3; ++i) {
        if (i < done) {
            ExpectMeasured(order[i]);
        } else if (i == broken && c.inSweep) {
            ExpectFromPartialSums(order[i]);
        } else {
            ExpectNotMeasured(order[i]);
        }
    }

    if (c.kind == Kind::Device) {
        ExpectFixtureOff();
        const auto after = AfterSwitchOff();
        ASSERT_TRUE(after.has_value());
        const int reads = CommandsFrom(*after, kCmdStatus);
        switch (c.ending) {
            case 'A':
                EXPECT_GE(reads, 1);
                break;
            case 'B':
                // The wait for silence lasts until the unit has switched off.
                EXPECT_GE(reads, 2);
                EXPECT_GE(console_->Trace().back().tick - console_->Trace()[*after - 2].tick,
                          kUnitDelayMs);
                EXPECT_FALSE(console_->Unit().IsOn());
                break;
            case 'C':
                EXPECT_EQ(reads, 1);
                break;
            default:
                EXPECT_EQ(reads, 0);
                break;
        }
    }
    if (c.bench == BenchKind::NoUnit) {
        // Nothing to wait for: one status read ends the wait for silence.
        EXPECT_EQ(CommandsFrom(*AfterSwitchOff(), kCmdStatus), 1);
    }
    if (c.ending == 'E') {
        int pulsesOn = 0;
        for (const auto& f : console_->Trace())
            pulsesOn += f.command == kCmdControlUnit && f.value == 0;
        EXPECT_GE(pulsesOn, 4);
        EXPECT_EQ(Frames(), 0);
    }
    if (c.bench == BenchKind::NoPacket) {
        EXPECT_EQ(tester_->LastTestRes.BatteryOk, std::nullopt);
    }
    if (c.bench == BenchKind::Packets) {
        // Broken off in the period wait: the first packet was in, the period not.
        EXPECT_EQ(tester_->LastTestRes.ZeroTest, 32);
        EXPECT_EQ(tester_->LastTestRes.TestPeriod, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BreakPoints, EndingTest,
    ::testing::Values(EndingCase{"A_DeviceQuietZone", Kind::Device, true, BenchKind::OthersNear,
                                 When::QuietZone, 0, 'A', false},
                      EndingCase{"A_SelfTestQuietZone", Kind::Self, true, BenchKind::OthersNear,
                                 When::QuietZone, 0, 'A', false},
                      EndingCase{"A_DeviceSwitchOnWait", Kind::Device, false, BenchKind::NoUnit,
                                 When::SwitchOnWait, 0, 'A', false},
                      EndingCase{"B_Device250KSettling", Kind::Device, false,
                                 BenchKind::LatePackets, When::Frame, 10, 'B', false},
                      EndingCase{"B_Device250KSweep", Kind::Device, true, BenchKind::LatePackets,
                                 When::Frame, kFirst250KSweepFrame + 9, 'B', true},
                      EndingCase{"B_SelfTest250KSweep", Kind::Self, true, BenchKind::LatePackets,
                                 When::Frame, kFirst250KSweepFrame + 9, 'B', true},
                      EndingCase{"C_Device12MSettling", Kind::Device, true, BenchKind::LatePackets,
                                 When::Frame, kFirst12MFrame + 9, 'C', false},
                      EndingCase{"C_Device12MSweep", Kind::Device, false, BenchKind::LatePackets,
                                 When::Frame, kFirst12MSweepFrame + 9, 'C', true},
                      EndingCase{"C_SelfTest12MSettling", Kind::Self, true, BenchKind::LatePackets,
                                 When::Frame, kFirst12MFrame + 9, 'C', false},
                      EndingCase{"D_Device5KSettling", Kind::Device, true, BenchKind::LatePackets,
                                 When::Frame, 230, 'D', false},
                      EndingCase{"D_Device5KSweep", Kind::Device, false, BenchKind::LatePackets,
                                 When::Frame, 290, 'D', true},
                      EndingCase{"D_SelfTest5KSweep", Kind::Self, true, BenchKind::LatePackets,
                                 When::Frame, 290, 'D', true},
                      EndingCase{"E_SelfTestPulsing", Kind::Self, true, BenchKind::SlowControlUnit,
                                 When::Pulsing, 0, 'E', false},
                      EndingCase{"F_DeviceFirstPacketWait", Kind::Device, true, BenchKind::NoPacket,
                                 When::Frame, kLastRangeFrame + 20, 'F', false},
                      EndingCase{"F_SelfTestFirstPacketWait", Kind::Self, true, BenchKind::NoPacket,
                                 When::Frame, kLastRangeFrame + 20, 'F', false},
                      EndingCase{"F_DevicePeriodWait", Kind::Device, false, BenchKind::Packets,
                                 When::Frame, 400, 'F', false},
                      EndingCase{"F_SelfTestPeriodWait", Kind::Self, true, BenchKind::Packets,
                                 When::Frame, 400, 'F', false}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The waits for silence after a break (endings A and B of a device test)

struct SilenceCase {
    const char* name;
    bool quietZone;  // ending A from the quiet zone; else ending B in the 250 K range
    bool secondEsc;
};

std::ostream& operator<<(std::ostream& os, const SilenceCase& c) {
    return os << c.name;
}

class SilenceWaitTest : public BreakTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceWaitTest, LastsWhileAUnitIsHeardUnlessEscIsPressedAgain) {
    const SilenceCase& c = GetParam();
    constexpr std::uint32_t kHeardMs = 20000;
    sim::BenchConfig config = BenchWithLatePackets();
    if (c.quietZone) {
        config.disturbances.othersMs = kHeardMs;
        EscWhen([this] { return LastStatusIs(1, kQuietZone); }, 3);
    } else {
        config.unit.switchOffDelayMs = kHeardMs;  // a unit that takes its time
        EscAtFrame(30);
    }
    if (c.secondEsc) EscWhen([this] { return LastStatusIs(1, kClosingStandAlone); }, 5);
    Start(config, true);

    ExpectBrokenOff(Run(Kind::Device));
    ExpectFixtureOff();

    std::vector<Shown> tail = {
        {2, kBroken, kRed}, {3, kSwitchingOff, kSwitching}, {1, kClosingStandAlone, kBlue}};
    if (!c.quietZone) tail.push_back({3, "", kGreen});
    EXPECT_EQ(Tail(), tail);

    const auto& trace = console_->Trace();
    const auto after = AfterSwitchOff();
    ASSERT_TRUE(after.has_value());
    // When the other units leave, or when the unit has switched itself off.
    const std::uint32_t silentAt =
        (c.quietZone ? trace.front().tick : trace[*after - 2].tick) + kHeardMs;
    const std::uint32_t lastRead = trace.back().tick;
    EXPECT_EQ(trace.back().command, kCmdStatus);
    if (c.secondEsc) {
        EXPECT_GE(CommandsFrom(*after, kCmdStatus), 5);
        EXPECT_LT(lastRead, silentAt - kHeardMs / 2);
    } else {
        EXPECT_GE(lastRead, silentAt);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, SilenceWaitTest,
                         ::testing::Values(SilenceCase{"A_UntilOthersLeave", true, false},
                                           SilenceCase{"A_SecondEsc", true, true},
                                           SilenceCase{"B_UntilUnitOff", false, false},
                                           SilenceCase{"B_SecondEsc", false, true}),
                         [](const ::testing::TestParamInfo<SilenceCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Esc while the station waits for Enter

TEST_F(BreakTest, EscDuringTheEnterWaitEndsTheRunIn250KWithoutStaleValues) {
    Start(Bench(), false);
    ASSERT_TRUE(Run(Kind::Device));
    ExpectMeasured(1);  // the values a careless run would pass on

    events_.clear();
    lastFrame_ = 0;
    onWaitEnter_ = [this] { tester_->BreakTest(); };
    const bool verdict = Run(Kind::Device);

    ExpectBrokenOff(verdict);
    ASSERT_EQ(EventsOf(Event::WaitEnter).size(), 1u);
    // The run went on past Enter: one frame of the 250 K settling, then ending B.
    EXPECT_EQ(Frames(), 1);
    EXPECT_EQ(EventsOf(Event::DisplayRes).size(), 1u);
    EXPECT_EQ(Tail(), (std::vector<Shown>{{2, kBroken, kRed},
                                          {3, kSwitchingOff, kSwitching},
                                          {1, kClosingSystem, kBlue},
                                          {3, "", kGreen}}));
    ExpectNotMeasured(1);
    ExpectNotMeasured(2);
    ExpectNotMeasured(0);
    EXPECT_FALSE(Sweep(true, 1).opened);
}

// ---------------------------------------------------------------------------
// A 12 M range that ends without a new measurement stays not measured, whatever
// the 250 K range before it measured.

struct NoMeasurementCase {
    const char* name;
    std::vector<std::pair<int, int>> forged;  // frames from..to
    std::uint8_t byte;
    bool breaksOff;  // ending C
    // The sums in the sweeps' closing lines; none: the sweep was cut short.
    std::optional<int> upSum;
    std::optional<int> downSum;
    bool downClosedAnyway;  // closed with a sum of real readings
};

std::ostream& operator<<(std::ostream& os, const NoMeasurementCase& c) {
    return os << c.name;
}

class NoMeasurementTest : public BreakTest,
                          public ::testing::WithParamInterface<NoMeasurementCase> {};

TEST_P(NoMeasurementTest, StoresNotMeasured) {
    const NoMeasurementCase& c = GetParam();
    Start(Bench(), true);
    ForgeFrames(
        [c](int frame) {
            for (const auto& [from, to] : c.forged)
                if (frame >= from && frame <= to) return true;
            return false;
        },
        c.byte);

    const bool verdict = Run(Kind::Device);

    EXPECT_FALSE(verdict);
    ExpectMeasured(1);
    ExpectNotMeasured(2);
    const SweepLog up = Sweep(true, 2);
    const SweepLog down = Sweep(false, 2);
    EXPECT_EQ(up.closed ? std::optional<int>(up.sum) : std::nullopt, c.upSum);
    if (c.downClosedAnyway) {
        EXPECT_TRUE(down.closed);
    } else {
        EXPECT_EQ(down.closed ? std::optional<int>(down.sum) : std::nullopt, c.downSum);
    }
    if (c.breaksOff) {
        ExpectBrokenOff(verdict);
        ExpectNotMeasured(0);
    } else {
        // The run goes on to the end.
        EXPECT_TRUE(StatusAt(2).empty());
        ExpectMeasured(0);
        EXPECT_EQ(EventsOf(Event::Progress).back().progress, 65535);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoMeasurementTest,
    ::testing::Values(
        NoMeasurementCase{"BothSumsZero",
                          {{kFirst12MSweepFrame, kLast12MFrame}},
                          kReadingZero,
                          false,
                          0,
                          0,
                          false},
        NoMeasurementCase{
            "EqualSums", {{kFirst12MSweepFrame, kLast12MFrame}}, kReadingOne, true, 40, 40, false},
        // A packet cuts the up sweep (frame 150 is the second of its second
        // step); after the down sweep one comes in the first re-settling frame.
        NoMeasurementCase{"PacketWhileSettlingAgain",
                          {{kFirst12MSweepFrame + 9, kFirst12MSweepFrame + 9},
                           {kFirst12MSweepFrame + 51, kFirst12MSweepFrame + 51}},
                          kTestBitFrame,
                          false,
                          std::nullopt,
                          std::nullopt,
                          true}),
    [](const ::testing::TestParamInfo<NoMeasurementCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// No answer to the status read before the run

struct NoAnswerCase {
    const char* name;
    Kind kind;
    bool afterGoodRun;  // silent after a passed test, so stale values exist
};

std::ostream& operator<<(std::ostream& os, const NoAnswerCase& c) {
    return os << c.name;
}

class NoAnswerBeforeRunTest : public BreakTest,
                              public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoAnswerBeforeRunTest, JudgesNothingStaleAndSaysWhyInTheLog) {
    const NoAnswerCase& c = GetParam();
    sim::BenchConfig config = Bench();
    // Only the search's probe is answered.
    if (!c.afterGoodRun) config.disturbances.silentAfter = 1;
    Start(config, true);
    ASSERT_EQ(console_->Trace().size(), 1u);
    if (c.afterGoodRun) {
        ASSERT_TRUE(Run(c.kind));
        events_.clear();
        rewrite_ = [](std::uint8_t, std::uint8_t) { return std::nullopt; };
    }
    const std::size_t before = console_->Trace().size();
    const int pumpsBefore = pumps_;
    // A run that should not have started would wait for a unit for ever.
    WhenPumped([this, pumpsBefore] { return pumps_ > pumpsBefore + 100; },
               [this] { tester_->BreakTest(); });

    const bool verdict = Run(c.kind);

    EXPECT_FALSE(verdict);
    engine::TTestResult expected{};
    engine::InitTestResult(expected);
    expected.SelfTest = c.kind == Kind::Self;
    EXPECT_EQ(tester_->LastTestRes, expected);
    EXPECT_EQ(EventsOf(Event::Display).size(), 1u);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              c.kind == Kind::Self ? "Запуск самотестирования" : "Запуск проверки",
                              "Тестер не ответил на запрос состояния"}));
    // No run: no wait, no receiver frame and no resistor asked for.
    EXPECT_EQ(pumps_, pumpsBefore);
    for (std::size_t i = before; i < console_->Trace().size(); ++i) {
        const auto command = console_->Trace()[i].command;
        EXPECT_TRUE(command == kCmdStatus || command == kCmdControlUnit) << int(command);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoAnswerBeforeRunTest,
    ::testing::Values(NoAnswerCase{"DeviceTest", Kind::Device, false},
                      NoAnswerCase{"SelfTest", Kind::Self, false},
                      NoAnswerCase{"DeviceTestAfterPassedOne", Kind::Device, true},
                      NoAnswerCase{"SelfTestAfterPassedOne", Kind::Self, true}),
    [](const ::testing::TestParamInfo<NoAnswerCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// A console that fails during the run

TEST_F(BreakTest, ReceiverStuckOnNotReadyCostsTwoSecondsPerFrameAndEscStillActs) {
    constexpr int kStuckFrom = 30;
    constexpr int kEscAt = kStuckFrom + 4;
    Start(BenchWithLatePackets(), true);
    rewrite_ = [this](std::uint8_t command, std::uint8_t answer) -> std::optional<std::uint8_t> {
        if (command == kCmdFrame && Frames() + 1 >= kStuckFrom) return kNotReady;
        return answer;
    };
    EscAtFrame(kEscAt);

    ExpectBrokenOff(Run(Kind::Device));

    EXPECT_LE(Frames(), kEscAt + 3);
    // Each stuck frame is given up after 2 s, no sooner and not much later.
    ASSERT_GE(frameTicks_.size(), static_cast<std::size_t>(kEscAt));
    for (std::size_t i = kStuckFrom - 1; i < frameTicks_.size(); ++i) {
        const std::uint32_t took = frameTicks_[i] - frameTicks_[i - 1];
        EXPECT_GE(took, 2000u) << "frame " << i + 1;
        EXPECT_LE(took, 2000u + 300u) << "frame " << i + 1;
    }
    // From the Esc: the rest of the sweeps at 2 s a frame, then the unit's switch-off.
    EXPECT_LE(clock_.Ticks() - frameTicks_[kEscAt - 1], 3 * 2300u + kUnitDelayMs + 100u);

    // The log says so before the frame, which counts as a silent console's.
    const auto lines = LogTexts();
    int stuck = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != kNotReadyLine) continue;
        ++stuck;
        ASSERT_LT(i + 1, lines.size());
        EXPECT_EQ(lines[i + 1].rfind("Данные приёмника :00 ", 0), 0u) << lines[i + 1];
    }
    EXPECT_EQ(stuck, Frames() - kStuckFrom + 1);
    EXPECT_EQ(Tail(), (std::vector<Shown>{{2, kBroken, kRed},
                                          {3, kSwitchingOff, kSwitching},
                                          {1, kClosingStandAlone, kBlue},
                                          {3, "", kGreen}}));
}

TEST_F(BreakTest, ConsoleSilentMidRunKeepsThePumpGoingAndEscEndsTheRun) {
    // The console frame count at about the 30th receiver frame of this bench: the
    // engine asks ahead of the unit's frames, so most frames take several requests.
    constexpr std::uint64_t kAnswered = 270;
    sim::BenchConfig config = BenchWithLatePackets();
    config.disturbances.silentAfter = kAnswered;
    Start(config, true);
    auto silentFrom = std::make_shared<std::optional<int>>();
    auto pumpsFrom = std::make_shared<int>(0);
    WhenPumped([this] { return console_->Trace().size() > kAnswered; },
               [this, silentFrom, pumpsFrom] {
                   *silentFrom = Frames();
                   *pumpsFrom = pumps_;
               });
    constexpr int kSilentFramesBeforeEsc = 4;
    WhenPumped(
        [this, silentFrom] {
            return silentFrom->has_value() && Frames() >= **silentFrom + kSilentFramesBeforeEsc;
        },
        [this] { tester_->BreakTest(); });

    const bool verdict = Run(Kind::Device);

    ExpectBrokenOff(verdict);
    ASSERT_TRUE(silentFrom->has_value());
    ASSERT_GT(**silentFrom, kFirst250KSweepFrame);  // silent mid-run, in a sweep
    const int silentFrames = Frames() - **silentFrom;
    EXPECT_GE(silentFrames, kSilentFramesBeforeEsc);
    EXPECT_LE(silentFrames, kSilentFramesBeforeEsc + 3);
    EXPECT_GE(pumps_ - *pumpsFrom, silentFrames);

    // Unanswered status reads: nothing heard, no interference.
    const auto lines = LogTexts();
    int silentLines = 0;
    for (const std::string& line : lines) silentLines += line == kSilentFrameLine;
    EXPECT_GE(silentLines, silentFrames);
    for (const std::string& line : lines) EXPECT_NE(line, "Помеха");
    EXPECT_EQ(tester_->LastTestRes.ErrorsBreak, 0);
    // Nothing heard: the wait for silence ends at its first read.
    EXPECT_EQ(CommandsFrom(*AfterSwitchOff(), kCmdStatus), 1);
    EXPECT_EQ(Tail(), (std::vector<Shown>{{2, kBroken, kRed},
                                          {3, kSwitchingOff, kSwitching},
                                          {1, kClosingStandAlone, kBlue},
                                          {3, "", kGreen}}));
}

TEST_F(BreakTest, UnansweredStatusReadsHearNothingAndCountNoInterference) {
    // In the period wait, and well past the 35 interference frames that would
    // break a run off.
    constexpr int kFrom = kLastRangeFrame + 10;
    constexpr int kTo = kFrom + 50;
    Start(Bench(), true);
    rewrite_ = [this](std::uint8_t command, std::uint8_t answer) -> std::optional<std::uint8_t> {
        const int frame = Frames() + 1;
        if (command == kCmdStatus && frame >= kFrom && frame <= kTo) return std::nullopt;
        return answer;
    };

    EXPECT_TRUE(Run(Kind::Device));

    EXPECT_EQ(EventsOf(Event::Progress).back().progress, 65535);
    EXPECT_EQ(tester_->LastTestRes.ErrorsBreak, 0);
    EXPECT_TRUE(StatusAt(2).empty());

    int frame = 0;
    int heard = 0;
    for (const std::string& line : LogTexts()) {
        EXPECT_NE(line, "Помеха");
        if (!Summed(line)) continue;
        ++frame;
        const bool silent = frame >= kFrom && frame <= kTo;
        EXPECT_NE(line.find(silent ? " Приём:0 Помеха:0 " : " Приём:1 Помеха:0 "),
                  std::string::npos)
            << "frame " << frame << ": " << line;
        heard += !silent;
    }
    // The device state follows what was heard: once at switch-on, then per frame.
    int unitOn = 0;
    for (const Event& e : StatusAt(3)) unitOn += e.text == "ALVIR-Н включен";
    EXPECT_EQ(unitOn, heard + 1);
}

// ---------------------------------------------------------------------------
// A misbehaving console never passes a unit

const std::string kStatusUnansweredLine = "Тестер не ответил на запрос состояния";

// The range that an engine frame of a run without early packets falls into.
int RangeOfFrame(int frame) {
    return frame <= kFirst12MFrame - 1 ? 1 : frame <= kLast12MFrame ? 2 : 0;
}

class ConsoleFaultTest : public BreakTest {
  protected:
    // One more run within the test, on a fresh bench and tester.
    bool RunOnFreshBench(sim::BenchConfig config, Kind kind = Kind::Device) {
        tester_.reset();  // it closes the console port when it goes
        events_.clear();
        frameTicks_.clear();
        lastFrame_ = 0;
        Start(std::move(config), true);
        return Run(kind);
    }
    bool Measured(int range) const {
        const auto [step, drift] = RangeResult(tester_->LastTestRes, range);
        return step.has_value() && drift.has_value();
    }
};

TEST_F(ConsoleFaultTest, ReceiverStalledPastTheBoundInAnyRangeFrameNeverPassesAFailingUnit) {
    // The 250 K drift is past its limit of 1.6 %/s: a frame made up after the
    // stall, summed as 16, used to pull it back inside.
    for (int frame = 1; frame <= kLastRangeFrame; ++frame) {
        SCOPED_TRACE("stall at frame " + std::to_string(frame));
        sim::BenchConfig config = BenchWithLatePackets();
        config.unit.drift[sim::Range250K] = -1.9;
        config.disturbances.notReady = {{static_cast<std::uint64_t>(frame), 2100}};

        EXPECT_FALSE(RunOnFreshBench(config));

        const int stalled = RangeOfFrame(frame);
        for (int range = 0; range < 3; ++range)
            EXPECT_EQ(Measured(range), range != stalled) << "range " << range;
        EXPECT_EQ(CountLines(kNotReadyLine), 1);
        // The console held the frame back; the station was not late.
        EXPECT_EQ(CountLines("Кадры приёмника потеряны: запрос опоздал"), 0);
        if (stalled != 1) {
            EXPECT_NEAR(tester_->LastTestRes.Drift250K.value(), -1.9, 0.1);
        }
        if (HasFailure()) break;  // the first frame that fails tells enough
    }
}

TEST_F(ConsoleFaultTest, ReceiverStalledOutsideTheRangesIsAFrameWithNothingInIt) {
    sim::BenchConfig config = Bench();
    config.unit.firstPacketMs = 95000;
    config.disturbances.notReady = {{kLastRangeFrame + 5, 2100}};

    EXPECT_TRUE(RunOnFreshBench(config));

    for (int range = 0; range < 3; ++range) ExpectMeasured(range);
    // The made-up frame: nothing in it, the unit heard.
    const auto lines = LogTexts();
    const auto stall = std::find(lines.begin(), lines.end(), kNotReadyLine);
    ASSERT_NE(stall, lines.end());
    ASSERT_NE(stall + 1, lines.end());
    EXPECT_EQ(stall[1], "Данные приёмника :00 Приём:1 Помеха:0 Тест :0 Дельта R:15");
    EXPECT_EQ(std::count(stall + 1, lines.end(), kNotReadyLine), 0);
}

struct UnansweredCase {
    const char* name;
    bool interference;  // else lost contact
    int from;           // engine frames
    int frames;
};

class UnansweredStatusTest : public ConsoleFaultTest,
                             public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredStatusTest, TroubleTheConsoleDoesNotReportNeverPassesAUnit) {
    const UnansweredCase& c = GetParam();
    // The unit's own frames run 4 ahead of the engine's (500 ms switching delays,
    // and the start's register writes each with its wait for a second answer).
    constexpr std::uint32_t kAhead = 4;
    sim::BenchConfig config = BenchWithLatePackets();
    const sim::FrameSpan unitFrames{c.from + kAhead, c.from + kAhead + c.frames - 1};
    (c.interference ? config.disturbances.interference
                    : config.disturbances.lostContact) = {unitFrames};
    const sim::FrameSpan engineFrames{static_cast<std::uint32_t>(c.from),
                                      static_cast<std::uint32_t>(c.from + c.frames - 1)};
    config.disturbances.statusUnanswered = {engineFrames};

    EXPECT_FALSE(RunOnFreshBench(config));

    // Nothing was counted, so nothing broke the run off; the range says it.
    EXPECT_EQ(tester_->LastTestRes.ErrorsBreak, 0);
    EXPECT_EQ(CountLines("Помеха") + CountLines("Нет контакта"), 0);
    const int range = RangeOfFrame(c.from);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(Measured(r), r != range) << "range " << r;
    EXPECT_EQ(CountLines(kStatusUnansweredLine), c.frames);
    EXPECT_EQ(EventsOf(Event::Progress).back().progress, 65535);
}

INSTANTIATE_TEST_SUITE_P(
    Trouble, UnansweredStatusTest,
    ::testing::Values(UnansweredCase{"LostContactIn12M", false, kFirst12MSweepFrame + 5, 20},
                      UnansweredCase{"LostContactIn250KSettling", false, 3, 10},
                      UnansweredCase{"InterferenceIn5K", true, kLast12MFrame + 50, 40},
                      UnansweredCase{"InterferenceIn250KSweeps", true, kFirst250KSweepFrame, 60}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) {
        return std::string(info.param.name);
    });

// Every console frame of a good unit's run, once each, in eight shares that run
// side by side.
constexpr int kDoubleAnswerShares = 8;

class DoubleAnswerTest : public ConsoleFaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(DoubleAnswerTest, OneDoubleAnswerAnywhereCostsAtMostItsOwnFrame) {
    sim::BenchConfig config = Bench();
    ASSERT_TRUE(RunOnFreshBench(config));
    const std::size_t consoleFrames = console_->Trace().size();
    ASSERT_GT(consoleFrames, 1000u);

    for (std::uint32_t frame = GetParam() + 1; frame <= consoleFrames;
         frame += kDoubleAnswerShares) {
        SCOPED_TRACE("double answer of console frame " + std::to_string(frame));
        config.disturbances.doubleAnswer = {{frame, frame}};

        EXPECT_TRUE(RunOnFreshBench(config));

        // Every value is the unit's own: no answer of another command was read
        // as a frame or a status.
        for (int range = 0; range < 3; ++range) ExpectMeasured(range);
        EXPECT_EQ(tester_->LastTestRes.ErrorsBreak, 0);
        EXPECT_EQ(tester_->LastTestRes.TestPeriod, 65);
        int frames = 0;
        for (const std::string& line : LogTexts()) {
            EXPECT_NE(line, "Помеха");
            EXPECT_NE(line, "Нет контакта");
            EXPECT_EQ(line.find(" Приём:0 "), std::string::npos) << line;
            frames += Summed(line).has_value();
        }
        EXPECT_GE(frames, kLastRangeFrame);
        if (HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Shares, DoubleAnswerTest, ::testing::Range(0, kDoubleAnswerShares));

TEST_F(ConsoleFaultTest, LogWriteFailingMidRunSwitchesTheUnitOffBeforeTheErrorLeaves) {
    struct Case {
        const char* name;
        Kind kind;
        int frame;
    };
    const Case cases[] = {
        {"device test in 250 K", Kind::Device, kFirst250KSweepFrame + 3},
        {"device test in 12 M", Kind::Device, kFirst12MSweepFrame},
        {"self-test in 5 K", Kind::Self, kLastRangeFrame - 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tester_.reset();
        events_.clear();
        Start(BenchWithLatePackets(), true);
        // The disk fills: the log can take no more lines.
        WhenPumped([this, frame = c.frame] { return Frames() >= frame; },
                   [this] { tester_->CloseLog(); });
        const std::size_t before = console_->Trace().size();
        EXPECT_THROW(c.kind == Kind::Self ? tester_->SelfTest() : tester_->TestDevice("17"),
                     std::exception);
        ASSERT_GT(console_->Trace().size(), before);

        // The last frames on the wire: control unit off, then the fixture.
        const auto& trace = console_->Trace();
        ASSERT_GE(trace.size(), 4u);
        const std::vector<std::pair<int, int>> tail = {
            {trace[trace.size() - 4].command, trace[trace.size() - 4].value},
            {trace[trace.size() - 3].command, trace[trace.size() - 3].value},
            {trace[trace.size() - 2].command, trace[trace.size() - 2].value},
            {trace[trace.size() - 1].command, trace[trace.size() - 1].value}};
        EXPECT_EQ(tail, (std::vector<std::pair<int, int>>{{kCmdControlUnit, 128},
                                                          {kCmdStatus, 0},
                                                          {kCmdResistor2, 192},
                                                          {kCmdResistor1, 3}}));
        ExpectFixtureOff();
        EXPECT_FALSE(console_->ControlUnitPowered());
    }
}

TEST_F(ConsoleFaultTest, ErrorDuringTheSwitchOffDoesNotHideTheFirstError) {
    Start(BenchWithLatePackets(), true);
    WhenPumped([this] { return Frames() >= kFirst250KSweepFrame; },
               [this] {
                   tester_->CloseLog();
                   // The window's status handler fails as well from now on.
                   tester_->OnStatus = [](std::int32_t, const std::string&, engine::TColor) {
                       throw std::runtime_error("status handler");
                   };
               });
    try {
        tester_->TestDevice("17");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STRNE(e.what(), "status handler");
    }
    ExpectFixtureOff();
}

// ---------------------------------------------------------------------------
// Rules of the schedule, the sweeps and the period, one case each

TEST(TestPeriod, WholeSecondsWithHalvesToEven) {
    const std::pair<std::uint32_t, std::int32_t> cases[] = {
        {64500, 64}, {65500, 66}, {64499, 64}, {64501, 65}, {500, 0}, {1500, 2}, {0, 0},
    };
    for (const auto& [ms, seconds] : cases) EXPECT_EQ(engine::TestPeriodSeconds(ms), seconds) << ms;
}

// Frames logged after the n-th line that starts with `from` (counted from 0)
// up to the next line that starts with `to`; -1 when the lines are not there.
int FramesBetween(const std::vector<std::string>& lines, const std::string& from, int n,
                  const std::string& to) {
    const auto starts = [](const std::string& line, const std::string& prefix) {
        return line.rfind(prefix, 0) == 0;
    };
    auto it = lines.begin();
    for (int seen = 0; it != lines.end(); ++it)
        if (starts(*it, from) && seen++ == n) break;
    if (it == lines.end()) return -1;
    int frames = 0;
    for (++it; it != lines.end() && !starts(*it, to); ++it) frames += Summed(*it).has_value();
    return it == lines.end() ? -1 : frames;
}

class RuleTest;

struct RuleCase {
    const char* name;
    std::function<void(RuleTest&, sim::BenchConfig&)> arrange;
    std::function<void(RuleTest&)> check;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class RuleTest : public ConsoleFaultTest, public ::testing::WithParamInterface<RuleCase> {
  public:
    // A test packet of four frames whose first is the first frame after the
    // switch to resistor 2 of the 250 K up sweep.
    void PacketOnTheFirstSweepFrame() {
        ForgeFrames(
            [](int frame) {
                return frame >= kFirst250KSweepFrame && frame < kFirst250KSweepFrame + 4;
            },
            kTestBitFrame);
    }
    std::vector<std::string> Lines() const { return LogTexts(); }
    const std::vector<std::uint32_t>& FrameEnds() const { return frameTicks_; }
};

TEST_P(RuleTest, Holds) {
    sim::BenchConfig config = BenchWithLatePackets();
    GetParam().arrange(*this, config);
    RunOnFreshBench(config);
    GetParam().check(*this);
}

constexpr int kStallFrame = 50;

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTest,
    ::testing::Values(
        // Summed as a reading, the packet taken up at its second frame: it then
        // lacks its fourth frame and is dropped, after five frames of the sweep.
        RuleCase{"FirstFrameAfterASwitchIsNotTestedForThePacketBit",
                 [](RuleTest& t, sim::BenchConfig&) { t.PacketOnTheFirstSweepFrame(); },
                 [](RuleTest& t) {
                     EXPECT_EQ(FramesBetween(t.Lines(), "Step IDIP=1", 0, "StepM IDIP=1"), 5);
                 }},
        // The packet left the up sweep without a sum: resistor 1 again for eight
        // frames, then both sweeps anew.
        RuleCase{"ResettlingLastsEightFrames",
                 [](RuleTest& t, sim::BenchConfig&) { t.PacketOnTheFirstSweepFrame(); },
                 [](RuleTest& t) {
                     EXPECT_EQ(FramesBetween(t.Lines(), "StepM BB=", 0, "Step IDIP=1"), 8);
                     EXPECT_EQ(FramesBetween(t.Lines(), "Step IDIP=1", 1, "Step BB="), 40);
                 }},
        RuleCase{"LateFrameReturnsAtOnceAndTheScheduleKeepsItsPace",
                 [](RuleTest&, sim::BenchConfig& config) {
                     // Fresh frames always ready: the unit's own 250 ms do not
                     // pace the frames once they are late.
                     config.alwaysReady = true;
                     config.disturbances.notReady = {{kStallFrame, 600}};
                 },
                 [](RuleTest& t) {
                     // FrameEnds()[i] is the end of frame i + 1.
                     const auto& ends = t.FrameEnds();
                     ASSERT_GT(ends.size(), static_cast<std::size_t>(kStallFrame + 10));
                     const std::size_t before = kStallFrame - 2;
                     for (std::size_t i = 1; i <= before; ++i)
                         EXPECT_EQ(ends[i] - ends[i - 1], 249u) << "frame " << i + 1;
                     // The stalled frame ends late; the next one does not wait.
                     EXPECT_GE(ends[before + 1] - ends[before], 600u);
                     EXPECT_LT(ends[before + 2] - ends[before + 1], 249u);
                     // A few frames later they are back on the old schedule.
                     for (std::size_t i = before + 4; i < before + 10; ++i)
                         EXPECT_EQ(ends[i] - ends[before], 249u * (i - before)) << i + 1;
                 }}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

}  // namespace
