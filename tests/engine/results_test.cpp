// The result record, its limits and verdict, and the engine's pure arithmetic:
// range values, step and drift rounding, frame decoding and log lines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/test_log.h"
#include "engine/test_result.h"
#include "engine/tester.h"
#include "platform/clock.h"
#include "platform/regional.h"

namespace {

using engine::TTestResult;

// The integer that WrittenValue gives for an empty integer field. The tests below also store it as
// an ordinary measured value, to show that only an empty optional counts as not measured.
constexpr std::int32_t kNotMeasured = 2147483647;
// 2147483647.0 as a double.
constexpr std::uint64_t kNotMeasuredBits = 0x41DFFFFFFFC00000;

// Every field something other than what the operations under test write.
TTestResult Scribbled() {
    TTestResult r;
    r.BatteryOk = 7;
    r.ZeroTest = -3;
    r.OneTest = 99;
    r.Drift12M = -8.5;
    r.QuantStep12M = 0.75;
    r.Drift250K = 1e9;
    r.QuantStep250K = -0.25;
    r.Drift5K = 3.125;
    r.QuantStep5K = 12.0;
    // UnitOk, ErrorsBreak and SelfTest start away from false, 0 and the kind of test. This lets
    // each test see which of them an operation resets and which it leaves alone.
    r.UnitOk = true;
    r.ErrorsBreak = 2;
    r.SelfTest = true;
    r.TestPeriod = 64;
    return r;
}

// --- InitTestResult ---

TEST(InitTestResult, ClearsEveryMeasuredValueAndKeepsTheKindOfTest) {
    // Both kinds of test are run because InitTestResult must keep SelfTest as it finds it while
    // clearing everything else.
    for (const bool selfTest : {true, false}) {
        SCOPED_TRACE(selfTest ? "self-test" : "device test");
        TTestResult r = Scribbled();
        r.SelfTest = selfTest;
        engine::InitTestResult(r);

        // All four integer fields become empty optionals, and WrittenValue turns each empty one
        // into kNotMeasured.
        for (const engine::IntValue* v : {&r.BatteryOk, &r.ZeroTest, &r.OneTest, &r.TestPeriod}) {
            EXPECT_EQ(*v, std::nullopt);
            EXPECT_EQ(engine::WrittenValue(*v), kNotMeasured);
        }
        for (const engine::RangeFields& f : engine::kRangeFields) {
            EXPECT_EQ(r.*f.step, std::nullopt) << f.range;
            EXPECT_EQ(r.*f.drift, std::nullopt) << f.range;
            // The reals are compared bit for bit, not with a tolerance, so the written marker must
            // be exactly the double with that bit pattern.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(engine::WrittenValue(r.*f.step)),
                      kNotMeasuredBits)
                << f.range;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(engine::WrittenValue(r.*f.drift)),
                      kNotMeasuredBits)
                << f.range;
        }
        // Besides the measured values, InitTestResult also sets UnitOk to false and ErrorsBreak to
        // 0.
        EXPECT_FALSE(r.UnitOk);
        EXPECT_EQ(r.ErrorsBreak, 0);
        EXPECT_EQ(r.SelfTest, selfTest);
    }
}

// --- The range table ---

// The table every other test walks: each range once, with its own two fields.
TEST(RangeFields, EachRangeWithItsOwnStepAndDriftIn12M250K5KOrder) {
    // The range numbers run 2, 1, 0 for 12M, 250K and 5K, so position i in the table holds range 2
    // - i.
    const struct {
        std::int32_t range;
        engine::RealValue TTestResult::*step;
        engine::RealValue TTestResult::*drift;
    } expected[] = {
        {2, &TTestResult::QuantStep12M, &TTestResult::Drift12M},
        {1, &TTestResult::QuantStep250K, &TTestResult::Drift250K},
        {0, &TTestResult::QuantStep5K, &TTestResult::Drift5K},
    };
    ASSERT_EQ(std::size(engine::kRangeFields), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].range);
        const engine::RangeFields& f = engine::kRangeFields[i];
        EXPECT_EQ(f.range, expected[i].range);
        // Member pointers have no stream output, so they are compared inside EXPECT_TRUE rather
        // than with EXPECT_EQ.
        EXPECT_TRUE(f.step == expected[i].step);
        EXPECT_TRUE(f.drift == expected[i].drift);
        // FieldsOfRange must return the table's own entry, checked by address, not an equal copy.
        EXPECT_EQ(&engine::FieldsOfRange(expected[i].range), &f);
    }
}

