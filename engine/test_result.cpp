#include "engine/test_result.h"

namespace engine {

void InitTestResult(TTestResult& result) {
    result.BatteryOk = kNotMeasured;
    result.ZeroTest = kNotMeasured;
    result.OneTest = kNotMeasured;
    result.Drift12M = kNotMeasuredReal;
    result.QuantStep12M = kNotMeasuredReal;
    result.Drift250K = kNotMeasuredReal;
    result.QuantStep250K = kNotMeasuredReal;
    result.Drift5K = kNotMeasuredReal;
    result.QuantStep5K = kNotMeasuredReal;
    result.UnitOk = false;
    result.TestPeriod = kNotMeasured;
    result.ErrorsBreak = 0;
}

namespace {

void FillLimits(TTestResult& limits, std::int32_t battery, std::int32_t bits, double drift,
                double step, std::int32_t period) {
    limits.BatteryOk = battery;
    limits.ZeroTest = bits;
    limits.OneTest = bits;
    limits.Drift12M = drift;
    limits.QuantStep12M = step;
    limits.Drift250K = drift;
    limits.QuantStep250K = step;
    limits.Drift5K = drift;
    limits.QuantStep5K = step;
    limits.TestPeriod = period;
}

bool Within(std::int32_t value, std::int32_t low, std::int32_t high) {
    return low <= value && value <= high;
}

// Comparisons with a NaN are false, so a value that is not a number fails.
bool Within(double value, double low, double high) {
    return low <= value && value <= high;
}

}  // namespace

bool GetTestNorms(const double& referenceStep, const double& stepWindow, const double& driftWindow,
                  TTestResult& low, TTestResult& high) {
    // Each limit worked out in extended precision and stored as a double.
    const long double step = referenceStep;
    const long double halfStep = stepWindow / 2.0L;
    const long double halfDrift = driftWindow / 2.0L;
    FillLimits(low, 1, 20, static_cast<double>(-halfDrift), static_cast<double>(step - halfStep),
               64);
    FillLimits(high, 1, 32, static_cast<double>(halfDrift), static_cast<double>(step + halfStep),
               65);
    return true;
}

bool WithinLimits(const TTestResult& r, const TTestResult& low, const TTestResult& high) {
    bool ok = true;
    ok &= Within(r.BatteryOk, low.BatteryOk, high.BatteryOk);
    ok &= Within(r.ZeroTest, low.ZeroTest, high.ZeroTest);
    ok &= Within(r.OneTest, low.OneTest, high.OneTest);
    ok &= Within(r.Drift12M, low.Drift12M, high.Drift12M);
    ok &= Within(r.Drift250K, low.Drift250K, high.Drift250K);
    ok &= Within(r.Drift5K, low.Drift5K, high.Drift5K);
    ok &= Within(r.QuantStep12M, low.QuantStep12M, high.QuantStep12M);
    ok &= Within(r.QuantStep250K, low.QuantStep250K, high.QuantStep250K);
    ok &= Within(r.QuantStep5K, low.QuantStep5K, high.QuantStep5K);
    ok &= Within(r.TestPeriod, low.TestPeriod, high.TestPeriod);
    return ok;
}

}  // namespace engine
