#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regional.h"

namespace calibration {

// The letters А to я of Windows-1251 turned into their code page 866 codes;
// every other byte stays as it is.
std::string WinToDos(std::string_view cp1251);

// The value of a line that the operator typed: blanks around it allowed, "," and
// "." both taken as the decimal separator. Raises the conversion error.
double OperatorValueFromText(std::string_view text, const platform::RegionalSettings& rs);

// A whole number as the console programs read one: an optional sign, decimal
// digits or hexadecimal ones behind "$", "x", "X", "0x" or "0X", within the
// 32-bit signed range. Raises the input error "Invalid numeric input".
std::int32_t WholeNumberFromText(std::string_view token);

// The console of a console program. Lines written pass through WinToDos and end
// with CR LF; they go out as bytes to a file or pipe and are shown in the
// terminal's character set on a terminal. Input from a pipe is taken as
// Windows-1251 text, from a terminal in the terminal's character set. A typed
// line longer than platform::kMaxLineLength raises the input/output error before
// more of it is read.
class ConsoleText {
  public:
    ConsoleText(std::istream& in, std::ostream& out, bool inputIsTerminal, bool outputIsTerminal,
                platform::RegionalSettings rs);
    // Standard input and output, with the regional settings of the environment.
    static ConsoleText Standard();

    const platform::RegionalSettings& Regional() const { return rs_; }

    // A console line: the text (UTF-8) with its line end, flushed at once.
    void WriteLine(std::string_view text);
    // One input line (UTF-8) without its line end; none at the end of input.
    std::optional<std::string> ReadLine();
    // Reads one line and drops it; returns at once at the end of input.
    void WaitForEnter();
    // Reads one line and gives its value (OperatorValueFromText).
    double ReadOperatorValue();
    // Skips everything up to a character above the blank (line ends too), takes
    // the run of such characters that follows as a whole number, and drops the
    // rest of that line.
    std::int32_t ReadWholeNumber();

  private:
    // One input line's bytes without its end; false at the end of input.
    bool ReadLineBytes(std::string& line);

    std::istream& in_;
    std::ostream& out_;
    bool inputIsTerminal_;
    bool outputIsTerminal_;
    platform::RegionalSettings rs_;
};

}  // namespace calibration