// --- GetTestNorms ---

struct NormsCase {
    const char* name;
    // The inputs are the reference step and the two window widths. The expected limits are the
    // step plus or minus half the step window and zero plus or minus half the drift window: 0.2
    // and 0.12 give 0.14 to 0.26, and 3.2 gives -1.6 to 1.6.
    double step, stepWindow, driftWindow;
    double lowStep, highStep, lowDrift, highDrift;
};

// A zero window puts low and high on one value: the reference step itself, or a drift of exactly
// zero.
const NormsCase kNormsCases[] = {
    {"station defaults", 0.2, 0.12, 3.2, 0.14, 0.26, -1.6, 1.6},
    {"no drift window", 0.2, 0.12, 0.0, 0.14, 0.26, 0.0, 0.0},
    {"no step window", 0.2, 0.0, 3.2, 0.2, 0.2, -1.6, 1.6},
    {"another reference step", 0.5, 0.2, 1.0, 0.4, 0.6, -0.5, 0.5},
};

TEST(GetTestNorms, FillsBothLimitRecordsAndKeepsWhatIsNotALimit) {
    for (const NormsCase& c : kNormsCases) {
        SCOPED_TRACE(c.name);
        TTestResult low = Scribbled();
        TTestResult high = Scribbled();
        // high starts with non-limit fields that differ from low's, so a GetTestNorms that copied
        // one record into the other would show.
        high.UnitOk = false;
        high.ErrorsBreak = 1;
        high.SelfTest = false;
        // GetTestNorms returns true in every case here, zero windows included.
        EXPECT_TRUE(engine::GetTestNorms(c.step, c.stepWindow, c.driftWindow, low, high));

        // The integer limits stay the same whatever the inputs: battery 1, zero and one counts 20
        // to 32, and test period 64 to 65.
        EXPECT_EQ(low.BatteryOk, 1);
        EXPECT_EQ(high.BatteryOk, 1);
        EXPECT_EQ(low.ZeroTest, 20);
        EXPECT_EQ(high.ZeroTest, 32);
        EXPECT_EQ(low.OneTest, 20);
        EXPECT_EQ(high.OneTest, 32);
        EXPECT_EQ(low.TestPeriod, 64);
        EXPECT_EQ(high.TestPeriod, 65);
        // All three ranges get the same step and drift limits.
        for (const engine::RangeFields& f : engine::kRangeFields) {
            SCOPED_TRACE(f.range);
            EXPECT_DOUBLE_EQ((low.*f.step).value(), c.lowStep);
            EXPECT_DOUBLE_EQ((high.*f.step).value(), c.highStep);
            EXPECT_DOUBLE_EQ((low.*f.drift).value(), c.lowDrift);
            EXPECT_DOUBLE_EQ((high.*f.drift).value(), c.highDrift);
        }

        // UnitOk, ErrorsBreak and SelfTest are not limits, so each record keeps what it had before
        // the call.
        EXPECT_TRUE(low.UnitOk);
        EXPECT_EQ(low.ErrorsBreak, 2);
        EXPECT_TRUE(low.SelfTest);
        EXPECT_FALSE(high.UnitOk);
        EXPECT_EQ(high.ErrorsBreak, 1);
        EXPECT_FALSE(high.SelfTest);
    }
}

