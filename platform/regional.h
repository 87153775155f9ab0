#pragma once

#include <string>

namespace platform {

// The user's regional settings, read once at start; every formatting and parsing
// routine takes them explicitly, so nothing depends on the C library's locale.
struct RegionalSettings {
    char decimalSeparator = '.';
    char timeSeparator = ':';
    std::string shortDateFormat = "dd.MM.yyyy";  // Windows-style pattern
    std::string longTimeFormat = "H:mm:ss";

    // A Russian station's settings.
    static RegionalSettings Russian();
    // From the process environment (LC_NUMERIC, LC_TIME, LC_ALL, LANG).
    static RegionalSettings FromEnvironment();
    // From the named locale; the C settings when it does not exist.
    static RegionalSettings FromLocale(const std::string& numericLocale,
                                       const std::string& timeLocale);
};

// The name of the locale that the environment chooses for a category ("LC_NUMERIC",
// "LC_TIME", "LC_CTYPE"): LC_ALL, then the category, then LANG, else "C".
std::string EnvironmentLocaleName(const char* category);

// Turns a strftime pattern (as a locale gives it) into the Windows-style pattern.
std::string WindowsPatternFromStrftime(const std::string& pattern);

}  // namespace platform
