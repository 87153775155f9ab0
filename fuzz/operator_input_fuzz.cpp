// What the operator types into Calwrite and Calcheck: the tester's number as a
// whole number, then the measured values line by line, read from a pipe the way
// the console programs read standard input.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "calibration/console_text.h"
#include "fuzz/fuzz_support.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/regional.h"
#include "platform/text_file.h"

namespace {

using fuzzsupport::Escaped;

const platform::RegionalSettings kRussian = platform::RegionalSettings::Russian();
const platform::RegionalSettings kPoint{};

std::optional<std::int32_t> WholeNumber(std::string_view token) {
    try {
        return calibration::WholeNumberFromText(token);
    } catch (const platform::InOutError&) {
        return std::nullopt;
    }
}

// The same reading done with the standard library: sign, hexadecimal mark,
// digits, and the 32-bit range.
std::optional<std::int32_t> ReferenceWholeNumber(std::string_view token) {
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        token.remove_prefix(1);
    }
    int base = 10;
    if (!token.empty() && (token[0] == '$' || token[0] == 'x' || token[0] == 'X')) {
        base = 16;
        token.remove_prefix(1);
    } else if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        base = 16;
        token.remove_prefix(2);
    }
    // from_chars would take a sign of its own.
    if (token.empty() || token[0] == '-' || token[0] == '+') return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, error] =
        std::from_chars(token.data(), token.data() + token.size(), magnitude, base);
    if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
    if (magnitude > (negative ? 2147483648ULL : 2147483647ULL)) return std::nullopt;
    return static_cast<std::int32_t>(negative ? -static_cast<long long>(magnitude)
                                              : static_cast<long long>(magnitude));
}

void CheckWholeNumber(std::string_view token) {
    const std::optional<std::int32_t> value = WholeNumber(token);
    FUZZ_CHECK(value == ReferenceWholeNumber(token), "a whole number reads unlike from_chars",
               Escaped(token));
    if (value) {
        FUZZ_CHECK(WholeNumber(std::to_string(*value)) == value,
                   "a whole number does not read back in decimal", Escaped(token));
    }
}

std::optional<double> OperatorValue(std::string_view text, const platform::RegionalSettings& rs) {
    try {
        return calibration::OperatorValueFromText(text, rs);
    } catch (const platform::ConvertError&) {
        return std::nullopt;
    }
}

void CheckOperatorValue(std::string_view text) {
    const std::optional<double> comma = OperatorValue(text, kRussian);
    const std::optional<double> point = OperatorValue(text, kPoint);
    // "," and "." are both the decimal separator, whatever the regional settings.
    FUZZ_CHECK(comma.has_value() == point.has_value(),
               "a value reads differently by decimal separator", Escaped(text));
    if (!comma) return;
    FUZZ_CHECK(std::bit_cast<std::uint64_t>(*comma) == std::bit_cast<std::uint64_t>(*point),
               "a value differs by decimal separator", Escaped(text));
    FUZZ_CHECK(std::isfinite(*comma), "a typed value reads as a value that is not finite",
               Escaped(text));
    // Shown with 15 significant digits, the value reads back as nearly itself
    // (the extremes of the range are left out: 15 digits may round past them).
    const double v = *comma;
    if (v != 0 && (std::fabs(v) < 1e-300 || std::fabs(v) > 1e300)) return;
    const std::string shown = platform::FormatGeneral(v, 1, kRussian);
    const std::optional<double> back = OperatorValue(shown, kRussian);
    FUZZ_CHECK(back.has_value(), "a shown value does not read back", shown);
    FUZZ_CHECK(std::fabs(*back - v) <= std::fabs(v) * 1e-14, "a shown value reads back as another",
               Escaped(text) + " shown as " + shown);
}

// The bytes ReadWholeNumber takes: blanks and control bytes skipped, then the run
// of bytes above the blank; and where the next line starts after it.
struct TokenAt {
    std::string token;
    std::optional<std::size_t> nextLine;
};

TokenAt FirstToken(std::string_view input) {
    auto above = [](char c) { return static_cast<unsigned char>(c) > 32; };
    std::size_t start = 0;
    while (start < input.size() && !above(input[start])) ++start;
    if (start == input.size()) return {"", std::nullopt};
    std::size_t end = start;
    while (end < input.size() && above(input[end])) ++end;
    const std::size_t lineEnd = input.find('\n', end);
    if (lineEnd == std::string_view::npos)
        return {std::string(input.substr(start, end - start)), {}};
    return {std::string(input.substr(start, end - start)), lineEnd + 1};
}

// A line as ReadLine gives it: up to LF, a CR before that dropped, from Windows-1251.
std::optional<std::string> LineAt(std::string_view input, std::optional<std::size_t> at) {
    if (!at || *at >= input.size()) return std::nullopt;
    std::string_view line = input.substr(*at);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return platform::Cp1251ToUtf8(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A longer input may hold a line past the console's bound, which ends the run
    // (the console's own tests check that); the model reads lines within it.
    if (size > platform::kMaxLineLength) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Calwrite's questions: the tester's number, the control unit's step and the
    // six resistances; the rest of the line after the number is dropped.
    {
        std::istringstream in(input);
        std::ostringstream out;
        calibration::ConsoleText console(in, out, false, false, kRussian);
        const TokenAt first = FirstToken(input);
        std::optional<std::int32_t> number;
        try {
            number = console.ReadWholeNumber();
        } catch (const platform::InOutError&) {
        }
        FUZZ_CHECK(number == WholeNumber(first.token), "ReadWholeNumber took another token",
                   Escaped(first.token));
        CheckWholeNumber(first.token);
        FUZZ_CHECK(console.ReadLine() == LineAt(input, first.nextLine),
                   "the line after the tester's number is not the next one");
    }
    {
        std::istringstream in(input);
        std::ostringstream out;
        calibration::ConsoleText console(in, out, false, false, kRussian);
        std::istringstream copy(input);
        std::ostringstream copyOut;
        calibration::ConsoleText lines(copy, copyOut, false, false, kRussian);
        while (in.peek() != std::char_traits<char>::eof()) {
            std::optional<double> value;
            try {
                value = console.ReadOperatorValue();
            } catch (const platform::ConvertError&) {
            }
            const std::optional<std::string> line = lines.ReadLine();
            FUZZ_CHECK(line.has_value(), "ReadOperatorValue read past the lines");
            FUZZ_CHECK(value == OperatorValue(*line, kRussian),
                       "ReadOperatorValue and the line's text disagree", Escaped(*line));
            CheckOperatorValue(*line);
            CheckWholeNumber(*line);
        }
    }
    return 0;
}
