#include "calibration/console_text.h"

#include <unistd.h>

#include <iostream>
#include <istream>
#include <limits>
#include <ostream>
#include <utility>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numbers.h"

namespace calibration {

namespace {

platform::InOutError InvalidNumericInput() {
    return platform::InOutError("Invalid numeric input");
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::string WinToDos(std::string_view cp1251) {
    std::string dos(cp1251);
    for (char& c : dos) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xC0 && b <= 0xEF) {
            c = static_cast<char>(b - 0x40);
        } else if (b >= 0xF0) {
            c = static_cast<char>(b - 0x10);
        }
    }
    return dos;
}

double OperatorValueFromText(std::string_view text, const platform::RegionalSettings& rs) {
    std::string number(text);
    for (char& c : number) {
        if (c == ',' || c == '.') c = rs.decimalSeparator;
    }
    return platform::StrToFloat(number, rs);
}

std::int32_t WholeNumberFromText(std::string_view token) {
    std::size_t pos = 0;
    bool negative = false;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) {
        negative = token[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (pos < token.size() && (token[pos] == '$' || token[pos] == 'x' || token[pos] == 'X')) {
        base = 16;
        ++pos;
    } else if (pos + 1 < token.size() && token[pos] == '0' &&
               (token[pos + 1] == 'x' || token[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos == token.size()) throw InvalidNumericInput();
    // The magnitude of the most negative value is one more than the largest.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long magnitude = 0;
    for (; pos < token.size(); ++pos) {
        const int digit = DigitValue(token[pos]);
        if (digit >= base) throw InvalidNumericInput();
        magnitude = magnitude * base + digit;
        if (magnitude > limit) throw InvalidNumericInput();
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

ConsoleText::ConsoleText(std::istream& in, std::ostream& out, bool inputIsTerminal,
                         bool outputIsTerminal, platform::RegionalSettings rs)
    : in_(in),
      out_(out),
      inputIsTerminal_(inputIsTerminal),
      outputIsTerminal_(outputIsTerminal),
      rs_(std::move(rs)) {}

ConsoleText ConsoleText::Standard() {
    // Our own conversions do all the work; the C streams need not be kept in step.
    std::ios::sync_with_stdio(false);
    return ConsoleText(std::cin, std::cout, ::isatty(STDIN_FILENO) == 1,
                       ::isatty(STDOUT_FILENO) == 1, platform::RegionalSettings::FromEnvironment());
}

void ConsoleText::WriteLine(std::string_view text) {
    std::string bytes = WinToDos(platform::Utf8ToCp1251(text));
    // A terminal shows the letters that a code page 866 console would show.
    if (outputIsTerminal_) bytes = platform::Utf8ToTerminal(platform::Cp866ToUtf8(bytes));
    bytes += "\r\n";
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
    if (!out_) throw platform::InOutError("Cannot write to the console");
}

std::optional<std::string> ConsoleText::ReadLine() {
    std::string bytes;
    if (!std::getline(in_, bytes)) {
        if (in_.bad()) throw platform::InOutError("Cannot read from the console");
        return std::nullopt;
    }
    if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
    return inputIsTerminal_ ? platform::TerminalToUtf8(bytes) : platform::Cp1251ToUtf8(bytes);
}

void ConsoleText::WaitForEnter() {
    ReadLine();
}

double ConsoleText::ReadOperatorValue() {
    return OperatorValueFromText(ReadLine().value_or(std::string()), rs_);
}

std::int32_t ConsoleText::ReadWholeNumber() {
    std::string token;
    char c = 0;
    while (in_.get(c) && static_cast<unsigned char>(c) <= 32) {
    }
    if (in_) {
        token += c;
        // The whole run counts: a number cut after some characters would be
        // another number, written into the calibration without a word.
        while (in_.peek() != std::char_traits<char>::eof() &&
               static_cast<unsigned char>(in_.peek()) > 32) {
            token += static_cast<char>(in_.get());
        }
        // The rest of the line goes, whatever it holds.
        in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    if (in_.bad()) throw platform::InOutError("Cannot read from the console");
    return WholeNumberFromText(token);
}

}  // namespace calibration