TEST(GetTestNorms, HighLimitsAreWrittenLast) {
    // With one record passed as both low and high, whatever is written last survives. Ending equal
    // to a separately computed high shows that high's limits overwrite low's.
    TTestResult both = Scribbled();
    engine::GetTestNorms(0.2, 0.12, 3.2, both, both);
    TTestResult low, high;
    engine::GetTestNorms(0.2, 0.12, 3.2, low, high);
    // both kept its Scribbled non-limit fields, so those are copied into high before the
    // whole-record comparison.
    high.UnitOk = both.UnitOk;
    high.ErrorsBreak = both.ErrorsBreak;
    high.SelfTest = both.SelfTest;
    EXPECT_EQ(both, high);
}

TEST(GetTestNorms, ZeroWindowsPassExactlyZeroDriftAndTheReferenceStep) {
    TTestResult low, high;
    engine::GetTestNorms(0.2, 0.0, 0.0, low, high);
    // Starting from low and setting every step to 0.2 and every drift to 0 gives a result that
    // sits on both limits at once.
    TTestResult r = low;
    for (const engine::RangeFields& f : engine::kRangeFields) {
        r.*f.drift = 0.0;
        r.*f.step = 0.2;
    }
    // 25 lies inside the fixed 20 to 32 window for the zero and one counts.
    r.ZeroTest = r.OneTest = 25;
    EXPECT_TRUE(engine::WithinLimits(r, low, high));
    // Even 1e-9 of drift fails, because low and high drift are both 0.
    r.Drift250K = 1e-9;
    EXPECT_FALSE(engine::WithinLimits(r, low, high));
}

// --- WithinLimits ---

// Limits that differ from field to field, so that a value judged against the
// wrong field's limits shows.
class WithinLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each field gets its own window, for example step 0.10 to 0.15 for 12M and 0.30 to 0.35
        // for 5K. A step judged against another range's window would therefore fail.
        low_ = {.BatteryOk = 1,
                .ZeroTest = 20,
                .OneTest = 22,
                .Drift12M = -1.0,
                .QuantStep12M = 0.10,
                .Drift250K = -2.0,
                .QuantStep250K = 0.20,
                .Drift5K = -3.0,
                .QuantStep5K = 0.30,
                .TestPeriod = 64};
        high_ = {.BatteryOk = 1,
                 .ZeroTest = 30,
                 .OneTest = 32,
                 .Drift12M = -0.5,
                 .QuantStep12M = 0.15,
                 .Drift250K = 2.5,
                 .QuantStep250K = 0.25,
                 .Drift5K = 3.5,
                 .QuantStep5K = 0.35,
                 .TestPeriod = 65};
        // good_ lies inside every window, so changing any single field decides the verdict alone.
        good_ = {.BatteryOk = 1,
                 .ZeroTest = 25,
                 .OneTest = 27,
                 .Drift12M = -0.75,
                 .QuantStep12M = 0.125,
                 .Drift250K = 0.25,
                 .QuantStep250K = 0.225,
                 .Drift5K = 0.25,
                 .QuantStep5K = 0.325,
                 .TestPeriod = 64};
    }
    TTestResult low_, high_, good_;
};

struct IntField {
    const char* name;
    engine::IntValue TTestResult::*field;
};
// The integer fields, each named for the failure message.
const IntField kIntFields[] = {
    {"BatteryOk", &TTestResult::BatteryOk},
    {"ZeroTest", &TTestResult::ZeroTest},
    {"OneTest", &TTestResult::OneTest},
    {"TestPeriod", &TTestResult::TestPeriod},
};

// The six real fields, each named for the trace.
std::vector<std::pair<std::string, engine::RealValue TTestResult::*>> RealFields() {
    // For each range in kRangeFields order, the step is added and then the drift, six pairs in
    // all.
    std::vector<std::pair<std::string, engine::RealValue TTestResult::*>> fields;
    for (const engine::RangeFields& f : engine::kRangeFields) {
        fields.emplace_back("step of range " + std::to_string(f.range), f.step);
        fields.emplace_back("drift of range " + std::to_string(f.range), f.drift);
    }
    return fields;
}

