/*
 * Checks the number helpers that must not follow the process's C locale. FormatFixed writes a
 * value with a minimum width, a count of decimals and a given separator. ParseFloat reads decimal
 * text at long double precision and accepts only that separator. RoundHalfEven rounds to a
 * saturated long long, FormatGeneral writes 15 significant digits in fixed or scientific form, and
 * RegionalSettings together with WindowsPatternFromStrftime take separators and date and time
 * patterns from POSIX locales. Most tests are tables in which every row is checked and labelled on
 * failure. Several tests need the ru_RU.UTF-8 locale to be installed.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "platform/regional.h"
#include "tests/support/conversion_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_locale.h"

namespace {

using platform::FormatFixed;
using platform::ParseFloat;
using platform::RegionalSettings;
using platform::RoundHalfEven;
using testsupport::WithSeparator;

struct FixedCase {
    // The value is a long double, so values beyond a double's range or precision can be tested
    // too.
    long double value;
    // Minimum total width: a shorter result is padded with blanks on the left, and a longer one is
    // never cut, as in "12345.678" at width 6.
    int width;
    // Digits after the separator; with 0 no separator is written, so 2.5 becomes "3".
    int decimals;
    // The separator is handed over through WithSeparator and written in place of the decimal
    // point.
    char separator;
    const char* expected;
};

TEST(NumbersFormatFixed, Table) {
    // Infinity and NaN are written as the upper-case words INF and NAN, with a minus for negative
    // infinity, and are still padded to the width.
    const long double inf = std::numeric_limits<long double>::infinity();
    const FixedCase cases[] = {
        // Exact halves go away from zero.
        {2.0625, 1, 3, '.', "2.063"},
        {-2.0625, 1, 3, '.', "-2.063"},
        {0.125, 1, 2, '.', "0.13"},
        {-0.125, 1, 2, '.', "-0.13"},
        {2.5, 1, 0, '.', "3"},
        {-2.5, 1, 0, '.', "-3"},
        {0.5, 1, 0, '.', "1"},
        // The 18-digit form decides, not the exact binary value: 1.005 is
        // 1.00499999999999989..., whose 4th and later decimals are at least half.
        {1.005, 1, 3, '.', "1.005"},
        {1.005, 1, 2, '.', "1.00"},
        {0.0005, 1, 3, '.', "0.001"},
        {-0.0005, 1, 3, '.', "-0.001"},
        {0.0015, 1, 3, '.', "0.002"},
        {2.675, 1, 2, '.', "2.67"},
        {4.35, 1, 1, '.', "4.3"},
        // Just below the half, but half once taken to 18 digits.
        {1.0004999999999999998L, 1, 3, '.', "1.001"},
        {1.0004999999L, 1, 3, '.', "1.000"},
        // Digits beyond the 18th are zeros.
        {0.1, 1, 20, '.', "0.10000000000000000600"},
        {1e20, 1, 3, '.', "100000000000000000000.000"},
        {123456789012345678901234.0, 1, 1, '.', "123456789012345686000000.0"},
        // Zero and values that round to it carry no minus.
        {0.0, 1, 3, '.', "0.000"},
        {-0.0, 1, 3, '.', "0.000"},
        {-0.0004, 1, 3, '.', "0.000"},
        {-0.4, 1, 0, '.', "0"},
        {1e-10, 1, 3, '.', "0.000"},
        {-1e-300, 6, 3, '.', " 0.000"},
        // Carries that add an integer digit.
        {9.9996, 1, 3, '.', "10.000"},
        {-9.9996, 1, 3, '.', "-10.000"},
        {999.9995, 1, 3, '.', "1000.000"},
        {9.995L, 1, 2, '.', "10.00"},
        {9.5, 1, 0, '.', "10"},
        {0.9996, 1, 3, '.', "1.000"},
        // A carry that stops at the first digit below nine.
        {1.9996, 1, 3, '.', "2.000"},
        // Width: blanks on the left, never truncation.
        {4.7, 6, 3, '.', " 4.700"},
        {4700, 6, 3, '.', "4700.000"},
        {4.7, 10, 3, '.', "     4.700"},
        {-4.7, 10, 3, '.', "    -4.700"},
        {12345.678, 6, 3, '.', "12345.678"},
        {4.7, 6, 2, '.', "  4.70"},
        {-1.25, 1, 1, '.', "-1.3"},
        {17, 1, 0, '.', "17"},
        {17, 4, 0, '.', "  17"},
        // The regional separator.
        {4.7, 6, 3, ',', " 4,700"},
        {-2.0625, 1, 3, ',', "-2,063"},
        {1234567.5, 1, 2, ',', "1234567,50"},
        // Non-finite values.
        {std::numeric_limits<long double>::quiet_NaN(), 6, 3, '.', "   NAN"},
        {inf, 1, 3, '.', "INF"},
        {-inf, 6, 3, '.', "  -INF"},
    };
    for (const FixedCase& c : cases) {
        // The value is cast to double only for the failure message; FormatFixed itself receives
        // the full long double.
        EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals, WithSeparator(c.separator)), c.expected)
            << "value " << static_cast<double>(c.value) << " width " << c.width << " decimals "
            << c.decimals << " separator " << c.separator;
    }
}

TEST(NumbersFormatFixed, HugeExtendedValueIsWrittenInFull) {
    // 1e4000 is finite as a long double; only its first 18 digits are significant.
    const std::string expected = "1" + std::string(4000, '0') + ".00";
    // The L suffix keeps the literal a long double, since as a double it would be infinite.
    EXPECT_EQ(FormatFixed(1e4000L, 1, 2, WithSeparator('.')), expected);
}

TEST(NumbersFormatFixed, IgnoresTheCLibraryLocale) {
    // Qt sets the process locale from the environment; the output must not follow it.
    const testsupport::ScopedCLocale russian(LC_NUMERIC, "ru_RU.UTF-8");
    // Ok reports whether the locale could be set; without it the check below would prove nothing.
    ASSERT_TRUE(russian.Ok())
        << "the ru_RU.UTF-8 locale is missing (scripts/install-deps.sh generates it)";
    // Under ru_RU the C library's decimal point is a comma, so formatting that followed the locale
    // would give " 4,700".
    EXPECT_EQ(FormatFixed(4.7, 6, 3, WithSeparator('.')), " 4.700");
    EXPECT_EQ(ParseFloat("4.7", '.'), 4.7L);
    // Parsing takes only the separator it is given, not the locale's comma.
    EXPECT_EQ(ParseFloat("4,7", '.'), std::nullopt);
}

struct ParseCase {
    // The text is handed to ParseFloat exactly as written, with no trimming.
    const char* text;
    char separator;
    // nullopt marks a text that must be refused.
    std::optional<long double> expected;
};

TEST(NumbersParseFloat, Table) {
    // An empty optional is the expected result of every rejected row.
    const std::optional<long double> none;
    // The rows pin down the grammar: an optional sign, digits with at most one separator where
    // either side may be empty, then an optional e or E with an optional sign and digits, where a
    // bare exponent marker is ignored. A result beyond the largest finite double is refused even
    // though a long double could hold it, and a result too small for a long double becomes zero.
    // Whitespace, thousands separators, a second sign, hex, inf and nan are refused, as is a sign
    // or an exponent with nothing before it.
    const ParseCase cases[] = {
        // Accepted forms.
        {"1.5", '.', 1.5L},
        {"1,5", ',', 1.5L},
        {".5", '.', 0.5L},
        {"5.", '.', 5.0L},
        {",25", ',', 0.25L},
        {"+5", '.', 5.0L},
        {"-5,", ',', -5.0L},
        {"007", '.', 7.0L},
        {"1e", '.', 1.0L},
        {"1E+", '.', 1.0L},
        {"1e-", '.', 1.0L},
        {"1e3", '.', 1000.0L},
        {"1.5E-2", '.', 0.015L},
        {"-2.5e+1", '.', -25.0L},
        {".5e1", '.', 5.0L},
        {"4,700", ',', 4.7L},
        {"0", '.', 0.0L},
        {"-0", '.', 0.0L},
        {"0.000e-99999999999999999999", '.', 0.0L},
        {"0e999999999999", '.', 0.0L},
        // Extended precision, not a double.
        {"0.1", '.', 0.1L},
        {"2.0625", '.', 2.0625L},
        // At and beyond the edges of a double.
        {"1.7976931348623157e308", '.', 1.7976931348623157e308L},
        {"-1.7976931348623157e308", '.', -1.7976931348623157e308L},
        {"1.7976931348623159e308", '.', none},
        {"1e308", '.', 1e308L},
        {"1e309", '.', none},
        {"1e400", '.', none},
        {"-1e400", '.', none},
        {"1e999999999999", '.', none},
        {"1e99999999999999999999999999", '.', none},
        {"1e-400", '.', 1e-400L},
        {"1e-99999", '.', 0.0L},
        {"-1e-99999", '.', 0.0L},
        // The separator alone: digits are missing on both sides, which is allowed.
        {",", ',', 0.0L},
        {".", '.', 0.0L},
        {"-.", '.', 0.0L},
        {".e1", '.', 0.0L},
        {",", '.', none},
        // Rejected forms.
        {"", '.', none},
        {"+", '.', none},
        {"-", '.', none},
        {"e5", '.', none},
        {"E", '.', none},
        {" 1", '.', none},
        {"1 ", '.', none},
        {"1 000", '.', none},
        {"1.2", ',', none},
        {"1,2", '.', none},
        {"1,2,3", ',', none},
        {"1.2.3", '.', none},
        {"--1", '.', none},
        {"+-1", '.', none},
        {"1e+-5", '.', none},
        {"1e5.5", '.', none},
        {"1e5e5", '.', none},
        {"0x10", '.', none},
        {"inf", '.', none},
        {"-INF", '.', none},
        {"nan", '.', none},
        {"12a", '.', none},
        {"1d3", '.', none},
        {"1\t", '.', none},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseFloat(c.text, c.separator), c.expected)
            << "text \"" << c.text << "\" separator " << c.separator;
    }
}

TEST(NumbersParseFloat, TextWithEmbeddedNulIsRejected) {
    // The explicit length keeps the NUL inside the view; a reader that stopped at the NUL would
    // see "1" and accept it.
    EXPECT_EQ(ParseFloat(std::string_view("1\0", 2), '.'), std::nullopt);
    EXPECT_EQ(ParseFloat(std::string_view("1.5", 2), '.'), 1.0L);  // only the view is read
}

TEST(NumbersParseFloat, ConvertsAtExtendedPrecision) {
    const std::optional<long double> value = ParseFloat("0.1", '.');
    ASSERT_TRUE(value.has_value());
    // 0.1 has no exact binary form, so the long double result differs from the widened double 0.1;
    // equality here would mean the text passed through a double.
    EXPECT_NE(*value, static_cast<long double>(0.1));
}

TEST(NumbersParseFloat, LongDigitStringsConvert) {
    // Many digits on either side of the separator, balanced by the exponent.
    EXPECT_EQ(ParseFloat("0." + std::string(1000, '0') + "1e1001", '.'), 1.0L);
    // A 5001-digit integer, 10^5000, scaled by 10^-5000.
    EXPECT_EQ(ParseFloat("1" + std::string(5000, '0') + "e-5000", '.'), 1.0L);
    // The ",5" adds 5e-5001 after scaling, far below a long double's precision, so the result is
    // still 1.
    EXPECT_EQ(ParseFloat("1" + std::string(5000, '0') + ",5e-5000", ','), 1.0L);
    // Trailing zeros after the separator change nothing, however many there are.
    EXPECT_EQ(ParseFloat("2.5" + std::string(3000, '0'), '.'), 2.5L);
    // Too many integer digits for a double, and far too few.
    EXPECT_EQ(ParseFloat("1" + std::string(400, '0'), '.'), std::nullopt);
    // 10^-6001 underflows to zero instead of being refused.
    EXPECT_EQ(ParseFloat("0." + std::string(6000, '0') + "1", '.'), 0.0L);
    // A rejected character at the very end of a long text.
    EXPECT_EQ(ParseFloat(std::string(3000, '9') + "x", '.'), std::nullopt);
}

TEST(NumbersParseFloat, ReadsWhatFormatFixedWrites) {
    for (char separator : {'.', ','}) {
        // 2.0625 is a tie at three decimals and rounds away from zero, giving "2.063" or "2,063".
        const std::string text = FormatFixed(2.0625, 1, 3, WithSeparator(separator));
        // The expected value is 2.063L, so the round trip has to hold at long double precision as
        // well.
        EXPECT_EQ(ParseFloat(text, separator), 2.063L) << text;
    }
}

TEST(NumbersRoundHalfEven, Table) {
    const struct {
        long double value;
        long long expected;
    } cases[] = {
        {0.0L, 0},
        {-0.0L, 0},
        {0.5L, 0},
        {1.5L, 2},
        {2.5L, 2},
        {3.5L, 4},
        {-0.5L, 0},
        {-1.5L, -2},
        {-2.5L, -2},
        {-3.5L, -4},
        {2.4999999L, 2},
        {2.5000001L, 3},
        {-2.4999999L, -2},
        {-2.6L, -3},
        {0.49999999999999999L, 0},
        {17.0L, 17},
        {-17.0L, -17},
        {4503599627370496.5L, 4503599627370496},
        {4503599627370497.5L, 4503599627370498},
        {1e18L, 1000000000000000000},
        {-9223372036854775808.0L, std::numeric_limits<long long>::min()},
        {1e30L, std::numeric_limits<long long>::max()},
        {-1e30L, std::numeric_limits<long long>::min()},
        {std::numeric_limits<long double>::infinity(), std::numeric_limits<long long>::max()},
    };
    // Ties go to the even neighbour in both signs (0.5 to 0, 2.5 to 2, -3.5 to -4).
    // 4503599627370496.5 is 2^52 + 0.5, which needs 54 significant bits and so is exact only in a
    // long double wider than a double. Values beyond long long saturate to its minimum or maximum,
    // and so does infinity.
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.value), c.expected) << static_cast<double>(c.value);
    }
    // NaN gives 0 rather than either bound; it is kept out of the table because NaN compares
    // unequal to everything.
    EXPECT_EQ(RoundHalfEven(std::numeric_limits<long double>::quiet_NaN()), 0);
}

// --- Regional settings ---

void ExpectSettings(const RegionalSettings& rs, char decimal, char time, const std::string& date,
                    const std::string& longTime) {
    // Compares the four fields the tests rely on; each mismatch is reported against its own field.
    EXPECT_EQ(rs.decimalSeparator, decimal);
    EXPECT_EQ(rs.timeSeparator, time);
    EXPECT_EQ(rs.shortDateFormat, date);
    EXPECT_EQ(rs.longTimeFormat, longTime);
}

TEST(RegionalSettings, RussianStation) {
    // The preset's hour has no leading zero ("H"), while FromLocale for ru_RU gives "HH", so the
    // preset is a fixed value and is not read from the locale.
    ExpectSettings(RegionalSettings::Russian(), ',', ':', "dd.MM.yyyy", "H:mm:ss");
}

TEST(RegionalSettings, FromLocale) {
    // The trace is attached to every failure below, since a missing locale shows only as wrong
    // values.
    SCOPED_TRACE("ru_RU.UTF-8 must exist (scripts/install-deps.sh generates it)");
    ExpectSettings(RegionalSettings::FromLocale("ru_RU.UTF-8", "ru_RU.UTF-8"), ',', ':',
                   "dd.MM.yyyy", "HH:mm:ss");
    // C and POSIX give a dot and the patterns from "%m/%d/%y" and "%H:%M:%S".
    ExpectSettings(RegionalSettings::FromLocale("C", "C"), '.', ':', "MM/dd/yy", "HH:mm:ss");
    ExpectSettings(RegionalSettings::FromLocale("POSIX", "POSIX"), '.', ':', "MM/dd/yy",
                   "HH:mm:ss");
    // Each category comes from its own locale.
    ExpectSettings(RegionalSettings::FromLocale("ru_RU.UTF-8", "C"), ',', ':', "MM/dd/yy",
                   "HH:mm:ss");
    ExpectSettings(RegionalSettings::FromLocale("C", "ru_RU.UTF-8"), '.', ':', "dd.MM.yyyy",
                   "HH:mm:ss");
    // A locale that does not exist gives the C settings.
    ExpectSettings(RegionalSettings::FromLocale("xx_NOWHERE.UTF-8", "xx_NOWHERE.UTF-8"), '.', ':',
                   "MM/dd/yy", "HH:mm:ss");
    // Only the time locale is unknown here, so the comma from the numeric locale still holds while
    // the patterns fall back to C.
    ExpectSettings(RegionalSettings::FromLocale("ru_RU.UTF-8", "xx_NOWHERE"), ',', ':', "MM/dd/yy",
                   "HH:mm:ss");
}

TEST(RegionalSettings, FromLocaleLeavesTheProcessLocaleAlone) {
    // A null locale only queries the current setting; the result is copied into a string because
    // later setlocale calls may overwrite the returned buffer.
    const std::string before = setlocale(LC_ALL, nullptr);
    RegionalSettings::FromLocale("ru_RU.UTF-8", "ru_RU.UTF-8");
    // Any change to the process's locale, even one restored later under another name, would show
    // here.
    EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
}

// Only the decimal separator and the short date are compared, since they differ between C and
// ru_RU while the time pattern does not.
TEST(RegionalSettings, FromEnvironmentFollowsPosixPrecedence) {
    const struct {
        const char* lcAll;
        const char* lcNumeric;
        const char* lcTime;
        const char* lang;
        char decimal;
        const char* date;
    } cases[] = {
        {"", "", "", "", '.', "MM/dd/yy"},
        {"", "", "", "ru_RU.UTF-8", ',', "dd.MM.yyyy"},
        {"", "ru_RU.UTF-8", "", "C", ',', "MM/dd/yy"},
        {"", "C", "ru_RU.UTF-8", "", '.', "dd.MM.yyyy"},
        {"", "C", "C", "ru_RU.UTF-8", '.', "MM/dd/yy"},
        {"ru_RU.UTF-8", "C", "C", "C", ',', "dd.MM.yyyy"},
        {"C", "ru_RU.UTF-8", "ru_RU.UTF-8", "ru_RU.UTF-8", '.', "MM/dd/yy"},
        {"xx_NOWHERE", "ru_RU.UTF-8", "", "", '.', "MM/dd/yy"},
    };
    // The rows show that an empty variable counts as unset, that LC_ALL overrides everything, that
    // a category variable overrides LANG, and that an unknown LC_ALL yields the C settings instead
    // of falling through to LC_NUMERIC.
    for (const auto& c : cases) {
        // The variables are held in scoped objects for one row each, so each row starts from its
        // own four values.
        testsupport::ScopedEnv lcAll("LC_ALL", c.lcAll);
        testsupport::ScopedEnv lcNumeric("LC_NUMERIC", c.lcNumeric);
        testsupport::ScopedEnv lcTime("LC_TIME", c.lcTime);
        testsupport::ScopedEnv lang("LANG", c.lang);
        const RegionalSettings rs = RegionalSettings::FromEnvironment();
        EXPECT_EQ(rs.decimalSeparator, c.decimal)
            << "LC_ALL=" << c.lcAll << " LC_NUMERIC=" << c.lcNumeric << " LANG=" << c.lang;
        EXPECT_EQ(rs.shortDateFormat, c.date)
            << "LC_ALL=" << c.lcAll << " LC_TIME=" << c.lcTime << " LANG=" << c.lang;
    }
}

// A locale of our own, compiled into a temporary folder and found through LOCPATH,
// shows that the separators and patterns really come from the locale's data.
TEST(RegionalSettings, FromLocaleReadsTheLocalesOwnPatterns) {
    testsupport::TempDir dir;
    // Locale source text in localedef syntax, with a decimal point, a date format and a time
    // format that no installed locale is likely to share.
    const std::string own =
        "LC_NUMERIC\ndecimal_point \";\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n"
        "LC_TIME\n"
        "abday \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
        "day \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
        "abmon \"1\";\"2\";\"3\";\"4\";\"5\";\"6\";\"7\";\"8\";\"9\";\"10\";\"11\";\"12\"\n"
        "mon \"1\";\"2\";\"3\";\"4\";\"5\";\"6\";\"7\";\"8\";\"9\";\"10\";\"11\";\"12\"\n"
        "d_t_fmt \"%c\"\nd_fmt \"%e/%m %Y\"\nt_fmt \"%k.%M.%S\"\nam_pm \"\";\"\"\n"
        "t_fmt_ampm \"\"\nEND LC_TIME\n";
    // The locale is compiled into the temporary folder; the test stops if localedef is missing.
    ASSERT_TRUE(testsupport::CompileTestLocale(dir.Path(), "xx_TEST.UTF-8", "UTF-8", own))
        << "localedef (package locales) is needed";
    // LOCPATH makes the C library search the temporary folder for locales first.
    testsupport::ScopedEnv locpath("LOCPATH", dir.Path().string());
    // ";" comes from decimal_point, the time separator "." from "%k.%M.%S", "d/MM yyyy" from
    // "%e/%m %Y", and "H.mm.ss" from the same time format.
    ExpectSettings(RegionalSettings::FromLocale("xx_TEST.UTF-8", "xx_TEST.UTF-8"), ';', '.',
                   "d/MM yyyy", "H.mm.ss");
}

TEST(RegionalWindowsPattern, Table) {
    const struct {
        const char* strftime;
        const char* windows;
    } cases[] = {
        {"%d.%m.%Y", "dd.MM.yyyy"},
        {"%m/%d/%y", "MM/dd/yy"},
        {"%e.%m.%y", "d.MM.yy"},
        {"%Y-%m-%d", "yyyy-MM-dd"},
        {"%H:%M:%S", "HH:mm:ss"},
        {"%k:%M:%S", "H:mm:ss"},
        {"%I:%M:%S %p", "hh:mm:ss tt"},
        {"%l:%M %P", "h:mm tt"},
        {"%T", "HH:mm:ss"},
        {"%D", "MM/dd/yy"},
        {"%F", "yyyy-MM-dd"},
        {"%R", "HH:mm"},
        {"%r", "hh:mm:ss tt"},
        {"%a %d %b %Y", "ddd dd MMM yyyy"},
        {"%A, %B %d", "dddd, MMMM dd"},
        {"%Ey %OH", "yy HH"},
        {"%-d.%-m.%Y %-H:%M", "d.M.yyyy H:mm"},
        {"%-I:%-M:%-S %-e %-y %h%n%t%%", "h:m:s d yy MMM\n\t%"},
        {"100%%", "100%"},
        {"%Y年%m月%d日", "yyyy年MM月dd日"},
        {"%q", "%q"},
        {"%d%", "dd%"},
        {"", ""},
        {"plain", "plain"},
    };
    // The rows map %d to dd and %e or %-d to d, %k to H and %l to h, %p and %P to tt, and %b or %h
    // to MMM. %T, %D, %F, %R and %r expand to their parts, E and O modifiers are dropped, %n and
    // %t become a newline and a tab, and %% becomes a single percent. An unknown %q is kept as
    // written and a trailing lone % is kept, while text outside conversions passes through
    // unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::WindowsPatternFromStrftime(c.strftime), c.windows) << c.strftime;
    }
}

// --- General form with 15 significant digits ---

struct GeneralCase {
    // A double, since FormatGeneral works on the exact binary value of a double.
    double value;
    // The exponent is padded with zeros to at least this many digits but never cut: 1e15 gives
    // "1E015" with 3 and "1E15" with 1, while 1e-300 keeps its three digits with 1.
    int minExponentDigits;
    // The separator is used both in fixed and in scientific form.
    char separator;
    const char* expected;
};

TEST(NumbersFormatGeneral, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    // The value is rounded to 15 significant digits from its exact binary value, with ties away
    // from zero. Fixed notation is used when the rounded magnitude is at least 0.0001 and below
    // 1e15; otherwise the form is scientific, with an upper-case E and a sign only on negative
    // exponents. Trailing zeros and a bare separator are dropped, and zero of either sign is "0".
    const GeneralCase cases[] = {
        // Plain fixed notation; trailing zeros and a bare separator go.
        {0.123, 3, ',', "0,123"},
        {-0.05, 3, ',', "-0,05"},
        {2.0, 3, ',', "2"},
        {-1.0, 3, ',', "-1"},
        {64.5, 3, ',', "64,5"},
        {100.0, 3, ',', "100"},
        {123456.789, 3, ',', "123456,789"},
        {2147483647.0, 3, ',', "2147483647"},
        {0.1, 3, ',', "0,1"},
        {0.3, 3, ',', "0,3"},
        {1.0 / 3, 3, ',', "0,333333333333333"},
        {2.0 / 3, 3, ',', "0,666666666666667"},
        {-2.0 / 3, 3, ',', "-0,666666666666667"},
        {0.000123456789012345678, 3, ',', "0,000123456789012346"},
        // Zero of either sign.
        {0.0, 3, ',', "0"},
        {-0.0, 3, ',', "0"},
        {0.0, 1, '.', "0"},
        // Exact binary ties round up in magnitude, not to even.
        {12345678901234.25, 3, ',', "12345678901234,3"},
        {-12345678901234.25, 3, ',', "-12345678901234,3"},
        {100000000000000.5, 3, ',', "100000000000001"},
        {1234567890123445.0, 3, ',', "1,23456789012345E015"},
        {-1234567890123445.0, 3, ',', "-1,23456789012345E015"},
        // The exact binary value decides, not its shortest decimal form:
        // 9.999999999999995 is 9.99999999999999467..., 1.000000000000005 is
        // 1.00000000000000510..., 1.0000000000000049 is 1.00000000000000488...
        {9.999999999999995, 3, ',', "9,99999999999999"},
        {1.000000000000005, 3, ',', "1,00000000000001"},
        {1.0000000000000049, 3, ',', "1"},
        // Carries: through every digit (one more integer digit, or none left below
        // the point), and one that stops at the first digit below nine.
        {9.9999999999999991, 3, ',', "10"},
        {0.99999999999999989, 3, ',', "1"},
        {1.9999999999999998, 3, ',', "2"},
        // The upper edge of fixed notation, judged after rounding.
        {999999999999999.0, 3, ',', "999999999999999"},
        {999999999999999.4, 3, ',', "999999999999999"},
        {999999999999999.5, 3, ',', "1E015"},
        {999999999999999.9, 3, ',', "1E015"},
        {-999999999999999.9, 3, ',', "-1E015"},
        {1e15, 3, ',', "1E015"},
        {1e15, 1, ',', "1E15"},
        {1.5e15, 3, ',', "1,5E015"},
        // The lower edge: values just under 0.0001 that round to it are fixed.
        {0.0001, 3, ',', "0,0001"},
        {-0.0001, 3, ',', "-0,0001"},
        {0.00009999999999999995, 3, ',', "0,0001"},
        {9.9999999999999e-5, 3, ',', "9,9999999999999E-005"},
        // Scientific notation and the exponent width.
        {0.000015, 3, ',', "1,5E-005"},
        {0.000015, 1, ',', "1,5E-5"},
        {0.000015, 2, ',', "1,5E-05"},
        {-0.000015, 3, ',', "-1,5E-005"},
        {0.00001, 3, ',', "1E-005"},
        {1.5e-10, 3, ',', "1,5E-010"},
        {1e22, 3, ',', "1E022"},
        {1e15, 4, ',', "1E0015"},
        {123456789012345678.0, 3, ',', "1,23456789012346E017"},
        {9.999999999999999e20, 3, ',', "1E021"},
        {1e-300, 3, ',', "1E-300"},
        {1e-300, 1, ',', "1E-300"},
        {1e-300, 4, ',', "1E-0300"},
        {1e100, 1, ',', "1E100"},
        {1.7976931348623157e308, 3, ',', "1,79769313486232E308"},
        {-1.7976931348623157e308, 3, ',', "-1,79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), 3, ',', "4,94065645841247E-324"},
        {-std::numeric_limits<double>::denorm_min(), 3, ',', "-4,94065645841247E-324"},
        // The separator comes from the settings.
        {64.5, 3, '.', "64.5"},
        {-0.05, 3, '.', "-0.05"},
        {0.000015, 3, '.', "1.5E-005"},
        {1234567890123445.0, 3, '.', "1.23456789012345E015"},
        // Non-finite values.
        {std::numeric_limits<double>::quiet_NaN(), 3, ',', "NAN"},
        {inf, 3, ',', "INF"},
        {-inf, 3, ',', "-INF"},
    };
    for (const GeneralCase& c : cases) {
        // The exponent width and the separator are streamed with each failure, since they change
        // the expected text.
        EXPECT_EQ(platform::FormatGeneral(c.value, c.minExponentDigits, WithSeparator(c.separator)),
                  c.expected)
            << "value " << c.value << " exponent digits " << c.minExponentDigits << " separator "
            << c.separator;
    }
}

TEST(NumbersFormatGeneral, RussianSettingsUseTheComma) {
    // The Russian preset's comma is used in fixed form and in scientific form alike.
    EXPECT_EQ(platform::FormatGeneral(64.5, 3, RegionalSettings::Russian()), "64,5");
    EXPECT_EQ(platform::FormatGeneral(0.000015, 3, RegionalSettings::Russian()), "1,5E-005");
}

TEST(NumbersFormatGeneral, IgnoresTheCLibraryLocale) {
    const testsupport::ScopedCLocale russian(LC_NUMERIC, "ru_RU.UTF-8");
    ASSERT_TRUE(russian.Ok())
        << "the ru_RU.UTF-8 locale is missing (scripts/install-deps.sh generates it)";
    EXPECT_EQ(platform::FormatGeneral(64.5, 3, WithSeparator('.')), "64.5");
    // The scientific path ignores the locale as well.
    EXPECT_EQ(platform::FormatGeneral(1.5e-10, 3, WithSeparator('.')), "1.5E-010");
    // Switching to C while asking for a comma shows that the separator comes from the settings
    // whichever way the locale differs.
    const testsupport::ScopedCLocale c(LC_NUMERIC, "C");
    EXPECT_EQ(platform::FormatGeneral(64.5, 3, WithSeparator(',')), "64,5");
}

}  // namespace
