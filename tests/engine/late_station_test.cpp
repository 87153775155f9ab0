// A station that falls behind its frames, and a console that answers every
// command twice: a unit passes only on values it produced.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tester.h"
#include "platform/byte_channel.h"
#include "platform/message_pump.h"
#include "sim/bench_config.h"
#include "sim/sim_channel.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine::TTestResult;
using enginetest::Event;

const std::string kFramesLost = "Кадры приёмника потеряны: запрос опоздал";
const std::string kNoReceiverAnswer = "Тестер не ответил на запрос приёмника";
const std::string kNoStatusAnswer = "Тестер не ответил на запрос состояния";

// With the first test packet after the ranges, the ranges take the run's first
// frames in a row: 250 K settles 20 frames, the others 40; each then sweeps 80.
struct RangeSpan {
    std::int32_t range;
    std::uint16_t first;
    std::uint16_t settle;
};
constexpr RangeSpan kSpans[] = {
    {engine::kRangeFields[1].range, 1, 20},    // 250 K
    {engine::kRangeFields[0].range, 101, 40},  // 12 M
    {engine::kRangeFields[2].range, 221, 40},  // 5 K
};
constexpr std::uint16_t kSweepFrames = 80;

sim::BenchConfig GoodUnit() {
    sim::BenchConfig config;
    config.unit.switchOnDelayMs = 500;
    config.unit.switchOffDelayMs = 500;
    config.unit.firstPacketMs = 100000;
    return config;
}

// A unit whose 12 M step is just below its limits (0.14 to 0.26).
sim::BenchConfig CoarseFailing12M() {
    sim::BenchConfig config = GoodUnit();
    config.unit.quantStep[sim::Range12M] = 0.13;
    return config;
}

// The line between the station and the console, with the test acting on it:
// before each frame goes out (the station stalls there, or the frame never reaches
// the console, which then stays silent) and after each wait (a loaded station
// notices what arrived only some milliseconds late).
class TappedLine final : public platform::ByteChannel {
  public:
    struct Taps {
        // Before a frame goes out: false keeps it from the console. `reAsk`: a
        // receiver request right after a "not ready" answer.
        std::function<bool(bool reAsk)> beforeWrite;
        // After the station took an answer byte; `notReady`: the receiver's.
        std::function<void(bool notReady)> afterRead;
        std::uint32_t wakesLateMs = 0;
    };

    TappedLine(std::unique_ptr<platform::ByteChannel> line, platform::VirtualClock& clock,
               Taps taps)
        : line_(std::move(line)), clock_(clock), taps_(std::move(taps)) {}
    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        const bool receiverRequest = size == 3 && data[1] == 5;
        const bool reAsk = receiverRequest && notReady_;
        notReady_ = false;
        askedReceiver_ = receiverRequest;
        if (taps_.beforeWrite && !taps_.beforeWrite(reAsk)) return size;
        return line_->Write(data, size);
    }
    std::size_t InputCount() override { return line_->InputCount(); }
    std::size_t Read(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = line_->Read(data, size);
        const bool notReady = askedReceiver_ && n > 0 && (data[0] & 0x80) != 0;
        if (notReady) notReady_ = true;
        if (n > 0 && taps_.afterRead) taps_.afterRead(notReady);
        return n;
    }
    void WaitInput(std::uint32_t deadline) override {
        line_->WaitInput(deadline);
        clock_.Advance(taps_.wakesLateMs);
    }
    bool Purge(unsigned flags) override { return line_->Purge(flags); }

  private:
    std::unique_ptr<platform::ByteChannel> line_;
    platform::VirtualClock& clock_;
    Taps taps_;
    bool askedReceiver_ = false;
    bool notReady_ = false;
};

class LateStation : public enginetest::EngineTest {
  protected:
    void Start(const sim::BenchConfig& config, sim::LineTiming timing = {},
               sim::LineNoise noise = {}) {
        Install(config);
        OpenPortsWith(sim::PortOpenerFor(*console_, clock_, 2, timing, noise));
        MakeTester();
        ASSERT_TRUE(result_);
    }

