#include "calibration/console_text.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <istream>
#include <ostream>
#include <utility>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/numbers.h"
#include "platform/text_file.h"

namespace calibration {

namespace {

constexpr char kCannotRead[] = "Cannot read from the console";

// A typed line longer than the programs can use.
platform::InOutError LineTooLong() {
    return platform::InOutError(std::string(kCannotRead) + ". " + platform::LineTooLongReason());
}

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

bool ConsoleText::ReadLineBytes(std::string& line) {
    line.clear();
    bool any = false;
    char c = 0;
    while (in_.get(c)) {
        any = true;
        if (c == '\n') break;
        // One byte past the bound may still be the CR of the line's end; more is
        // never read into memory.
        if (line.size() > platform::kMaxLineLength) throw LineTooLong();
        line += c;
    }
    if (in_.bad()) throw platform::InOutError(kCannotRead);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > platform::kMaxLineLength) throw LineTooLong();
    return any;
}

std::optional<std::string> ConsoleText::ReadLine() {
    std::string bytes;
    if (!ReadLineBytes(bytes)) return std::nullopt;
    return inputIsTerminal_ ? platform::TerminalToUtf8(bytes) : platform::Cp1251ToUtf8(bytes);
}

void ConsoleText::WaitForEnter() {
    ReadLine();
}

double ConsoleText::ReadOperatorValue() {
    return OperatorValueFromText(ReadLine().value_or(std::string()), rs_);
}

std::int32_t ConsoleText::ReadWholeNumber() {
    // Lines holding nothing above the blank are skipped; the rest of the
    // number's line goes, whatever it holds.
    std::string line;
    while (ReadLineBytes(line)) {
        const auto above = [](char c) { return static_cast<unsigned char>(c) > 32; };
        const auto start = std::find_if(line.begin(), line.end(), above);
        if (start == line.end()) continue;
        // The whole run counts: a number cut after some characters would be
        // another number, written into the calibration without a word.
        return WholeNumberFromText(
            std::string_view(start, std::find_if_not(start, line.end(), above)));
    }
    return WholeNumberFromText({});
}

}  // namespace calibration
