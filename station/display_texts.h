#pragma once

#include <cstdint>
#include <string>

#include "engine/test_result.h"
#include "platform/regional.h"

// The texts of the results display, as the window writes them.
namespace station {

// Limits of a row: "Дрейф: допуск ± 1,6%/сек", "Шаг квантования от 0,19% до 0,21%",
// "Период тестовых посылок 64-65 сек".
std::string DriftLimitText(double high, const platform::RegionalSettings& rs);
std::string StepLimitText(double low, double high, const platform::RegionalSettings& rs);
std::string PeriodLimitText(std::int32_t low, std::int32_t high);

// Measured values: "нулей 3, единиц 1", "измерено 0,201", "измерено 64".
std::string CountsText(std::int32_t zeros, std::int32_t ones);
std::string MeasuredText(double value, const platform::RegionalSettings& rs);
std::string MeasuredText(std::int32_t value);

// A value the run has measured; a real that is not a number counts as not measured.
bool Measured(const engine::IntValue& value);
bool Measured(const engine::RealValue& value);

// "норма" when low <= value <= high, else "не норма".
const char* RowVerdict(bool withinLimits);

// "Осталось проверить N%" for a progress of 0..650 frames (more is none left).
std::string RemainingText(std::uint16_t progress);

// The heading line by mode.
std::string StandAloneHeading(std::int32_t testerNumber);
std::string SystemHeading(const std::string& stationNumber);

// A text without its leading and trailing blanks and control characters.
std::string Trimmed(const std::string& text);

}  // namespace station
