/*
 * Tests the calibration console's text layer through in-memory streams. WinToDos maps Windows-1251
 * bytes to code page 866. Two parsers read text: a real number that accepts either decimal
 * separator, and a 32-bit whole number that also accepts hex. ConsoleText wraps an input and an
 * output stream: it writes CRLF-ended lines that are flushed at once, reads lines with their end
 * removed, and reads values by whole lines. Every way of reading a line must refuse one longer
 * than platform::kMaxLineLength, without first reading it all into memory.
 */
#include "calibration/console_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/regional.h"
#include "platform/text_file.h"
#include "tests/support/conversion_cases.h"
#include "tests/support/scripted_channel.h"

namespace {

using calibration::ConsoleText;
using calibration::OperatorValueFromText;
using calibration::WholeNumberFromText;
using calibration::WinToDos;
using platform::RegionalSettings;
using testsupport::ConversionCase;
using testsupport::ExpectConversion;
using testsupport::WithSeparator;

// --- WinToDos ---

TEST(WinToDos, Texts) {
    // Each input is paired with the exact bytes expected back. An empty string, plain ASCII and an
    // embedded NUL must all come back unchanged, and the length must be kept.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"\xEA\xCE\xEC", "\xAA\x8E\xAC"},  // "кОм"
        {"STENDO.INI", "STENDO.INI"},
        {" -12,5 0.063\t!?\r\n", " -12,5 0.063\t!?\r\n"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // The hex form of the input goes into the failure message because these bytes do not print
    // readably.
    for (const auto& c : cases)
        EXPECT_BYTES(WinToDos(c.text), c.expected) << testsupport::HexOf(c.text);
}

// Feeds all 256 byte values in one string, so the index of each byte equals its value.
TEST(WinToDos, EveryByteByItsRange) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string mapped = WinToDos(all);
    ASSERT_EQ(mapped.size(), all.size());
    for (int b = 0; b < 256; ++b) {
        // Bytes outside the two shifted ranges are expected to pass through unchanged.
        int expected = b;  // ASCII and 80..BF, Ё (A8), ё (B8) and № (B9) among them
        // For example 0xC0 is expected as 0x80 and 0xEF as 0xAF.
        if (b >= 0xC0 && b <= 0xEF) expected = b - 0x40;
        // For example 0xF0 is expected as 0xE0 and 0xFF as 0xEF.
        if (b >= 0xF0) expected = b - 0x10;
        EXPECT_EQ(static_cast<unsigned char>(mapped[b]), expected)
            << "byte " << testsupport::HexOf(all.substr(b, 1));
    }
}

// Checks the 64 basic letters against the platform's own converters: UTF-8 to Windows-1251 goes
// in, and UTF-8 to code page 866 is expected out.
TEST(WinToDos, TheSixtyFourLettersGetTheirCodePage866Codes) {
    const std::string letters = "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюя";
    EXPECT_BYTES(WinToDos(platform::Utf8ToCp1251(letters)), platform::Utf8ToCp866(letters));
}

// --- Numbers from text ---

TEST(OperatorValueFromText, SameUnderEitherSeparator) {
    // An empty optional marks a case that must be rejected. The third field holds the text given
    // for a failing case, or nullptr where none is checked.
    const std::optional<double> error;
    const ConversionCase cases[] = {
        {"12,5", 12.5, nullptr},
        {"12.5", 12.5, nullptr},
        {"  12.5  ", 12.5, nullptr},
        {"+12,5", 12.5, nullptr},
        {"-3,25", -3.25, nullptr},
        {"1,5e2", 150, nullptr},
        {" -1E-2 ", -0.01, nullptr},
        {"2e", 2, nullptr},
        {",5", 0.5, nullptr},
        {"5,", 5, nullptr},
        {",", 0, nullptr},
        {".", 0, nullptr},
        {"007", 7, nullptr},
        // Not numbers.
        {"", error, ""},
        {"   ", error, "   "},
        {"12 5", error, "12 5"},
        {"1.234,5", error, "1.234.5"},
        {"\t12", error, "\t12"},
        {"12\t", error, "12\t"},
        {"12a", error, "12a"},
        {"- 5", error, "- 5"},
        {"e2", error, "e2"},
        {"0x10", error, "0x10"},
        // Beyond a double.
        {"1e400", error, nullptr},
    };
    // Every case runs under both ',' and '.' as the regional separator, so the result must not
    // depend on the regional setting.
    for (const ConversionCase& c : cases) {
        for (char separator : {',', '.'}) {
            ExpectConversion(c, separator, [](const char* text, const RegionalSettings& rs) {
                return OperatorValueFromText(text, rs);
            });
        }
    }
}

// The input error of a whole number, or its value.
std::optional<std::int32_t> WholeNumberOrNone(std::string_view token) {
    // Only InOutError counts as a rejection, and its message must match exactly. Any other
    // exception escapes and fails the test.
    try {
        return WholeNumberFromText(token);
    } catch (const platform::InOutError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid numeric input") << token;
        return std::nullopt;
    }
}

// Covers the accepted hex prefixes '$', '0x' and a bare 'x' in either case, and the edges of the
// int32 range. The minimum is written -2147483647 - 1 so that the literal stays an int. One past
// either edge, or a prefix with no digits, must be rejected.
TEST(WholeNumberFromText, Table) {
    const std::optional<std::int32_t> error;
    const struct {
        const char* token;
        std::optional<std::int32_t> expected;
    } cases[] = {
        {"17", 17},
        {"0", 0},
        {"0017", 17},
        {"-5", -5},
        {"+5", 5},
        {"$1F", 31},
        {"$1f", 31},
        {"0x1f", 31},
        {"0X1F", 31},
        {"x10", 16},
        {"X10", 16},
        {"-$10", -16},
        {"$7FFFFFFF", 2147483647},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        // Not whole numbers of 32 bits.
        {"2147483648", error},
        {"-2147483649", error},
        {"99999999999999999999", error},
        {"12a", error},
        {"1.5", error},
        {"1e3", error},
        {"", error},
        {"-", error},
        {"+", error},
        {"$", error},
        {"0x", error},
        {"$G", error},
        {"0x1g", error},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeNumberOrNone(c.token), c.expected) << c.token;
}

// --- The console ---

// Input and output of one console, as a pipe or as a terminal.
struct Console {
    // Passes the terminal flag for both of ConsoleText's boolean flags and sets the chosen
    // regional separator.
    explicit Console(const std::string& input, bool terminal = false, char separator = ',')
        : in(input), text(in, out, terminal, terminal, WithSeparator(separator)) {}
    std::istringstream in;
    std::ostringstream out;
    // Declared after in and out, so both streams already exist when text is built on references to
    // them. Moving this member above them would hand ConsoleText unconstructed streams.
    ConsoleText text;
};

// Every line gains "\r\n". For a pipe, Windows-1251 bytes are converted to code page 866 and a
// character missing from Windows-1251 becomes '?'. For a terminal, the output is the UTF-8 form of
// what an 866 console would show. Ё and №, which keep their Windows-1251 bytes, therefore show as
// other characters there.
TEST(ConsoleText, WriteLineTurnsLettersIntoCodePage866) {
    const struct {
        const char* text;
        bool terminal;
        std::string expected;
    } cases[] = {
        // To a file or pipe: the bytes as they are.
        {"Нажмите <Enter> для выхода", false,
         "\x8D\xA0\xA6\xAC\xA8\xE2\xA5 <Enter> \xA4\xAB\xEF \xA2\xEB\xE5\xAE\xA4\xA0\r\n"},
        {"кОм", false, "\xAA\x8E\xAC\r\n"},
        {"", false, "\r\n"},
        {"Ё№", false, "\xA8\xB9\r\n"},  // not mapped
        {"✓", false, "?\r\n"},          // not in Windows-1251
        // To a terminal: what a code page 866 console shows, in the terminal's UTF-8.
        {"Нажмите <Enter> для выхода", true, "Нажмите <Enter> для выхода\r\n"},
        {"кОм", true, "кОм\r\n"},
        {"Ёж№", true, "иж╣\r\n"},
    };
    for (const auto& c : cases) {
        Console console("", c.terminal);
        console.text.WriteLine(c.text);
        EXPECT_BYTES(console.out.str(), c.expected) << c.text << (c.terminal ? " (terminal)" : "");
    }
}

// Counts flushes, so that a prompt is known to be out before input is awaited.
class FlushCountingBuffer : public std::stringbuf {
  public:
    // Raised by every sync, which is what a flush of the ostream calls.
    int flushes = 0;

