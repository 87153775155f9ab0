#pragma once

#include <cstdint>
#include <optional>

#include "calibration/reference_resistors.h"

namespace engine {

// A judged value, or its limit; empty while the run has not measured it, so
// that no limit can ever let it pass.
using IntValue = std::optional<std::int32_t>;
using RealValue = std::optional<double>;

// One test's measured values and verdict, or one set of low or high limits.
struct TTestResult {
    IntValue BatteryOk;  // 1: the battery is good
    IntValue ZeroTest;
    IntValue OneTest;
    RealValue Drift12M;      // per cent per second
    RealValue QuantStep12M;  // per cent
    RealValue Drift250K;
    RealValue QuantStep250K;
    RealValue Drift5K;
    RealValue QuantStep5K;
    bool UnitOk = false;
    std::uint8_t ErrorsBreak = 0;  // 0 not broken off, 1 interference, 2 lost contact
    bool SelfTest = false;
    IntValue TestPeriod;  // seconds between two test packets

    friend bool operator==(const TTestResult&, const TTestResult&) = default;
};

// A range's two fields in a result.
struct RangeFields {
    std::int32_t range;  // as the tester link numbers it
    RealValue TTestResult::*step;
    RealValue TTestResult::*drift;
};

// Every range, in the order the window and the protocol show them.
inline constexpr RangeFields kRangeFields[] = {
    {calibration::kRange12M, &TTestResult::QuantStep12M, &TTestResult::Drift12M},
    {calibration::kRange250K, &TTestResult::QuantStep250K, &TTestResult::Drift250K},
    {calibration::kRange5K, &TTestResult::QuantStep5K, &TTestResult::Drift5K},
};

// The fields of one of the three ranges.
const RangeFields& FieldsOfRange(std::int32_t range);

// The number that files and texts give a value the run has not measured.
constexpr std::int32_t kNotMeasured = 2147483647;
constexpr double kNotMeasuredReal = 2147483647.0;

// A value as a number for files and texts: one not measured as the number above.
std::int32_t WrittenValue(const IntValue& value);
double WrittenValue(const RealValue& value);

// Every measured field not measured, no verdict, not broken off; the kind of test
// is kept, since the caller sets it before the run.
void InitTestResult(TTestResult& result);

// The limits of a test from the reference quantisation step, the width of the
// step window and the width of the drift window. Only the judged fields change.
bool GetTestNorms(const double& referenceStep, const double& stepWindow, const double& driftWindow,
                  TTestResult& low, TTestResult& high);

// One value within its two limits, both inclusive. A value not measured, or a
// real that is not a number, fails whatever the limits.
template <class T>
bool Within(const std::optional<T>& value, const std::optional<T>& low,
            const std::optional<T>& high) {
    return value && low && high && *low <= *value && *value <= *high;
}

// The verdict: every judged value within its own two limits.
bool WithinLimits(const TTestResult& result, const TTestResult& low, const TTestResult& high);

}  // namespace engine