TEST_F(WithinLimitsTest, ResultWithinEveryLimitPassesWhateverItsOtherFields) {
    EXPECT_TRUE(engine::WithinLimits(good_, low_, high_));
    // The fields that are not measurements are changed to show that WithinLimits ignores them.
    good_.UnitOk = false;
    good_.ErrorsBreak = 2;
    good_.SelfTest = true;
    EXPECT_TRUE(engine::WithinLimits(good_, low_, high_));
}

TEST_F(WithinLimitsTest, EachIntegerAloneOutsideItsOwnLimitsFails) {
    for (const IntField& f : kIntFields) {
        // Both bounds are inclusive: lo and hi pass, and one past either fails.
        const std::int32_t lo = (low_.*f.field).value();
        const std::int32_t hi = (high_.*f.field).value();
        // kNotMeasured and the lowest int32 fail as ordinary values outside these windows. An
        // empty optional fails because it is not measured.
        const struct {
            engine::IntValue value;
            bool passes;
        } cases[] = {{lo - 1, false},
                     {lo, true},
                     {hi, true},
                     {hi + 1, false},
                     {kNotMeasured, false},
                     {-kNotMeasured - 1, false},
                     {std::nullopt, false}};
        for (const auto& c : cases) {
            TTestResult r = good_;
            r.*f.field = c.value;
            EXPECT_EQ(engine::WithinLimits(r, low_, high_), c.passes)
                << f.name << " = " << testing::PrintToString(c.value);
        }
    }
}

TEST_F(WithinLimitsTest, EachRealAloneOutsideItsOwnLimitsFails) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const auto& [name, field] : RealFields()) {
        // For reals, the value just past each bound is the next representable double, which shows
        // the bounds are inclusive to the last bit.
        const double lo = (low_.*field).value();
        const double hi = (high_.*field).value();
        // NaN of either sign fails, as does negative infinity. 2147483647.0 fails here only
        // because it lies outside the windows.
        const struct {
            engine::RealValue value;
            bool passes;
        } cases[] = {
            {std::nextafter(lo, -kInf), false},
            {lo, true},
            {hi, true},
            {std::nextafter(hi, kInf), false},
            {2147483647.0, false},
            {std::numeric_limits<double>::quiet_NaN(), false},
            {-std::numeric_limits<double>::quiet_NaN(), false},
            {-kInf, false},
            {std::nullopt, false},
        };
        for (const auto& c : cases) {
            TTestResult r = good_;
            r.*field = c.value;
            EXPECT_EQ(engine::WithinLimits(r, low_, high_), c.passes)
                << name << " = " << testing::PrintToString(c.value);
        }
    }
}

// Within the station's built-in limits, some values on an edge.
TTestResult StationGood() {
    // These values match the limits that GetTestNorms(0.2, 0.12, 3.2) gives: zero and one counts
    // at the top value 32, 250K drift at -1.6, 5K drift at 1.6, and every step at 0.2.
    return {.BatteryOk = 1,
            .ZeroTest = 32,
            .OneTest = 32,
            .Drift12M = 0.0,
            .QuantStep12M = 0.2,
            .Drift250K = -1.6,
            .QuantStep250K = 0.2,
            .Drift5K = 1.6,
            .QuantStep5K = 0.2,
            .TestPeriod = 64};
}