  protected:
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

// The first line must cause at least one flush, and each later line must cause more. Without this
// a prompt could sit in the buffer while input is awaited.
TEST(ConsoleText, EachLineIsFlushedAtOnce) {
    std::istringstream in;
    FlushCountingBuffer buffer;
    std::ostream out(&buffer);
    ConsoleText console(in, out, false, false, WithSeparator(','));
    console.WriteLine("STENDO.INI");
    const int afterFirst = buffer.flushes;
    EXPECT_GE(afterFirst, 1);
    console.WriteLine("12");
    EXPECT_GT(buffer.flushes, afterFirst);
    EXPECT_EQ(buffer.str(), "STENDO.INI\r\n12\r\n");
}

// Both "\r\n" and "\n" end a line, and a last line without an end is still returned. After the end
// of input every read gives nullopt, and the cases check this twice. Pipe bytes are converted from
// Windows-1251, while terminal input is taken as UTF-8.
TEST(ConsoleText, ReadLineWithoutItsEnd) {
    const std::optional<std::string> none;
    const struct {
        std::string input;
        bool terminal;
        std::vector<std::optional<std::string>> lines;
    } cases[] = {
        {"first\r\nsecond\n\nlast", false, {"first", "second", "", "last", none, none}},
        {"", false, {none, none}},
        {"\n", false, {"", none}},
        // From a pipe the bytes are Windows-1251, from a terminal UTF-8.
        {"\xEA\xCE\xEC 12,5\r\n", false, {"кОм 12,5", none}},
        {"кОм 12,5\r\n", true, {"кОм 12,5", none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::HexOf(c.input) + (c.terminal ? " (terminal)" : ""));
        Console console(c.input, c.terminal);
        for (const auto& expected : c.lines) EXPECT_EQ(console.text.ReadLine(), expected);
    }
}

// WaitForEnter consumes exactly one line, even an unended last one, returns at the end of input,
// and writes nothing.
TEST(ConsoleText, WaitForEnterTakesOneLine) {
    Console console("anything typed\r\nnext\n");
    console.text.WaitForEnter();
    EXPECT_EQ(console.text.ReadLine(), "next");

    Console ended("");
    ended.text.WaitForEnter();  // returns at the end of input
    EXPECT_EQ(ended.text.ReadLine(), std::nullopt);

    Console unended("last");
    unended.text.WaitForEnter();
    EXPECT_EQ(unended.text.ReadLine(), std::nullopt);
    EXPECT_TRUE(console.out.str().empty() && ended.out.str().empty());
}

// Each value consumes its whole line. Blanks around the value are trimmed, and '.' is read even
// though ',' is the separator.
TEST(ConsoleText, ReadOperatorValueTakesOneLine) {
    Console console("12.5\r\n 7,25 \nnext\n", false, ',');
    EXPECT_DOUBLE_EQ(console.text.ReadOperatorValue(), 12.5);
    EXPECT_DOUBLE_EQ(console.text.ReadOperatorValue(), 7.25);
    EXPECT_EQ(console.text.ReadLine(), "next");
}

// The ConvertError message quotes the line with its marks turned into the current separator. For
// example, "1.234,5" under ',' is quoted as '1,234,5', and under '.' as '1.234.5'.
TEST(ConsoleText, ReadOperatorValueErrors) {
    const struct {
        const char* input;
        char separator;
        const char* message;
    } cases[] = {
        {"1.234,5\n", ',', "'1,234,5' is not a valid floating point value"},
        {"1.234,5\n", '.', "'1.234.5' is not a valid floating point value"},
        {"12 5\n", ',', "'12 5' is not a valid floating point value"},
        {"\n", ',', "'' is not a valid floating point value"},
        // The end of input reads as an empty line.
        {"", ',', "'' is not a valid floating point value"},
    };
    for (const auto& c : cases) {
        Console console(c.input, false, c.separator);
        try {
            const double value = console.text.ReadOperatorValue();
            ADD_FAILURE() << testsupport::HexOf(c.input) << " gave " << value;
        } catch (const platform::ConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << testsupport::HexOf(c.input);
        }
    }
}

// ReadWholeNumber skips blank lines and leading blanks and tabs, parses the first token, and
// discards the rest of that line.
TEST(ConsoleText, ReadWholeNumber) {
    const std::optional<std::string> none;
    // 31 zeros plus "2" is exactly 32 characters, and plus "17" it is 33, so these cases sit on
    // both sides of a 32-character token.
    const std::string zeros(31, '0');
    const struct {
        std::string input;
        std::int32_t expected;
        std::optional<std::string> nextLine;  // the line read after the number
    } cases[] = {
        {"17\nnext\n", 17, "next"},
        // The rest of the number's line is dropped.
        {"  17 abc\nnext\n", 17, "next"},
        {"17 18\nnext\n", 17, "next"},
        {"-5\r\nnext\n", -5, "next"},
        {"$1F\tx\nnext\n", 31, "next"},
        // Empty lines, blanks and tabs in front are skipped.
        {"\n\r\n \t\n\t 42\nnext\n", 42, "next"},
        {"17", 17, none},
        {"17\n", 17, none},
        // Leading zeros beyond 32 characters do not cut the number short.
        {zeros + "17 tail\nnext\n", 17, "next"},
        {zeros + zeros + "12345\nnext\n", 12345, "next"},
        {zeros + "2\nnext\n", 2, "next"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testsupport::HexOf(c.input));
        Console console(c.input);
        EXPECT_EQ(console.text.ReadWholeNumber(), c.expected);
        EXPECT_EQ(console.text.ReadLine(), c.nextLine);
    }
}

// "17abc 5" fails because the token runs up to the blank. With 31 zeros, the 'x' of "1x" falls at
// the 33rd character, so a reader that looked at only 32 characters would miss it.
TEST(ConsoleText, ReadWholeNumberErrors) {
    for (const std::string& input :
         std::vector<std::string>{"", "\n\n", "  \t\r\n", "12a\n", "17abc 5\n", "2147483648\n",
                                  "12,5\n", std::string(31, '0') + "1x\n"}) {
        SCOPED_TRACE(testsupport::HexOf(input));
        Console console(input);
        try {
            const std::int32_t value = console.text.ReadWholeNumber();
            ADD_FAILURE() << "gave " << value;
        } catch (const platform::InOutError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid numeric input");
        }
    }
}

// ReadWholeNumber leaves the input at the next line, and "12,5" parses under '.' because either
// separator is accepted. The final nullopt shows that nothing else was consumed.
TEST(ConsoleText, NumberThenValueAsTheWriterAsks) {
    Console console("  17 abc\n12,5\n", false, '.');
    EXPECT_EQ(console.text.ReadWholeNumber(), 17);
    EXPECT_DOUBLE_EQ(console.text.ReadOperatorValue(), 12.5);
    EXPECT_EQ(console.text.ReadLine(), std::nullopt);
}

}  // namespace

// --- Lines longer than the programs can use ---

constexpr std::size_t kBound = platform::kMaxLineLength;
// The exact InOutError message that every reader must give for an over-long line.
constexpr char kLineTooLong[] = "Cannot read from the console. Line longer than 65536 bytes";

// Each way in which the programs read a typed line.
const struct Reader {
    const char* name;
    void (*read)(ConsoleText&);
} kReaders[] = {
    {"ReadLine", [](ConsoleText& c) { c.ReadLine(); }},
    {"WaitForEnter", [](ConsoleText& c) { c.WaitForEnter(); }},
    {"ReadOperatorValue", [](ConsoleText& c) { c.ReadOperatorValue(); }},
    {"ReadWholeNumber", [](ConsoleText& c) { c.ReadWholeNumber(); }},
};

// Passes only if the read throws InOutError with exactly kLineTooLong. Another exception type
// escapes the catch and fails the test.
void ExpectLineTooLong(const Reader& reader, ConsoleText& console) {
    try {
        reader.read(console);
        ADD_FAILURE() << reader.name << " took the line";
    } catch (const platform::InOutError& e) {
        EXPECT_EQ(std::string(e.what()), kLineTooLong) << reader.name;
    }
}

// A line of exactly kBound bytes is accepted with "\r\n", with "\n" or with no end, so the CR of a
// CRLF is not counted against the bound.
TEST(ConsoleTextLineBound, LinesOfTheBoundAreRead) {
    const std::string full(kBound, '7');
    for (const std::string end : {"\r\n", "\n", ""}) {
        // A last line without its end counts too.
        const std::optional<std::string> next =
            end.empty() ? std::nullopt : std::optional<std::string>("next");
        Console console(full + end + next.value_or(""));
        EXPECT_EQ(console.text.ReadLine(), full);
        EXPECT_EQ(console.text.ReadLine(), next);
    }
    // The bound holds per line, blank lines before a number included.
    std::string blankLines;
    for (int i = 0; i < 3; ++i) blankLines += std::string(kBound, ' ') + "\r\n";
    // kBound - 6 zeros plus "17" plus " \t x" comes to exactly kBound characters, and each blank
    // line before it is kBound spaces.
    Console number(blankLines + std::string(kBound - 6, '0') + "17 \t x\r\nnext\n");
    EXPECT_EQ(number.text.ReadWholeNumber(), 17);
    EXPECT_EQ(number.text.ReadLine(), "next");
    // kBound - 4 spaces plus "12.5" is exactly kBound characters.
    Console value(std::string(kBound - 4, ' ') + "12.5\n");
    EXPECT_DOUBLE_EQ(value.text.ReadOperatorValue(), 12.5);
}

TEST(ConsoleTextLineBound, ALongerLineEndsTheRun) {
    const std::string longer(kBound + 1, '0');
    // A CR inside the line counts; only the one before LF is its end.
    for (const std::string& input :
         {longer + "\n", longer + "\r\n", longer, std::string(kBound, '0') + "\r\r\n"}) {
        for (const Reader& reader : kReaders) {
            // Only the last three bytes are traced, since the inputs run to kBound + 1 bytes or
            // more.
            SCOPED_TRACE(testsupport::HexOf(input.substr(input.size() - 3)));
            Console console(input);
            ExpectLineTooLong(reader, console.text);
        }
    }
    // The number's line after blank lines.
    Console number("\n \r\n" + longer + "\n");
    ExpectLineTooLong(kReaders[3], number.text);
}

// Digits without a line end, far more than the bound, handed out as they are asked for.
class EndlessLine : public std::streambuf {
  public:
    EndlessLine() { std::fill(std::begin(chunk_), std::end(chunk_), '7'); }
    // Bytes served so far, counted a whole chunk at a time.
    std::size_t handedOut = 0;

  protected:
    int_type underflow() override {
        if (handedOut >= kTotal) return traits_type::eof();
        handedOut += sizeof chunk_;
        setg(chunk_, chunk_, chunk_ + sizeof chunk_);
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    static constexpr std::size_t kTotal = std::size_t{16} << 20;
    char chunk_[4096];
};

// Each reader must throw once it is past the bound, taking at most two chunks beyond kBound rather
// than buffering the full 16 MiB.
TEST(ConsoleTextLineBound, AnEndlessLineIsNotReadIntoMemory) {
    for (const Reader& reader : kReaders) {
        EndlessLine line;
        std::istream in(&line);
        std::ostringstream out;
        ConsoleText console(in, out, false, false, WithSeparator(','));
        ExpectLineTooLong(reader, console);
        EXPECT_LE(line.handedOut, kBound + 2 * 4096) << reader.name;
    }
}
