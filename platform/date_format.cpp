/*
 * Walks the pattern once, left to right, turning each quoted span, time separator or run of one
 * repeated letter (compared without case) into output text; afterHour carries over from the last
 * date or time letter, so an "m" run right after an hour run prints minutes.
 */
#include "platform/date_format.h"

namespace platform {

namespace {

// Pads with zeros on the left to at least digits characters; a longer value is kept whole.
void Number(std::string& out, int value, std::size_t digits) {
    std::string text = std::to_string(value);
    if (text.size() < digits) text.insert(0, digits - text.size(), '0');
    out += text;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, const LocalDateTime& t,
                           const RegionalSettings& rs) {
    std::string out;
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        // A quote with no closing match copies the rest of the pattern as it stands.
        if (c == '\'' || c == '"') {
            const std::size_t end = pattern.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end;
            out.append(pattern, i + 1, stop - i - 1);
            i = stop == pattern.size() ? stop : stop + 1;
            continue;
        }
        if (c == ':') {
            out += rs.timeSeparator;
            ++i;
            continue;
        }
        const char letter = Lower(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && Lower(pattern[i + run]) == letter) ++run;
        switch (letter) {
            case 'y':
                if (run <= 2) {
                    Number(out, t.year % 100, 2);
                } else {
                    Number(out, t.year, 4);
                }
                break;
            case 'd':
            case 'm':
            case 'h':
            case 'n':
            case 's':
                // Runs longer than two are cut to two and the rest is read again as a new run:
                // "ddd" on day 5 gives "05" then "5", so "055".
                run = run > 2 ? 2 : run;
                if (letter == 'd') Number(out, t.day, run);
                if (letter == 'm') Number(out, afterHour ? t.minute : t.month, run);
                if (letter == 'h') Number(out, t.hour, run);
                if (letter == 'n') Number(out, t.minute, run);
                if (letter == 's') Number(out, t.second, run);
                break;
            case 'z':
                // A run of two counts as one, so "zz" prints the milliseconds twice without
                // padding.
                run = run >= 3 ? 3 : 1;
                Number(out, t.millisecond, run);
                break;
            default:
                out.append(pattern, i, run);
                break;
        }
        // Only date and time letters reset afterHour; separators and quoted text leave it, so
        // "h.m" still prints minutes.
        if (letter == 'h' || letter == 'd' || letter == 'y' || letter == 'm' || letter == 'n' ||
            letter == 's' || letter == 'z')
            afterHour = letter == 'h';
        i += run;
    }
    return out;
}

}  // namespace platform
