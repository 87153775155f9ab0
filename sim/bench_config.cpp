/*
 * Derives values from a bench configuration. Reference resistances are interpolated between each
 * range's calibrated extremes, and the calibration file text is written with a decimal comma and
 * CR LF line ends.
 */
#include "sim/bench_config.h"

#include <algorithm>
#include <cmath>

#include "platform/numbers.h"

namespace sim {

double ReferenceResistance(const Calibration& calibration, int range, int index) {
    range = std::clamp(range, 0, kRangeCount - 1);
    index = std::clamp(index, 1, 4);
    const double max = calibration.max[range];
    const double min = calibration.min[range];
    if (index == 1) return max;
    if (index == 4) return min;
    return max * std::pow(min / max, (index - 1) / 3.0);
}

bool InAnySpan(const std::vector<FrameSpan>& spans, std::uint64_t frame) {
    return std::any_of(spans.begin(), spans.end(),
                       [frame](const FrameSpan& span) { return span.Contains(frame); });
}

void TransmitterConfig::SetStep(double step) {
    std::fill(std::begin(quantStep), std::end(quantStep), step);
}

void TransmitterConfig::SetDrift(double value) {
    std::fill(std::begin(drift), std::end(drift), value);
}

std::string CalibrationFileValues(const BenchConfig& config, int testerNumber) {
    platform::RegionalSettings rs;
    rs.decimalSeparator = ',';
    std::string text;
    const auto line = [&](double value) { text += platform::FormatGeneral(value, 2, rs) + "\r\n"; };
    for (int range : {Range5K, Range250K, Range12M}) {
        line(config.calibration.max[range]);
        line(config.calibration.min[range]);
    }
    // Only the control unit's 5K step goes into the file, as the file's single step value.
    line(config.controlUnit.quantStep[Range5K]);
    text += std::to_string(testerNumber) + "\r\n";
    return text;
}

std::string BenchCalibrationFile(const BenchConfig& config, int port) {
    // The port and the zero fill the two leading lines that CalibrationFileValues leaves to its
    // caller.
    return std::to_string(port) + "\r\n0\r\n" + CalibrationFileValues(config, kBenchTesterNumber);
}

TransmitterConfig BenchConfig::ControlUnitDefaults() {
    TransmitterConfig config;
    config.switchOnDelayMs = 100;
    config.switchOffDelayMs = 0;
    return config;
}

}  // namespace sim
