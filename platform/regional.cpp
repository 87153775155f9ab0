#include "platform/regional.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace platform {

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A locale object of one category, or of "C" when the name does not exist.
// newlocale leaves the process's current locale alone.
class CategoryLocale {
  public:
    CategoryLocale(int mask, const std::string& name) {
        handle_ = newlocale(mask, name.c_str(), nullptr);
        if (handle_ == nullptr) handle_ = newlocale(mask, "C", nullptr);
    }
    ~CategoryLocale() {
        if (handle_ != nullptr) freelocale(handle_);
    }
    CategoryLocale(const CategoryLocale&) = delete;
    CategoryLocale& operator=(const CategoryLocale&) = delete;

    // The item's text, or the fallback when the locale could not be made at all.
    std::string Item(nl_item item, const char* fallback) const {
        if (handle_ == nullptr) return fallback;
        const char* text = nl_langinfo_l(item, handle_);
        return text != nullptr ? text : fallback;
    }

  private:
    locale_t handle_ = nullptr;
};

// The first character between the hour and the minute that is not a letter.
char TimeSeparatorOf(const std::string& windowsPattern) {
    const std::size_t hour = windowsPattern.find_first_of("Hh");
    if (hour == std::string::npos) return ':';
    for (std::size_t i = hour; i < windowsPattern.size(); ++i) {
        const char c = windowsPattern[i];
        if (c == 'm') break;
        // A byte of a multibyte character cannot stand for a separator on its own.
        if (!IsAsciiLetter(c) && static_cast<unsigned char>(c) < 0x80) return c;
    }
    return ':';
}

// A strftime conversion and the Windows pattern that shows the same; unpadded is
// what glibc's "-" flag makes of it where that differs.
struct StrftimeConversion {
    char letter;
    const char* padded;
    const char* unpadded = nullptr;
};

constexpr StrftimeConversion kConversions[] = {
    {'d', "dd", "d"},    {'e', "d"},     {'m', "MM", "M"},     {'b', "MMM"},      {'h', "MMM"},
    {'B', "MMMM"},       {'a', "ddd"},   {'A', "dddd"},        {'Y', "yyyy"},     {'y', "yy"},
    {'H', "HH", "H"},    {'k', "H"},     {'I', "hh", "h"},     {'l', "h"},        {'M', "mm", "m"},
    {'S', "ss", "s"},    {'p', "tt"},    {'P', "tt"},          {'T', "HH:mm:ss"}, {'D', "MM/dd/yy"},
    {'F', "yyyy-MM-dd"}, {'R', "HH:mm"}, {'r', "hh:mm:ss tt"}, {'n', "\n"},       {'t', "\t"},
    {'%', "%"},
};

const StrftimeConversion* FindConversion(char letter) {
    for (const StrftimeConversion& conversion : kConversions) {
        if (conversion.letter == letter) return &conversion;
    }
    return nullptr;
}

}  // namespace

std::string EnvironmentLocaleName(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

RegionalSettings RegionalSettings::Russian() {
    return {',', ':', "dd.MM.yyyy", "H:mm:ss"};
}

RegionalSettings RegionalSettings::FromEnvironment() {
    return FromLocale(EnvironmentLocaleName("LC_NUMERIC"), EnvironmentLocaleName("LC_TIME"));
}

RegionalSettings RegionalSettings::FromLocale(const std::string& numericLocale,
                                              const std::string& timeLocale) {
    RegionalSettings rs;
    const CategoryLocale numeric(LC_NUMERIC_MASK, numericLocale);
    const std::string radix = numeric.Item(RADIXCHAR, ".");
    // A separator of more than one byte cannot be held; the C one takes its place.
    rs.decimalSeparator = radix.size() == 1 ? radix[0] : '.';

    const CategoryLocale time(LC_TIME_MASK, timeLocale);
    rs.shortDateFormat = WindowsPatternFromStrftime(time.Item(D_FMT, "%m/%d/%y"));
    rs.longTimeFormat = WindowsPatternFromStrftime(time.Item(T_FMT, "%H:%M:%S"));
    rs.timeSeparator = TimeSeparatorOf(rs.longTimeFormat);
    return rs;
}

std::string WindowsPatternFromStrftime(const std::string& pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        std::size_t k = i + 1;
        // glibc's "-" flag drops the leading zero; the alternative-form modifiers
        // change nothing that a Windows pattern can express.
        bool unpadded = false;
        while (k < pattern.size() &&
               (pattern[k] == '-' || pattern[k] == 'E' || pattern[k] == 'O')) {
            unpadded = unpadded || pattern[k] == '-';
            ++k;
        }
        if (k == pattern.size()) {
            out.append(pattern, i, std::string::npos);
            break;
        }
        const StrftimeConversion* conversion = FindConversion(pattern[k]);
        if (conversion == nullptr) {
            out.append(pattern, i, k + 1 - i);
        } else {
            out += unpadded && conversion->unpadded ? conversion->unpadded : conversion->padded;
        }
        i = k;
    }
    return out;
}

}  // namespace platform
