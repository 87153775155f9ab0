/*
 * Checks FormatDateTime against a table of patterns, each under the Russian regional settings with
 * only the time separator changed.
 */
#include "platform/date_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::FormatDateTime;
using platform::LocalDateTime;
using platform::RegionalSettings;

struct DateCase {
    const char* pattern;
    LocalDateTime time;
    // Replaces each ':' outside quotes; a '.' between fields stays as written.
    char timeSeparator;
    const char* expected;
};

TEST(FormatDateTime, Table) {
    // Doubled letters pad to two digits, "zzz" to three and "yyyy" to four (999 gives "0999");
    // single letters do not pad. Quoted text is copied without its quotes, and letters that form
    // no field pass through.
    const DateCase cases[] = {
        {"dd.mm.yyyy", {2026, 3, 5, 7, 8, 9, 4}, ':', "05.03.2026"},
        {"dd.mm.yy hh.nn", {2018, 3, 3, 14, 5, 0, 0}, ':', "03.03.18 14.05"},
        {"dd.mm.yy hh.nn", {2000, 1, 1, 0, 0, 0, 0}, ':', "01.01.00 00.00"},
        {"hh:nn", {2026, 12, 31, 23, 59, 59, 999}, ':', "23:59"},
        {"hh:nn:ss.zzz", {2026, 12, 17, 9, 5, 3, 7}, ':', "09:05:03.007"},
        {"hh:nn:ss.zzz", {2026, 12, 17, 9, 5, 3, 7}, '.', "09.05.03.007"},
        // Minutes in "mm" right after an hour, the month anywhere else.
        {"hh:mm dd.mm", {2026, 12, 17, 9, 5, 0, 0}, ':', "09:05 17.12"},
        {"d.m.yy h:n:s.z", {2026, 2, 4, 6, 7, 8, 9}, ':', "4.2.26 6:7:8.9"},
        // Windows-style short date format with capitals.
        {"dd.MM.yyyy", {2026, 12, 17, 0, 0, 0, 0}, ':', "17.12.2026"},
        {"yyyy", {999, 1, 1, 0, 0, 0, 0}, ':', "0999"},
        {"\"Дата проверки \": dd.mm.yy hh:nn",
         {2026, 12, 17, 14, 5, 0, 0},
         '-',
         "Дата проверки - 17.12.26 14-05"},
        {"'d:m' dd", {2026, 12, 17, 0, 0, 0, 0}, ':', "d:m 17"},
        {"Время", {2026, 12, 17, 0, 0, 0, 0}, ':', "Время"},
        {"", {2026, 12, 17, 0, 0, 0, 0}, ':', ""},
    };
    for (const DateCase& c : cases) {
        // Rebuilt for each row, so one row's separator never leaks into the next.
        RegionalSettings rs = RegionalSettings::Russian();
        rs.timeSeparator = c.timeSeparator;
        EXPECT_EQ(FormatDateTime(c.pattern, c.time, rs), c.expected) << c.pattern;
    }
}

}  // namespace