TEST(WithinLimits, StationLimitsOnThePacketValues) {
    TTestResult low, high;
    engine::GetTestNorms(0.2, 0.12, 3.2, low, high);
    const TTestResult good = StationGood();
    struct Case {
        const char* name;
        engine::IntValue TTestResult::*field;
        engine::IntValue value;
        bool passes;
    };
    // The cases straddle each fixed integer window: period 64 to 65, zero and one counts 20 to 32,
    // and battery exactly 1.
    const Case cases[] = {
        {"period 63", &TTestResult::TestPeriod, 63, false},
        {"period 64", &TTestResult::TestPeriod, 64, true},
        {"period 65", &TTestResult::TestPeriod, 65, true},
        {"period 66", &TTestResult::TestPeriod, 66, false},
        {"period not measured", &TTestResult::TestPeriod, std::nullopt, false},
        {"zeros 19", &TTestResult::ZeroTest, 19, false},
        {"zeros 20", &TTestResult::ZeroTest, 20, true},
        {"zeros 32", &TTestResult::ZeroTest, 32, true},
        {"zeros 33", &TTestResult::ZeroTest, 33, false},
        {"ones 20", &TTestResult::OneTest, 20, true},
        {"ones 32", &TTestResult::OneTest, 32, true},
        {"ones 33", &TTestResult::OneTest, 33, false},
        {"battery low", &TTestResult::BatteryOk, 0, false},
        {"battery not measured", &TTestResult::BatteryOk, std::nullopt, false},
    };
    for (const Case& c : cases) {
        TTestResult r = good;
        r.*c.field = c.value;
        EXPECT_EQ(engine::WithinLimits(r, low, high), c.passes) << c.name;
    }
}

TEST(WithinLimits, ValueNotMeasuredFailsWhateverTheLimits) {
    // Windows so wide that every value measured passes, as an administrator may
    // set them.
    TTestResult low, high;
    // Windows of 1e10 give limits of 0.2 plus or minus 5e9 for the step and plus or minus 5e9 for
    // the drift.
    engine::GetTestNorms(0.2, 1e10, 1e10, low, high);
    TTestResult measured = StationGood();
    // Among these, plus and minus 2147483647.0 show that a measured real equal to the written
    // marker still passes.
    measured.Drift12M = 1e6;
    measured.QuantStep12M = -3.0;
    measured.Drift250K = -2147483647.0;
    measured.QuantStep250K = 2147483647.0;
    // This is asserted first, so any failure below can come only from the emptied field.
    ASSERT_TRUE(engine::WithinLimits(measured, low, high));
    for (const IntField& f : kIntFields) {
        TTestResult r = measured;
        r.*f.field = std::nullopt;
        EXPECT_FALSE(engine::WithinLimits(r, low, high)) << f.name;
    }
    for (const auto& [name, field] : RealFields()) {
        TTestResult r = measured;
        r.*field = std::nullopt;
        EXPECT_FALSE(engine::WithinLimits(r, low, high)) << name;
    }
}

TEST(WithinLimits, FreshlyClearedResultFails) {
    TTestResult low, high, r;
    engine::GetTestNorms(0.2, 0.12, 3.2, low, high);
    // InitTestResult empties every field, and one empty field is enough to fail.
    engine::InitTestResult(r);
    EXPECT_FALSE(engine::WithinLimits(r, low, high));
}

// --- Range values ---

struct RangeCase {
    const char* name;
    // The span and the up and down sweep sums go in; BBA, BB and A4 come out.
    double span, sumUp, sumDown;
    double bba, bb, a4;
};

