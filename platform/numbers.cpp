#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "platform/errors.h"

namespace platform {

namespace {

constexpr int kSignificantDigits = 18;

// Exponents are held at most this large; anything near it is far outside the range
// of every floating type anyway.
constexpr std::int64_t kExponentLimit = std::int64_t{1} << 40;

std::string PadLeft(std::string text, int width) {
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
    }
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    const std::int64_t sum = a + b;
    if (sum > kExponentLimit) return kExponentLimit;
    if (sum < -kExponentLimit) return -kExponentLimit;
    return sum;
}

// The decimal digits of a magnitude and the power of ten of the first.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;
};

// The correctly rounded form with 1 + fractionDigits significant digits, from the
// scientific text "d.ddd...e+x".
template <typename Float>
DecimalDigits ScientificDigits(Float magnitude, int fractionDigits) {
    char buffer[1024];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                      std::chars_format::scientific, fractionDigits);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t ePos = text.find('e');
    DecimalDigits out;
    out.digits.reserve(ePos);
    for (char c : text.substr(0, ePos)) {
        if (IsDigit(c)) out.digits += c;
    }
    std::string_view expText = text.substr(ePos + 1);
    if (!expText.empty() && expText.front() == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), out.exponent);
    return out;
}

// Keeps the first `keep` digits, halves up by the digit after them. True when the
// carry ran through every digit kept and put a "1" in front of them.
bool RoundDigits(std::string& digits, std::size_t keep) {
    const bool up = keep < digits.size() && digits[keep] >= '5';
    digits.resize(keep);
    if (!up) return false;
    std::size_t i = keep;
    while (i > 0 && digits[i - 1] == '9') {
        digits[i - 1] = '0';
        --i;
    }
    if (i == 0) {
        digits.insert(digits.begin(), '1');
        return true;
    }
    ++digits[i - 1];
    return false;
}

}  // namespace

std::string FormatFixed(long double value, int width, int decimals, const RegionalSettings& rs) {
    if (decimals < 0) decimals = 0;
    if (std::isnan(value)) return PadLeft("NAN", width);
    if (std::isinf(value)) return PadLeft(value < 0 ? "-INF" : "INF", width);

    // The correctly rounded 18-digit form fixes every digit shown; the fixed
    // rounding below works on those digits only.
    const DecimalDigits scientific = ScientificDigits(std::fabs(value), kSignificantDigits - 1);
    const std::string& digits = scientific.digits;
    const int exponent = scientific.exponent;  // power of ten of digits[0]

    // Digit at power of ten p; zero outside the 18 significant digits.
    auto digitAt = [&](long long p) -> char {
        const long long index = exponent - p;
        if (index < 0 || index >= static_cast<long long>(digits.size())) return '0';
        return digits[static_cast<std::size_t>(index)];
    };

    // Every position from the highest integer digit down to the last decimal shown,
    // then the first one dropped, which decides: halves away from zero.
    const int highest = exponent > 0 ? exponent : 0;
    std::string fixed;
    fixed.reserve(static_cast<std::size_t>(highest) + static_cast<std::size_t>(decimals) + 3);
    for (long long p = highest; p >= -static_cast<long long>(decimals) - 1; --p) {
        fixed += digitAt(p);
    }
    RoundDigits(fixed, fixed.size() - 1);

    const bool isZero = fixed.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (value < 0 && !isZero) out += '-';
    const std::size_t integerDigits = fixed.size() - static_cast<std::size_t>(decimals);
    out.append(fixed, 0, integerDigits);
    if (decimals > 0) {
        out += rs.decimalSeparator;
        out.append(fixed, integerDigits, std::string::npos);
    }
    return PadLeft(std::move(out), width);
}