    // The console's port from now on runs through a tapped line.
    void Tap(TappedLine::Taps taps, sim::LineTiming timing = {}) {
        OpenPortsWith([this, taps = std::move(taps),
                       opener = sim::PortOpenerFor(*console_, clock_, 2, timing)](
                          int port) -> std::unique_ptr<platform::ByteChannel> {
            auto line = opener(port);
            if (!line) return nullptr;
            return std::make_unique<TappedLine>(std::move(line), clock_, taps);
        });
        MakeTester();
        ASSERT_TRUE(result_);
    }

    bool Device() {
        const bool verdict = tester_->TestDevice("0042");
        tester_->CloseLog();
        return verdict;
    }

    // The last frame read, by its progress count; 0 before the first.
    std::uint16_t FramesRead() const {
        const auto progress = EventsOf(Event::Progress);
        return progress.empty() ? 0 : progress.back().progress;
    }

    // Every range either holds the unit's own step and drift, as a quiet run of
    // the same unit measured them, or is not measured; returns the ranges not
    // measured.
    std::vector<std::int32_t> OwnValuesOrNotMeasured(const sim::BenchConfig& config,
                                                     const TTestResult& quiet) const {
        const TTestResult r = Results();
        std::vector<std::int32_t> notMeasured;
        for (const engine::RangeFields& f : engine::kRangeFields) {
            SCOPED_TRACE(f.range);
            const bool stepMeasured = (r.*f.step).has_value();
            EXPECT_EQ(stepMeasured, (r.*f.drift).has_value());
            if (!stepMeasured) {
                notMeasured.push_back(f.range);
                continue;
            }
            if (!(quiet.*f.step).has_value() || !(quiet.*f.drift).has_value()) {
                ADD_FAILURE() << "the quiet run measured no value to compare with";
                continue;
            }
            EXPECT_NEAR(*(r.*f.step), *(quiet.*f.step), 0.001 + 1e-9);
            // Sweep sums are whole counts: the drift moves in steps of 2q/10.
            EXPECT_NEAR(*(r.*f.drift), *(quiet.*f.drift),
                        2 * config.unit.quantStep[f.range] / 10 + 1e-6);
        }
        return notMeasured;
    }
    std::vector<std::int32_t> OwnValuesOrNotMeasured(const sim::BenchConfig& config) const {
        return OwnValuesOrNotMeasured(config, Configured(config));
    }

    // The values a correct engine reports for a unit, within their steps.
    static TTestResult Configured(const sim::BenchConfig& config) {
        TTestResult r;
        for (const engine::RangeFields& f : engine::kRangeFields) {
            r.*f.step = config.unit.quantStep[f.range];
            r.*f.drift = config.unit.drift[f.range];
        }
        return r;
    }

    // What the unit's own values are: a quiet run of the same unit, which passes
    // or fails as given; the events start afresh after it.
    void QuietRun(const sim::BenchConfig& config, bool passes, TTestResult& quiet) {
        Start(config);
        ASSERT_EQ(Device(), passes);
        quiet = Results();
        ASSERT_TRUE(OwnValuesOrNotMeasured(config, quiet).empty());
        events_.clear();
    }

    // A range is left not measured only with a line in the log that says why.
    void NotMeasuredIsLogged(const std::vector<std::int32_t>& notMeasured) const {
        const int said =
            CountLines(kFramesLost) + CountLines(kNoReceiverAnswer) + CountLines(kNoStatusAnswer);
        EXPECT_EQ(said > 0, !notMeasured.empty()) << said << " lines";
    }

    // A unit that fails on its step in one range, a little below its limits
    // (0.14 to 0.26): a run that lost frames there could pass it.
    static sim::BenchConfig CoarseIn(std::int32_t range) {
        sim::BenchConfig config = GoodUnit();
        config.unit.quantStep[range] = 0.13;
        return config;
    }

    // The station stops for stallMs before asking for frame `frame`.
    void StallBeforeFrame(std::uint16_t frame, std::uint32_t stallMs) {
        WhenPumped([this, frame] { return FramesRead() == frame - 1; },
                   [this, stallMs] { clock_.Advance(stallMs); });
    }
};