TEST(ComputeRangeValues, StepAndDriftFromTheSweepSums) {
    // BBA is up minus down, BB is the span over BBA, and A4 is (up + down) times 2 BB over 10. For
    // the first case: 250 - (-150) = 400, 80 / 400 = 0.2, and 100 × 0.4 / 10 = 4.
    const RangeCase cases[] = {
        {"up 250, down -150", 80, 250, -150, 400, 0.2, 4},
        {"sweeps the other way", 80, -150, 250, -400, -0.2, -4},
        {"no drift", 80, 200, -200, 400, 0.2, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        engine::RangeValues v;
        // ComputeRangeValues returns true whenever the two sums differ.
        ASSERT_TRUE(engine::ComputeRangeValues(c.span, c.sumUp, c.sumDown, v));
        EXPECT_EQ(v.BBA, c.bba);
        EXPECT_EQ(v.BB, c.bb);
        EXPECT_EQ(v.A4, c.a4);
    }
}

TEST(ComputeRangeValues, EqualSumsGiveNothing) {
    for (const double sum : {100.0, 0.0, -40.0}) {
        engine::RangeValues v;
        // Equal sums would make BBA zero and leave nothing to divide by, so the call returns false
        // and BBA reads 0.
        EXPECT_FALSE(engine::ComputeRangeValues(80, sum, sum, v)) << sum;
        EXPECT_EQ(v.BBA, 0) << sum;
    }
}

TEST(ComputeRangeValues, DriftKeepsTheProductInExtendedPrecision) {
    // 240 and -156 are picked so that the long double and double evaluations of the drift formula
    // round to different doubles.
    const double span = 80, up = 240, down = -156;
    // BB is divided in long double and then rounded to double, the same way ComputeRangeValues
    // must do it to match exactly.
    const double bb = static_cast<double>(static_cast<long double>(span) / (up - down));
    const double extended = static_cast<double>((static_cast<long double>(up) + down) *
                                                (static_cast<long double>(bb) * 2) / 10);
    const double doubleOnly = (up + down) * (bb * 2) / 10;
    // Only a case where the two differ tells them apart.
    ASSERT_NE(extended, doubleOnly);

    engine::RangeValues v;
    ASSERT_TRUE(engine::ComputeRangeValues(span, up, down, v));
    EXPECT_EQ(v.BB, bb);
    // The comparison is exact, with no tolerance, so only the extended-precision evaluation
    // passes.
    EXPECT_EQ(v.A4, extended);
}

TEST(StepAndDriftValues, RoundToThreeDecimalsHalvesToEven) {
    // Ties go to the even last digit. 0.0625 and 0.3125 are exact in binary and round down to
    // 0.062 and 0.312, while 0.1875 rounds up to 0.188. StepValue turns any negative input into 0,
    // but DriftValue keeps the sign, so -0.0006 drifts to -0.001.
    const struct {
        double in, step, drift;
    } cases[] = {
        {0.0625, 0.062, 0.062}, {0.1875, 0.188, 0.188}, {0.3125, 0.312, 0.312},
        {0.2, 0.2, 0.2},        {-0.0625, 0.0, -0.062}, {-0.1875, 0.0, -0.188},
        {-0.0006, 0.0, -0.001}, {-0.0004, 0.0, 0.0},    {0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::StepValue(c.in), c.step) << c.in;
        EXPECT_EQ(engine::DriftValue(c.in), c.drift) << c.in;
    }
}

TEST(StepAndDriftValues, NegativeStepIsAPlainZero) {
    for (const double bb : {-0.0006, -0.0625, -5.0}) {
        const double step = engine::StepValue(bb);
        EXPECT_EQ(step, 0.0) << bb;
        // EXPECT_EQ counts -0.0 as equal to 0.0, so signbit is what shows the zero carries no
        // sign.
        EXPECT_FALSE(std::signbit(step)) << bb;
    }
}

// --- Receiver frames ---

TEST(DecodeReceiverByte, SplitsTheByteIntoItsFields) {
    // In these cases, bit 0 gives L1, bit 1 gives both L2 and L5, and bits 2 to 6 give the reading
    // as 15 minus their value. For example, 0x04 holds 1 and reads 14, and 0x7C holds 31 and reads
    // -16.
    const struct {
        std::uint8_t d;
        std::int32_t L1, L2, L4, L5;
    } cases[] = {
        {0x00, 0, 0, 15, 0},   // no change reads as the top of the scale
        {0x7C, 0, 0, -16, 0},  // all five reading bits
        {0x03, 1, 1, 15, 1},   // contact bit and test bit
        {0x3C, 0, 0, 0, 0},   {0x01, 1, 0, 15, 0}, {0x02, 0, 1, 15, 1},
        {0x40, 0, 0, -1, 0},  {0x04, 0, 0, 14, 0}, {0x7F, 1, 1, -16, 1},
    };
    for (const auto& c : cases) {
        const engine::ReceiverFrame f = engine::DecodeReceiverByte(c.d);
        EXPECT_EQ(f.L1, c.L1) << int{c.d};
        EXPECT_EQ(f.L2, c.L2) << int{c.d};
        // Every byte below 0x80 decodes with L3 = 0.
        EXPECT_EQ(f.L3, 0) << int{c.d};
        EXPECT_EQ(f.L4, c.L4) << int{c.d};
        EXPECT_EQ(f.L5, c.L5) << int{c.d};
    }
}

TEST(DecodeReceiverByte, BitSevenMarksNoFrame) {
    // A byte with bit 7 set decodes with L3 = 1, whatever its other bits are.
    for (const std::uint8_t d : {0x80, 0x83, 0xBC, 0xFF})
        EXPECT_EQ(engine::DecodeReceiverByte(d).L3, 1) << int{d};
}

TEST(FrameLogLine, ShowsByteFlagsTestBitAndReading) {
    // Each line shows the byte as two uppercase hex digits, the reception and interference flags
    // as passed, the test bit and the decoded reading. For example, 0x0F has bit 1 set and holds 3
    // in bits 2 to 6, so it shows test 1 and reading 12.
    const struct {
        std::uint8_t d;
        bool reception, interference;
        const char* line;
    } cases[] = {
        {0x3C, true, false, "Данные приёмника :3C Приём:1 Помеха:0 Тест :0 Дельта R:0"},
        {0x00, false, false, "Данные приёмника :00 Приём:0 Помеха:0 Тест :0 Дельта R:15"},
        {0x0F, true, true, "Данные приёмника :0F Приём:1 Помеха:1 Тест :1 Дельта R:12"},
        {0x5A, false, true, "Данные приёмника :5A Приём:0 Помеха:1 Тест :1 Дельта R:-7"},
        {0x7C, true, false, "Данные приёмника :7C Приём:1 Помеха:0 Тест :0 Дельта R:-16"},
    };
    for (const auto& c : cases) {
        // Reception and interference come in apart from the byte, so the line shows them as given
        // whatever the byte holds.
        EXPECT_EQ(
            engine::FrameLogLine(c.d, c.reception, c.interference, engine::DecodeReceiverByte(c.d)),
            c.line);
    }
}

// --- Log time stamps ---

TEST(LogTimeStamp, TwoDigitFieldsRegionalSeparatorAndThreeDigitMilliseconds) {
    // Hours, minutes and seconds are zero-padded to two digits and joined by the regional time
    // separator. Milliseconds always follow a point and are padded to three digits, so 7 ms
    // becomes .007.
    platform::RegionalSettings rs = platform::RegionalSettings::Russian();
    const struct {
        platform::LocalDateTime time;
        char separator;
        const char* stamp;
    } cases[] = {
        {{2026, 12, 17, 9, 5, 3, 7}, ':', "09:05:03.007"},
        {{2026, 12, 17, 9, 5, 3, 7}, '.', "09.05.03.007"},
        {{2026, 12, 17, 14, 5, 9, 37}, ':', "14:05:09.037"},
        {{2026, 12, 17, 0, 0, 0, 0}, ':', "00:00:00.000"},
        {{2026, 12, 17, 23, 59, 59, 999}, '-', "23-59-59.999"},
        {{2026, 12, 17, 10, 30, 0, 120}, ':', "10:30:00.120"},
    };
    for (const auto& c : cases) {
        // Only the separator changes between cases, and the date parts of each time never reach
        // the stamp.
        rs.timeSeparator = c.separator;
        EXPECT_EQ(engine::LogTimeStamp(c.time, rs), c.stamp);
    }
}

}  // namespace
