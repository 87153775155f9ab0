#pragma once

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/regional.h"

namespace platform {

// The runtime's date and time formatting. Letters in either case: "d"/"dd" day,
// "m"/"mm" month (minutes right after an hour), "yy" or "yyyy" year, "h"/"hh"
// hour 0..23, "n"/"nn" minutes, "s"/"ss" seconds, "z"/"zzz" milliseconds; the
// doubled forms have leading zeros. ":" is the regional time separator; text in
// single or double quotes and every other character stand as they are.
std::string FormatDateTime(std::string_view pattern, const LocalDateTime& t,
                           const RegionalSettings& rs);

}  // namespace platform
