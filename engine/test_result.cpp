/*
 * Builds and judges test results. Limits come from one reference step and two window widths.
 * FillJudged writes the same low or high value into every judged field through the member pointers
 * of kRangeFields. A result then passes only if each judged field lies within its pair of limits;
 * UnitOk, ErrorsBreak and SelfTest are never compared.
 */
#include "engine/test_result.h"

#include <stdexcept>
#include <string>

namespace engine {

// Linear search of the three ranges; a number none of them carries raises std::invalid_argument
// rather than returning a default.
const RangeFields& FieldsOfRange(std::int32_t range) {
    for (const RangeFields& r : kRangeFields)
        if (r.range == range) return r;
    throw std::invalid_argument("no range " + std::to_string(range));
}

namespace {

// Every judged field: the battery, the two counts, each range's drift and step,
// and the period.
void FillJudged(TTestResult& r, IntValue battery, IntValue bits, RealValue drift, RealValue step,
                IntValue period) {
    r.BatteryOk = battery;
    r.ZeroTest = bits;
    r.OneTest = bits;
    for (const RangeFields& f : kRangeFields) {
        r.*f.drift = drift;
        r.*f.step = step;
    }
    r.TestPeriod = period;
}

}  // namespace

std::int32_t WrittenValue(const IntValue& value) {
    return value.value_or(kNotMeasured);
}

double WrittenValue(const RealValue& value) {
    return value.value_or(kNotMeasuredReal);
}

void InitTestResult(TTestResult& result) {
    FillJudged(result, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    result.UnitOk = false;
    result.ErrorsBreak = 0;
}

bool GetTestNorms(const double& referenceStep, const double& stepWindow, const double& driftWindow,
                  TTestResult& low, TTestResult& high) {
    // Each limit worked out in extended precision and stored as a double.
    const long double step = referenceStep;
    const long double halfStep = stepWindow / 2.0L;
    const long double halfDrift = driftWindow / 2.0L;
    // With the built-in settings 0.2, 0.12 and 3.2, steps are limited to 0.14..0.26 and drifts to
    // -1.6..1.6, both bit counts to 20..32 and the period to 64..65 seconds.
    FillJudged(low, 1, 20, static_cast<double>(-halfDrift), static_cast<double>(step - halfStep),
               64);
    FillJudged(high, 1, 32, static_cast<double>(halfDrift), static_cast<double>(step + halfStep),
               65);
    return true;
}

bool WithinLimits(const TTestResult& r, const TTestResult& low, const TTestResult& high) {
    bool ok = true;
    ok &= Within(r.BatteryOk, low.BatteryOk, high.BatteryOk);
    ok &= Within(r.ZeroTest, low.ZeroTest, high.ZeroTest);
    ok &= Within(r.OneTest, low.OneTest, high.OneTest);
    for (const RangeFields& f : kRangeFields) {
        ok &= Within(r.*f.drift, low.*f.drift, high.*f.drift);
        ok &= Within(r.*f.step, low.*f.step, high.*f.step);
    }
    ok &= Within(r.TestPeriod, low.TestPeriod, high.TestPeriod);
    return ok;
}

}  // namespace engine
