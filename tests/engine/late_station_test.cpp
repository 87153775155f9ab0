// A station that falls behind its frames, and a console that answers every
// command twice: a unit passes only on values it produced.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

class LateStation : public enginetest::EngineTest {
  protected:
    void Start(const sim::BenchConfig& config, sim::LineTiming timing = {}) {
        Install(config);
        OpenPortsWith(sim::PortOpenerFor(*console_, clock_, 2, timing));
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
    // What the unit's own values are: a quiet run of the same unit.
    Start(config);
    ASSERT_EQ(Device(), !failing);
    const TTestResult quiet = Results();
    ASSERT_TRUE(OwnValuesOrNotMeasured(config, quiet).empty());
    events_.clear();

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

// A line whose reader wakes late from every wait, as a loaded station does: what
// arrived is noticed only some milliseconds after it came.
class SluggishLine final : public platform::ByteChannel {
  public:
    SluggishLine(std::unique_ptr<platform::ByteChannel> line, platform::VirtualClock& clock,
                 std::uint32_t lateMs)
        : line_(std::move(line)), clock_(clock), lateMs_(lateMs) {}
    std::size_t Write(const std::uint8_t* data, std::size_t size) override {
        return line_->Write(data, size);
    }
    std::size_t InputCount() override { return line_->InputCount(); }
    std::size_t Read(std::uint8_t* data, std::size_t size) override {
        return line_->Read(data, size);
    }
    void WaitInput(std::uint32_t deadline) override {
        line_->WaitInput(deadline);
        clock_.Advance(lateMs_);
    }
    bool Purge(unsigned flags) override { return line_->Purge(flags); }

  private:
    std::unique_ptr<platform::ByteChannel> line_;
    platform::VirtualClock& clock_;
    std::uint32_t lateMs_;
};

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
    if (const std::uint32_t late = GetParam().wakesLateMs) {
        OpenPortsWith(
            [this, late, opener = sim::PortOpenerFor(*console_, clock_, 2, GetParam().timing)](
                int port) -> std::unique_ptr<platform::ByteChannel> {
                auto line = opener(port);
                if (!line) return nullptr;
                return std::make_unique<SluggishLine>(std::move(line), clock_, late);
            });
        MakeTester();
        ASSERT_TRUE(result_);
    }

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

}  // namespace
