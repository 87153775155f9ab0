/*
 * Tests conversion between UTF-8 and the Windows-1251 and CP866 code pages, and to and from the
 * terminal's charset chosen by the locale variables. Tables of text and expected bytes are checked
 * both ways; ill-formed UTF-8 and characters a page lacks become '?', while ConvertExactly returns
 * no value instead. For a terminal that is not UTF-8, a KOI8-R locale is compiled into a temporary
 * folder reached through LOCPATH.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scripted_channel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_locale.h"

namespace {

using platform::Cp1251ToUtf8;
using platform::Cp866ToUtf8;
using platform::TerminalToUtf8;
using platform::Utf8ToCp1251;
using platform::Utf8ToCp866;
using platform::Utf8ToTerminal;

// Bytes first..last inclusive.
std::string Range(int first, int last) {
    std::string bytes;
    // An int counter lets last be 0xFF; an unsigned char counter would never exceed it and the
    // loop would not end.
    for (int b = first; b <= last; ++b) bytes += static_cast<char>(b);
    return bytes;
}

const std::string kUpper = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
const std::string kLower = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";

// The alphabet strings put Ё seventh, so each code-page string is the letters' contiguous run
// split after six bytes, with Ё's own byte spliced in.
const std::string kUpper1251 = Range(0xC0, 0xC5) + "\xA8" + Range(0xC6, 0xDF);
const std::string kLower1251 = Range(0xE0, 0xE5) + "\xB8" + Range(0xE6, 0xFF);
const std::string kUpper866 = Range(0x80, 0x85) + "\xF0" + Range(0x86, 0x9F);
// CP866 lower case lies in two separate runs of 16 bytes, 0xA0–0xAF and 0xE0–0xEF.
const std::string kLower866 = Range(0xA0, 0xA5) + "\xF1" + Range(0xA6, 0xAF) + Range(0xE0, 0xEF);

TEST(CodepageCyrillic, AlphabetBothWays) {
    EXPECT_BYTES(Utf8ToCp1251(kUpper), kUpper1251);
    EXPECT_BYTES(Utf8ToCp1251(kLower), kLower1251);
    EXPECT_BYTES(Utf8ToCp866(kUpper), kUpper866);
    EXPECT_BYTES(Utf8ToCp866(kLower), kLower866);
    EXPECT_EQ(Cp1251ToUtf8(kUpper1251), kUpper);
    EXPECT_EQ(Cp1251ToUtf8(kLower1251), kLower);
    EXPECT_EQ(Cp866ToUtf8(kUpper866), kUpper);
    EXPECT_EQ(Cp866ToUtf8(kLower866), kLower);
}

TEST(CodepageCyrillic, SignsAndMixedText) {
    const struct {
        const char* utf8;
        const char* cp1251;
        const char* cp866;
    } cases[] = {
        {"№", "\xB9", "\xFC"},
        {"°", "\xB0", "\xF8"},
        {"\u00A0", "\xA0", "\xFF"},
        {"Номер СОМ порта", "\xCD\xEE\xEC\xE5\xF0 \xD1\xCE\xCC \xEF\xEE\xF0\xF2\xE0",
         "\x8D\xAE\xAC\xA5\xE0 \x91\x8E\x8C \xAF\xAE\xE0\xE2\xA0"},
        {"ALVIR-Н\r\n", "ALVIR-\xCD\r\n", "ALVIR-\x8D\r\n"},
        {"4,700\t\t! резерв", "4,700\t\t! \xF0\xE5\xE7\xE5\xF0\xE2",
         "4,700\t\t! \xE0\xA5\xA7\xA5\xE0\xA2"},
    };
    // Every row is checked four ways: into each code page and back from each.
    for (const auto& c : cases) {
        EXPECT_BYTES(Utf8ToCp1251(c.utf8), c.cp1251) << c.utf8;
        EXPECT_BYTES(Utf8ToCp866(c.utf8), c.cp866) << c.utf8;
        EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8);
        EXPECT_EQ(Cp866ToUtf8(c.cp866), c.utf8);
    }
}

TEST(CodepageAscii, UnchangedBothWays) {
    // All 128 ASCII bytes, NUL included, map to themselves in every direction.
    const std::string ascii = Range(0x00, 0x7F);
    EXPECT_BYTES(Utf8ToCp1251(ascii), ascii);
    EXPECT_BYTES(Utf8ToCp866(ascii), ascii);
    EXPECT_BYTES(Cp1251ToUtf8(ascii), ascii);
    EXPECT_BYTES(Cp866ToUtf8(ascii), ascii);
    EXPECT_EQ(Utf8ToCp1251(""), "");
    EXPECT_EQ(Cp866ToUtf8(""), "");
}

// What the code page lacks, and what is not UTF-8 at all, becomes "?": one for
// each whole character, one for each stray byte.
TEST(CodepageReplacement, CharactersTheCodePageLacks) {
    // A character one page has and the other lacks, as the euro sign, gives a byte in one column
    // and '?' in the other. A leading byte-order mark is not dropped but becomes '?'. For
    // ill-formed input each byte that forms no character gives its own '?', and a valid letter
    // right after still converts.
    const struct {
        const char* utf8;
        const char* cp1251;
        const char* cp866;
    } cases[] = {
        {"a€b",
         "a\x88"
         "b",
         "a?b"},
        {"中", "?", "?"},
        {"x😀y", "x?y", "x?y"},
        {"Ω", "?", "?"},
        {"─", "?", "\xC4"},
        {"Ґ", "\xA5", "?"},
        {"\xEF\xBB\xBFЯ", "?\xDF", "?\x9F"},
        // Ill-formed UTF-8.
        {"\xFF", "?", "?"},
        {"a\x80z", "a?z", "a?z"},
        {"a\xD0", "a?", "a?"},
        {"\xE2\x82", "??", "??"},
        {"\xE2\x82Я", "??\xDF", "??\x9F"},
        {"\xC0\xAF", "??", "??"},
        {"\xED\xA0\x80", "???", "???"},
        {"\xF4\x90\x80\x80", "????", "????"},
    };
    for (const auto& c : cases) {
        EXPECT_BYTES(Utf8ToCp1251(c.utf8), c.cp1251) << testsupport::HexOf(c.utf8);
        EXPECT_BYTES(Utf8ToCp866(c.utf8), c.cp866) << testsupport::HexOf(c.utf8);
    }
}

TEST(CodepageReplacement, UndefinedBytesReadAsQuestionMark) {
    // The letters on either side of the undefined byte still convert.
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "?");
    EXPECT_EQ(Cp1251ToUtf8("\xC0\x98\xC1"), "А?Б");
}

// Every byte that a code page defines comes back unchanged; glibc's CP1251 leaves
// only 0x98 undefined, its CP866 defines all 256.
TEST(CodepageRoundTrip, AllBytes) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string from1251 = Cp1251ToUtf8(byte);
        if (b == 0x98) {
            EXPECT_EQ(from1251, "?");
        } else {
            EXPECT_BYTES(Utf8ToCp1251(from1251), byte) << "byte " << b;
        }
        const std::string from866 = Cp866ToUtf8(byte);
        // Only the '?' byte itself may come back as "?"; any other would be a byte CP866 leaves
        // undefined.
        EXPECT_TRUE(b == '?' || from866 != "?") << "byte " << b;
        EXPECT_BYTES(Utf8ToCp866(from866), byte) << "byte " << b;
    }
    const std::string all = Range(0x00, 0xFF);
    std::string all1251 = all;
    // The undefined byte is expected as '?' at its own position, so every other byte must still
    // match.
    all1251[0x98] = '?';
    EXPECT_BYTES(Utf8ToCp1251(Cp1251ToUtf8(all)), all1251);
    EXPECT_BYTES(Utf8ToCp866(Cp866ToUtf8(all)), all);
}

TEST(CodepageRoundTrip, LongTextAndRepeatedCalls) {
    // Long enough that the output buffer has to grow several times.
    std::string utf8;
    std::string cp1251;
    for (int i = 0; i < 50000; ++i) {
        // Ё takes two UTF-8 bytes and € three, so the UTF-8 text reaches 250000 bytes against
        // 100000 code-page bytes.
        utf8 += "Ё€";
        cp1251 += "\xA8\x88";
    }
    // EXPECT_TRUE on == keeps a failure from printing both long strings.
    EXPECT_TRUE(Utf8ToCp1251(utf8) == cp1251);
    EXPECT_TRUE(Cp1251ToUtf8(cp1251) == utf8);
    // A failed character leaves nothing behind for the next call.
    EXPECT_EQ(Utf8ToCp866("\xE2\x82"), "??");
    EXPECT_BYTES(Utf8ToCp866("Я"), "\x9F");
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "?");
    EXPECT_EQ(Cp1251ToUtf8("\xDF"), "Я");
}

// --- Terminal ---

struct TerminalEnv {
    // The three fields are the values for LC_ALL, LC_CTYPE and LANG, in that order.
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
};

// Sets the three variables that choose the terminal's locale.
class ScopedTerminalEnv {
  public:
    explicit ScopedTerminalEnv(const TerminalEnv& env)
        : lcAll_("LC_ALL", env.lcAll), lcCtype_("LC_CTYPE", env.lcCtype), lang_("LANG", env.lang) {}

  private:
    testsupport::ScopedEnv lcAll_;
    testsupport::ScopedEnv lcCtype_;
    testsupport::ScopedEnv lang_;
};

// Exact conversions lose nothing: what cannot go over unchanged gives none.
TEST(CodepageExact, ConvertsWholeOrNotAtAll) {
    using platform::Charset;
    using namespace std::string_literals;
    const struct {
        const char* name;
        Charset from;
        Charset to;
        // Inputs with zero bytes use the s suffix, since a plain literal would end at the first
        // zero byte.
        std::string text;
        // An empty optional means ConvertExactly must return no value.
        std::optional<std::string> expected;
    } cases[] = {
        {"UTF-16LE to UTF-8", Charset::Utf16Le, Charset::Utf8,
         "\xFF\xFE\x21\x04\x3D\xD8\x00\xDE\r\0"s, "\uFEFFС\U0001F600\r"},
        {"UTF-8 to UTF-16LE", Charset::Utf8, Charset::Utf16Le, "С\U0001F600",
         "\x21\x04\x3D\xD8\x00\xDE"s},
        {"Windows-1251 to UTF-8", Charset::Cp1251, Charset::Utf8, "W_\xC7\xE0\xE2.\xB9", "W_Зав.№"},
        {"UTF-8 to Windows-1251", Charset::Utf8, Charset::Cp1251, "W_Зав.№", "W_\xC7\xE0\xE2.\xB9"},
        {"UTF-8 checked", Charset::Utf8, Charset::Utf8, "Зав", "Зав"},
        {"odd UTF-16LE byte", Charset::Utf16Le, Charset::Utf8, "a\0b"s, std::nullopt},
        {"lone surrogate", Charset::Utf16Le, Charset::Utf8, "\x00\xDC"s, std::nullopt},
        {"byte Windows-1251 lacks", Charset::Cp1251, Charset::Utf8, "a\x98", std::nullopt},
        {"letter Windows-1251 lacks", Charset::Utf8, Charset::Cp1251, "a€日", std::nullopt},
        {"malformed UTF-8", Charset::Utf8, Charset::Utf16Le, "a\xC0\x80", std::nullopt},
        {"UTF-8 surrogate", Charset::Utf8, Charset::Utf8, "\xED\xA0\x80", std::nullopt},
        {"UTF-8 cut short", Charset::Utf8, Charset::Cp1251, "\xD0", std::nullopt},
    };
    // The first row shows a leading byte-order mark kept as U+FEFF and a surrogate pair joined
    // into one character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto converted = platform::ConvertExactly(c.text, c.from, c.to);
        // An assertion stops the row before either optional is dereferenced when only one has a
        // value.
        ASSERT_EQ(converted.has_value(), c.expected.has_value());
        if (converted) {
            EXPECT_BYTES(*converted, *c.expected);
        }
    }
}

TEST(CodepageTerminal, Utf8TerminalsPassTextThrough) {
    // Stray bytes too: the terminal gets exactly what the program holds.
    const std::string text = "Привет, мир! № \xFF\t\r\n";
    const TerminalEnv cases[] = {
        {"C.UTF-8", "", ""},
        {"ru_RU.UTF-8", "", ""},
        {"", "ru_RU.utf8", "C"},
        {"", "", "ru_RU.UTF-8"},
        {"xx_NOWHERE.KOI8-R", "", ""},  // missing locale: assume UTF-8
        {"", "", ""},                   // the C locale says nothing about the terminal
        {"POSIX", "", ""},
    };
    for (const TerminalEnv& env : cases) {
        ScopedTerminalEnv scoped(env);
        // The stray 0xFF byte survives: a UTF-8 terminal gets no replacement.
        EXPECT_EQ(Utf8ToTerminal(text), text)
            << "LC_ALL=" << env.lcAll << " LC_CTYPE=" << env.lcCtype << " LANG=" << env.lang;
        EXPECT_EQ(TerminalToUtf8(text), text)
            << "LC_ALL=" << env.lcAll << " LC_CTYPE=" << env.lcCtype << " LANG=" << env.lang;
    }
}

// A KOI8-R locale of our own, compiled into a temporary folder and found through
// LOCPATH, stands for a terminal that is not UTF-8.
TEST(CodepageTerminal, ConvertsForAnotherCharset) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::CompileTestLocale(dir.Path(), "xx_TEST.KOI8-R", "KOI8-R", ""))
        << "localedef (package locales) is needed";
    testsupport::ScopedEnv locpath("LOCPATH", dir.Path().string());

    const std::string utf8 = "Привет, мир!\r\n";
    const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2!\r\n";
    // Each row reaches the KOI8-R locale through a different variable: LC_ALL, LC_CTYPE above a
    // LANG of C, or LANG alone.
    const TerminalEnv converting[] = {
        {"xx_TEST.KOI8-R", "", ""},
        {"", "xx_TEST.KOI8-R", "C"},
        {"", "", "xx_TEST.KOI8-R"},
    };
    for (const TerminalEnv& env : converting) {
        ScopedTerminalEnv scoped(env);
        const std::string where =
            std::string("LC_ALL=") + env.lcAll + " LC_CTYPE=" + env.lcCtype + " LANG=" + env.lang;
        EXPECT_BYTES(Utf8ToTerminal(utf8), koi8) << where;
        EXPECT_EQ(TerminalToUtf8(koi8), utf8) << where;
        // The euro sign has no KOI8-R byte and becomes '?' on the way to the terminal.
        EXPECT_BYTES(Utf8ToTerminal("a€b"), "a?b") << where;
    }
    // LC_ALL overrides LC_CTYPE; under LOCPATH only the C locales remain besides ours.
    ScopedTerminalEnv scoped({"C", "xx_TEST.KOI8-R", "xx_TEST.KOI8-R"});
    // With LC_ALL at C, the KOI8-R settings below it are ignored and text passes through
    // unchanged.
    EXPECT_EQ(Utf8ToTerminal(utf8), utf8);
}

}  // namespace
