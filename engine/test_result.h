#pragma once

#include <cstdint>

#include "calibration/reference_resistors.h"

namespace engine {

// One test's measured values and verdict, or one set of low or high limits.
struct TTestResult {
    std::int32_t BatteryOk = 0;  // 1: the battery is good
    std::int32_t ZeroTest = 0;
    std::int32_t OneTest = 0;
    double Drift12M = 0;      // per cent per second
    double QuantStep12M = 0;  // per cent
    double Drift250K = 0;
    double QuantStep250K = 0;
    double Drift5K = 0;
    double QuantStep5K = 0;
    bool UnitOk = false;
    std::uint8_t ErrorsBreak = 0;  // 0 not broken off, 1 interference, 2 lost contact
    bool SelfTest = false;
    std::int32_t TestPeriod = 0;  // seconds between two test packets

    friend bool operator==(const TTestResult&, const TTestResult&) = default;
};

// A range's two fields in a result.
struct RangeFields {
    std::int32_t range;  // as the tester link numbers it
    double TTestResult::*step;
    double TTestResult::*drift;
};

// Every range, in the order the window and the protocol show them.
inline constexpr RangeFields kRangeFields[] = {
    {calibration::kRange12M, &TTestResult::QuantStep12M, &TTestResult::Drift12M},
    {calibration::kRange250K, &TTestResult::QuantStep250K, &TTestResult::Drift250K},
    {calibration::kRange5K, &TTestResult::QuantStep5K, &TTestResult::Drift5K},
};

// The fields of one of the three ranges.
const RangeFields& FieldsOfRange(std::int32_t range);

// What a field holds until the run measures it: above every high limit.
constexpr std::int32_t kNotMeasured = 2147483647;
constexpr double kNotMeasuredReal = 2147483647.0;

// Every measured field not measured, no verdict, not broken off; the kind of test
// is kept, since the caller sets it before the run.
void InitTestResult(TTestResult& result);

// The limits of a test from the reference quantisation step, the width of the
// step window and the width of the drift window. Only the judged fields change.
bool GetTestNorms(const double& referenceStep, const double& stepWindow, const double& driftWindow,
                  TTestResult& low, TTestResult& high);

// The verdict: every judged value within its own two limits, both inclusive. A
// real that is not a number fails.
bool WithinLimits(const TTestResult& result, const TTestResult& low, const TTestResult& high);

}  // namespace engine