// --- A station late by more than a frame period ---

struct LateCase {
    std::size_t span;  // index into kSpans
    std::uint16_t offset;
};
void PrintTo(const LateCase& c, std::ostream* os) {
    *os << "range " << kSpans[c.span].range << " frame +" << c.offset;
}

std::vector<LateCase> LateCases() {
    std::vector<LateCase> cases;
    for (std::size_t s = 0; s < std::size(kSpans); ++s) {
        const std::uint16_t settle = kSpans[s].settle;
        // Settling, the first and last frames of each sweep, and the range's last.
        for (const std::uint16_t offset :
             {std::uint16_t(1), std::uint16_t(settle / 2), std::uint16_t(settle - 1), settle,
              std::uint16_t(settle + 1), std::uint16_t(settle + kSweepFrames / 2 - 1),
              std::uint16_t(settle + kSweepFrames / 2), std::uint16_t(settle + kSweepFrames - 1)})
            cases.push_back({s, offset});
    }
    return cases;
}

class LateFrame : public LateStation, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateFrame, OnlyThatRangeIsNotMeasuredAndTheUnitFails) {
    const RangeSpan& span = kSpans[GetParam().span];
    const sim::BenchConfig config = GoodUnit();
    Start(config);
    StallBeforeFrame(static_cast<std::uint16_t>(span.first + GetParam().offset), 600);

    EXPECT_FALSE(Device());
    EXPECT_FALSE(Results().UnitOk);
    EXPECT_EQ(OwnValuesOrNotMeasured(config), std::vector<std::int32_t>{span.range});
    EXPECT_EQ(CountLines(kFramesLost), 1);
    // The run went on to its end: the test packets were timed.
    EXPECT_TRUE(Results().TestPeriod.has_value());
}

INSTANTIATE_TEST_SUITE_P(EachRange, LateFrame, ::testing::ValuesIn(LateCases()));

TEST_F(LateStation, RangesFollowTheFramesTheTestsAssume) {
    // Which range the console has switched in when each span's first and last
    // frames are read.
    Start(GoodUnit());
    std::vector<std::pair<std::uint16_t, std::int32_t>> seen;
    platform::ScopedMessagePump pump([&] {
        RunPumpHooks();
        const std::uint16_t frame = FramesRead();
        if (seen.empty() || seen.back().first != frame)
            seen.emplace_back(frame, console_->Selected() ? console_->Selected()->range : -1);
    });
    ASSERT_TRUE(Device());
    for (const RangeSpan& span : kSpans) {
        const std::uint16_t last =
            static_cast<std::uint16_t>(span.first + span.settle + kSweepFrames - 1);
        for (const auto& [frame, range] : seen)
            if (frame == span.first || frame == last) {
                EXPECT_EQ(range, span.range) << frame;
            }
    }
    EXPECT_EQ(CountLines(kFramesLost), 0);
}

TEST_F(LateStation, ReadsUpToAboutATenthOfASecondLateCostNothing) {
    // Every fourth frame comes 100 ms late; the fixed schedule catches up.
    const sim::BenchConfig config = GoodUnit();
    Start(config);
    std::uint16_t stalledAfter = 0;
    platform::ScopedMessagePump pump([&] {
        RunPumpHooks();
        const std::uint16_t frame = FramesRead();
        if (frame % 4 == 1 && frame != stalledAfter) {
            stalledAfter = frame;
            clock_.Advance(100);
        }
    });
    EXPECT_TRUE(Device());
    EXPECT_TRUE(OwnValuesOrNotMeasured(config).empty());
    EXPECT_EQ(CountLines(kFramesLost), 0);
    EXPECT_GT(stalledAfter, 340);
}

// The station stopped and resumed on a pattern, as a loaded PC does.
struct StallPattern {
    std::uint32_t stallMs;
    std::uint32_t everyMs;
};
void PrintTo(const StallPattern& p, std::ostream* os) {
    *os << p.stallMs << " ms every " << p.everyMs << " ms";
}

