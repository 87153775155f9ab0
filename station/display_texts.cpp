/*
 * Builds the Russian texts of the results grid, the progress line and the heading, and decides
 * whether a run's optional values count as measured. Reals are formatted through
 * platform::FormatFixed with the given regional settings, so the decimal separator follows them.
 * The functions keep no state and can be called in any order.
 */
#include "station/display_texts.h"

#include <cmath>

#include "platform/numbers.h"
#include "station/station_texts.h"

namespace station {

namespace {
// The progress value at which a run counts as finished; RemainingText scales against it.
constexpr double kProgressMax = 650;
}

std::string DriftLimitText(double high, const platform::RegionalSettings& rs) {
    return "Дрейф: допуск ± " + platform::FormatFixed(high, 1, 1, rs) + "%/сек";
}

std::string StepLimitText(double low, double high, const platform::RegionalSettings& rs) {
    return "Шаг квантования от " + platform::FormatFixed(low, 1, 2, rs) + "% до " +
           platform::FormatFixed(high, 1, 2, rs) + "%";
}

std::string PeriodLimitText(std::int32_t low, std::int32_t high) {
    return "Период тестовых посылок " + std::to_string(low) + "-" + std::to_string(high) + " сек";
}

std::string CountsText(std::int32_t zeros, std::int32_t ones) {
    return "нулей " + std::to_string(zeros) + ", единиц " + std::to_string(ones);
}

std::string MeasuredText(double value, const platform::RegionalSettings& rs) {
    return "измерено " + platform::FormatFixed(value, 1, 3, rs);
}

std::string MeasuredText(std::int32_t value) {
    return "измерено " + std::to_string(value);
}

bool Measured(const engine::IntValue& value) {
    return value.has_value();
}

bool Measured(const engine::RealValue& value) {
    // An empty optional and a NaN are both treated as not measured.
    return value && !std::isnan(*value);
}

const char* RowVerdict(bool withinLimits) {
    return withinLimits ? kRowGood : kRowBad;
}

std::string RemainingText(std::uint16_t progress) {
    // The division is in double because kProgressMax is double; for example, progress 325 gives
    // 50, so 50 is left.
    const long long done = platform::RoundHalfEven(progress / kProgressMax * 100);
    long long left = 100 - done;
    // Progress above 650 makes done exceed 100, so left is held at zero.
    if (left < 0) left = 0;
    return "Осталось проверить " + std::to_string(left) + "%";
}

std::string StandAloneHeading(std::int32_t testerNumber) {
    return "ПУЛЬТ-ЛУКАР номер " + std::to_string(testerNumber) + " для проверки прибора ALVIR-Н";
}

std::string SystemHeading(const std::string& stationNumber) {
    return "Система DORVAN номер " + stationNumber + " для проверки прибора ALVIR-Н";
}

std::string Trimmed(const std::string& text) {
    // Reading the byte as unsigned keeps UTF-8 bytes of Cyrillic text, which are 0x80 or higher,
    // from counting as blank.
    const auto blank = [](unsigned char c) { return c <= ' '; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    // Text that is all blank leaves begin equal to end, so the result is empty.
    return text.substr(begin, end - begin);
}

}  // namespace station
