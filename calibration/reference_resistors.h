#pragma once

#include <cstdint>

namespace calibration {

// Ranges and resistor indexes as the tester link numbers them.
constexpr std::int32_t kRange5K = 0;
constexpr std::int32_t kRange250K = 1;
constexpr std::int32_t kRange12M = 2;
constexpr std::int32_t kBaseResistor = 1;
constexpr std::int32_t kMinimalResistor = 4;

// The console made ready for the reference resistors, as both calibration
// programs start: control byte 15 with bit 0 set, range 12 M, control unit off,
// range 12 M again, then bits 2 and 3 for the resistors (control byte 11).
void PrepareForResistors(std::int32_t& controlByte, std::int32_t& mask);

// Another range selected, and bits 2 and 3 set for it again.
void SwitchToRange(std::int32_t range, std::int32_t& controlByte, std::int32_t& mask);

// One resistor of a range selected.
void SelectReferenceResistor(std::int32_t index, std::int32_t range, std::int32_t& mask);

}  // namespace calibration
