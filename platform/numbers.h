#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/regional.h"

namespace platform {

// Fixed notation like "%<width>.<decimals>f": the value is first taken to 18
// significant digits, then rounded at the last decimal shown, halves away from
// zero; no minus on a value that rounds to zero; the regional decimal separator;
// blanks on the left up to the width.
std::string FormatFixed(long double value, int width, int decimals, const RegionalSettings& rs);

// A text that holds a real number written with the given decimal separator: an
// optional sign; digits, optionally the separator and more digits (digits may be
// missing on either side: a separator alone is zero); optionally "E" or "e", an
// optional sign and digits (none count as 0). Nothing else. Converted at
// extended precision.
// No value when the text does not convert or lies beyond the range of a double.
std::optional<long double> ParseFloat(std::string_view text, char decimalSeparator);

// The runtime's text-to-real conversion: blanks (spaces only) around a number
// of ParseFloat's form with the regional separator. Raises the conversion error
// "'<text>' is not a valid floating point value".
double StrToFloat(std::string_view text, const RegionalSettings& rs);

// The runtime's general form of a real with 15 significant digits: rounded to 15
// digits, halves up in magnitude, trailing zeros of the fraction dropped; fixed
// notation for 0.0001 <= |value| < 10^15, else "d[,ddd]E[-]x" with the exponent
// written with at least minExponentDigits digits. Zero of either sign is "0".
std::string FormatGeneral(double value, int minExponentDigits, const RegionalSettings& rs);

// Rounds to the nearest integer, halves to even.
long long RoundHalfEven(long double value);

}  // namespace platform