class StalledStation : public LateStation,
                       public ::testing::WithParamInterface<std::tuple<StallPattern, bool>> {};

TEST_P(StalledStation, AFailingUnitNeverPassesAndNoValueIsMadeUp) {
    const auto [p, failing] = GetParam();
    const sim::BenchConfig config = failing ? CoarseFailing12M() : GoodUnit();
    TTestResult quiet;
    ASSERT_NO_FATAL_FAILURE(QuietRun(config, !failing, quiet));

    std::uint32_t next = clock_.Ticks() + p.everyMs;
    platform::ScopedMessagePump pump([&, p = p] {
        RunPumpHooks();
        if (static_cast<std::int32_t>(clock_.Ticks() - next) < 0) return;
        clock_.Advance(p.stallMs);
        next = clock_.Ticks() + p.everyMs;
    });
    const bool passed = tester_->TestDevice("0043");
    tester_->CloseLog();
    const std::vector<std::int32_t> notMeasured = OwnValuesOrNotMeasured(config, quiet);
    if (failing) {
        EXPECT_FALSE(passed);
    } else {
        EXPECT_EQ(passed, notMeasured.empty());
    }
    EXPECT_EQ(CountLines(kFramesLost) > 0, !notMeasured.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, StalledStation,
    ::testing::Combine(::testing::Values(StallPattern{300, 1500}, StallPattern{600, 4000},
                                         StallPattern{1000, 6000}, StallPattern{600, 10000},
                                         StallPattern{400, 1000}, StallPattern{260, 700}),
                       ::testing::Bool()));

// --- A console that answers every command twice ---

struct TwiceCase {
    const char* name;
    sim::LineTiming timing;
    std::uint32_t wakesLateMs;
};
void PrintTo(const TwiceCase& c, std::ostream* os) {
    *os << c.name;
}

class AnsweredTwice : public LateStation, public ::testing::WithParamInterface<TwiceCase> {};

TEST_P(AnsweredTwice, EveryValueIsTheUnitsOwn) {
    sim::BenchConfig config = GoodUnit();
    config.unit.drift[sim::Range5K] = 0.6;
    config.disturbances.doubleAnswer = {{1, 1000000}};
    Start(config, GetParam().timing);
    if (const std::uint32_t late = GetParam().wakesLateMs)
        Tap({.beforeWrite = nullptr, .afterRead = nullptr, .wakesLateMs = late}, GetParam().timing);

    EXPECT_TRUE(Device());
    EXPECT_TRUE(OwnValuesOrNotMeasured(config).empty());
    const TTestResult r = Results();
    EXPECT_EQ(r.ErrorsBreak, 0);
    EXPECT_EQ(r.BatteryOk, 1);
    EXPECT_EQ(r.ZeroTest, 32);
    EXPECT_TRUE(r.TestPeriod == 64 || r.TestPeriod == 65);
    // Nothing heard wrong: no interference, no lost contact, no silent console.
    for (const std::string& line : LogTexts()) {
        EXPECT_NE(line, "Помеха");
        EXPECT_NE(line, "Нет контакта");
        EXPECT_EQ(line.find("не ответил"), std::string::npos) << line;
        EXPECT_EQ(line.find("Приём:0"), std::string::npos) << line;
    }
    EXPECT_FALSE(console_->FixturePowered());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AnsweredTwice,
    ::testing::Values(TwiceCase{"LineTimeOf4800Baud", {}, 0}, TwiceCase{"AnswersAtOnce", {0, 0}, 0},
                      TwiceCase{"SecondByteLate", {sim::kLineTimeTicks, 10}, 0},
                      TwiceCase{"StationNoticesLate", {}, 5},
                      TwiceCase{"StationNoticesLateAnswersAtOnce", {0, 0}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LateStation, APeerWithoutLineTimeIsUnderstood) {
    // A peer that answers at once is understood: the run completes.
    const sim::BenchConfig config = GoodUnit();
    Start(config, {0, 0});
    EXPECT_TRUE(Device());
    EXPECT_TRUE(OwnValuesOrNotMeasured(config).empty());
}

// --- Stalls while a receiver that is not ready is asked again ---

enum class Stalls { Station, Console };
const char* Name(Stalls who) {
    return who == Stalls::Station ? "Station" : "Console";
}

// The station stops for ms (the unit's frames run on), or the console hears
// nothing for ms, so that the requests then go unanswered.
struct Staller {
    platform::VirtualClock& clock;
    Stalls who;
    std::uint32_t ms;
    std::optional<std::uint32_t> deafUntil;

    void Stall() {
        if (who == Stalls::Station) {
            clock.Advance(ms);
        } else {
            deafUntil = clock.Ticks() + ms;
        }
    }
    bool Heard() {
        if (deafUntil && static_cast<std::int32_t>(clock.Ticks() - *deafUntil) >= 0)
            deafUntil.reset();
        return !deafUntil;
    }
};

struct ReAskCase {
    std::size_t span;  // index into kSpans
    std::uint16_t offset;
    Stalls who;
};
void PrintTo(const ReAskCase& c, std::ostream* os) {
    *os << Name(c.who) << " range " << kSpans[c.span].range << " frame +" << c.offset;
}

std::vector<ReAskCase> ReAskCases() {
    std::vector<ReAskCase> cases;
    for (const Stalls who : {Stalls::Station, Stalls::Console})
        for (std::size_t s = 0; s < std::size(kSpans); ++s) {
            const std::uint16_t settle = kSpans[s].settle;
            for (const std::uint16_t offset :
                 {std::uint16_t(1), std::uint16_t(settle / 2), std::uint16_t(settle + 1),
                  std::uint16_t(settle + kSweepFrames / 2), std::uint16_t(settle + 70)})
                cases.push_back({s, offset, who});
        }
    return cases;
}

class StallWhileReAsked : public LateStation, public ::testing::WithParamInterface<ReAskCase> {};

TEST_P(StallWhileReAsked, OnlyThatRangeIsNotMeasuredAndTheUnitFails) {
    const RangeSpan& span = kSpans[GetParam().span];
    const sim::BenchConfig config = CoarseIn(span.range);
    Install(config);
    Staller staller{clock_, GetParam().who, GetParam().who == Stalls::Station ? 460u : 600u, {}};
    // Between a "not ready" answer and the next request: the station stops after
    // taking the answer, the console misses the request that follows it.
    std::optional<std::uint16_t> stalledAt;
    const auto due = [&] {
        const std::uint16_t asking = static_cast<std::uint16_t>(FramesRead() + 1);
        if (stalledAt || asking < span.first + GetParam().offset) return false;
        stalledAt = asking;
        return true;
    };
    Tap({.beforeWrite =
             [&](bool reAsk) {
                 if (GetParam().who == Stalls::Console && reAsk && due()) staller.Stall();
                 return staller.Heard();
             },
         .afterRead =
             [&](bool notReady) {
                 if (GetParam().who == Stalls::Station && notReady && due()) staller.Stall();
             },
         .wakesLateMs = 0});

    EXPECT_FALSE(Device());
    ASSERT_TRUE(stalledAt) << "no request was asked again";
    ASSERT_LE(*stalledAt, span.first + span.settle + kSweepFrames - 1) << "past the range";
    EXPECT_EQ(OwnValuesOrNotMeasured(config), std::vector<std::int32_t>{span.range});
    if (GetParam().who == Stalls::Station) {
        EXPECT_EQ(CountLines(kFramesLost), 1);
    } else {
        EXPECT_GE(CountLines(kNoReceiverAnswer), 1);
    }
    EXPECT_TRUE(Results().TestPeriod.has_value());
}

INSTANTIATE_TEST_SUITE_P(EachRange, StallWhileReAsked, ::testing::ValuesIn(ReAskCases()));

// Stops on a pattern that falls anywhere, also between a "not ready" answer and
// the next request, with the unit's frames running on.
struct PeriodicCase {
    StallPattern pattern;
    Stalls who;
};
void PrintTo(const PeriodicCase& c, std::ostream* os) {
    *os << Name(c.who) << " ";
    PrintTo(c.pattern, os);
}

class StallsAnywhere : public LateStation, public ::testing::WithParamInterface<PeriodicCase> {};

TEST_P(StallsAnywhere, AFailingUnitNeverPassesAndEveryValueIsItsOwn) {
    const auto [p, who] = GetParam();
    const sim::BenchConfig config = CoarseFailing12M();
    TTestResult quiet;
    ASSERT_NO_FATAL_FAILURE(QuietRun(config, false, quiet));

    Staller staller{clock_, who, p.stallMs, {}};
    // Wherever the line is touched: before a frame goes out and after an answer.
    std::uint32_t next = clock_.Ticks() + p.everyMs;
    const auto stallWhenDue = [&, p = p] {
        if (static_cast<std::int32_t>(clock_.Ticks() - next) < 0) return;
        staller.Stall();
        next = clock_.Ticks() + p.everyMs;
    };
    Tap({.beforeWrite =
             [&](bool) {
                 stallWhenDue();
                 return staller.Heard();
             },
         .afterRead = [&](bool) { stallWhenDue(); },
         .wakesLateMs = 0});
    EXPECT_FALSE(tester_->TestDevice("0044"));
    tester_->CloseLog();
    NotMeasuredIsLogged(OwnValuesOrNotMeasured(config, quiet));
}

std::vector<PeriodicCase> PeriodicCases() {
    std::vector<PeriodicCase> cases;
    for (const Stalls who : {Stalls::Station, Stalls::Console})
        for (const StallPattern p :
             {StallPattern{250, 1000}, StallPattern{300, 1500}, StallPattern{460, 3000},
              StallPattern{600, 4000}, StallPattern{300, 5000}, StallPattern{1000, 6000},
              StallPattern{1500, 8000}, StallPattern{600, 10000}})
            cases.push_back({p, who});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Patterns, StallsAnywhere, ::testing::ValuesIn(PeriodicCases()));

// --- Bytes the console did not send for the command ---

struct NoiseCase {
    const char* name;
    sim::LineNoise noise;
};
void PrintTo(const NoiseCase& c, std::ostream* os) {
    *os << c.name << " seed " << c.noise.seed;
}

class NoisyLine : public LateStation,
                  public ::testing::WithParamInterface<std::tuple<NoiseCase, bool>> {};

TEST_P(NoisyLine, EveryValueFiledIsTheUnitsOwnOrNotMeasured) {
    const auto [c, failing] = GetParam();
    sim::BenchConfig config = failing ? CoarseFailing12M() : GoodUnit();
    config.unit.drift[sim::Range5K] = 0.6;
    TTestResult quiet;
    ASSERT_NO_FATAL_FAILURE(QuietRun(config, !failing, quiet));

    Start(config, {}, c.noise);
    const bool passed = tester_->TestDevice("0045");
    tester_->CloseLog();
    const std::vector<std::int32_t> notMeasured = OwnValuesOrNotMeasured(config, quiet);
    NotMeasuredIsLogged(notMeasured);
    if (failing) {
        EXPECT_FALSE(passed);
    } else {
        EXPECT_EQ(passed, notMeasured.empty());
    }
    // Packets and their period are the unit's too, or missing.
    const TTestResult r = Results();
    if (r.TestPeriod) {
        EXPECT_TRUE(*r.TestPeriod == 64 || *r.TestPeriod == 65) << *r.TestPeriod;
    }
    if (r.ZeroTest) {
        EXPECT_EQ(*r.ZeroTest, 32);
    }
    if (r.BatteryOk) {
        EXPECT_EQ(*r.BatteryOk, 1);
    }
}

std::vector<NoiseCase> NoiseCases() {
    std::vector<NoiseCase> cases;
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        cases.push_back({"RepeatsLate", {seed, 0.05, 13, 20, 0}});
        cases.push_back({"Strays", {seed, 0, 13, 20, 0.5}});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Lines, NoisyLine,
                         ::testing::Combine(::testing::ValuesIn(NoiseCases()), ::testing::Bool()));

}  // namespace