std::optional<long double> ParseFloat(std::string_view text, char decimalSeparator) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const std::size_t intStart = pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    const std::string_view intDigits = text.substr(intStart, pos - intStart);
    std::string_view fracDigits;
    bool separator = false;
    if (pos < text.size() && text[pos] == decimalSeparator) {
        separator = true;
        ++pos;
        const std::size_t fracStart = pos;
        while (pos < text.size() && IsDigit(text[pos])) ++pos;
        fracDigits = text.substr(fracStart, pos - fracStart);
    }
    // A separator alone is a number (zero); a sign alone is not.
    if (intDigits.empty() && !separator) return std::nullopt;

    std::int64_t exponent = 0;
    if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
        ++pos;
        bool expNegative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            expNegative = text[pos] == '-';
            ++pos;
        }
        while (pos < text.size() && IsDigit(text[pos])) {
            if (exponent < kExponentLimit) exponent = exponent * 10 + (text[pos] - '0');
            ++pos;
        }
        if (expNegative) exponent = -exponent;
    }
    if (pos != text.size()) return std::nullopt;

    const long double zero = negative ? -0.0L : 0.0L;

    // Normalise to 0.<significant digits> x 10^scale, so that the converter only
    // ever sees a short exponent, however many digits the text has.
    std::string significant;
    significant.reserve(intDigits.size() + fracDigits.size());
    significant.append(intDigits);
    significant.append(fracDigits);
    std::int64_t scale = static_cast<std::int64_t>(intDigits.size());
    const std::size_t firstNonZero = significant.find_first_not_of('0');
    if (firstNonZero == std::string::npos) return zero;
    significant.erase(0, firstNonZero);
    scale -= static_cast<std::int64_t>(firstNonZero);
    significant.erase(significant.find_last_not_of('0') + 1);
    scale = SaturatingAdd(scale, exponent);

    // Beyond these the value is certainly infinite or zero as a double; the
    // converter is spared absurd exponents.
    if (scale > 400) return std::nullopt;
    if (scale < -5000) return zero;

    std::string normal = negative ? "-0." : "0.";
    normal += significant;
    normal += 'e';
    normal += std::to_string(scale);
    long double value = 0;
    const auto result = std::from_chars(normal.data(), normal.data() + normal.size(), value,
                                        std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        if (scale > 0) return std::nullopt;
        return zero;
    }
    if (result.ec != std::errc() || result.ptr != normal.data() + normal.size())
        return std::nullopt;
    if (std::isinf(static_cast<double>(value))) return std::nullopt;
    return value;
}

double StrToFloat(std::string_view text, const RegionalSettings& rs) {
    std::string_view number = text;
    while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    const auto value = ParseFloat(number, rs.decimalSeparator);
    if (!value)
        throw ConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return static_cast<double>(*value);
}

std::string FormatGeneral(double value, int minExponentDigits, const RegionalSettings& rs) {
    constexpr int kDigits = 15;
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";

    // Every double has a finite decimal expansion of at most 767 significant
    // digits, so this form holds the exact value and the rounding sees every
    // dropped digit.
    DecimalDigits scientific = ScientificDigits(std::fabs(value), 780);
    std::string& digits = scientific.digits;
    int& exponent = scientific.exponent;
    if (RoundDigits(digits, kDigits)) {
        digits.pop_back();
        ++exponent;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out;
    if (value < 0) out += '-';
    if (exponent >= -4 && exponent < kDigits) {
        if (exponent < 0) {
            out += '0';
            out += rs.decimalSeparator;
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                out += digits;
                out.append(integerDigits - digits.size(), '0');
            } else {
                out.append(digits, 0, integerDigits);
                out += rs.decimalSeparator;
                out.append(digits, integerDigits, std::string::npos);
            }
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += rs.decimalSeparator;
        out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    if (exponent < 0) out += '-';
    std::string expDigits = std::to_string(exponent < 0 ? -exponent : exponent);
    if (static_cast<int>(expDigits.size()) < minExponentDigits)
        expDigits.insert(0, static_cast<std::size_t>(minExponentDigits) - expDigits.size(), '0');
    out += expDigits;
    return out;
}

long long RoundHalfEven(long double value) {
    if (std::isnan(value)) return 0;
    // Done by hand so that the result does not depend on the floating-point
    // rounding mode; value - floor(value) is exact.
    const long double lower = std::floor(value);
    const long double fraction = value - lower;
    long double rounded = lower;
    if (fraction > 0.5L || (fraction == 0.5L && std::fmod(lower, 2.0L) != 0)) rounded = lower + 1;
    constexpr long double kTwo63 = 9223372036854775808.0L;
    if (rounded >= kTwo63) return std::numeric_limits<long long>::max();
    if (rounded < -kTwo63) return std::numeric_limits<long long>::min();
    return static_cast<long long>(rounded);
}

}  // namespace platform
