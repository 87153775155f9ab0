/*
 * Converts between civil dates and day counts or local milliseconds, and supplies a real clock and
 * a virtual one behind one process-wide choice. TheClock gives the clock a ScopedClock installed,
 * else a single RealClock. RealClock reads monotonic time for ticks and the system's local time
 * for dates. VirtualClock moves only when asked, its ticks and local milliseconds by the same
 * amount.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
    // Counts years from March, so the leap day ends the year. For 1970-01-01: y=1969, era=4,
    // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Rounds the era down for negative years, so yoe stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
    // Moves day 0 to 0000-03-01, the start of an era, undoing the offset DaysFromCivil subtracts.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // Integer division truncates toward zero; this rounds down instead. FloorDiv(-1, 86400000) is
    // -1, so the last millisecond before 1970 falls on 1969-12-31.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

RealClock& RealClockInstance() {
    static RealClock clock;
    return clock;
}

Clock* installed = nullptr;

}  // namespace

int DayOfWeek(int year, int month, int day) {
    const std::int64_t days = DaysFromCivil(year, month, day);
    // Adding 7 keeps a negative remainder from dates before 1970 in range; 0 is Sunday, so day 0
    // gives 4.
    return static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
}

std::int64_t ToLocalMilliseconds(const LocalDateTime& t) {
    const std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
    return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.millisecond;
}

LocalDateTime FromLocalMilliseconds(std::int64_t ms) {
    // Rounded down, the rest stays in 0..86399999 even for negative times.
    const std::int64_t days = FloorDiv(ms, 86400000);
    std::int64_t rest = ms - days * 86400000;
    LocalDateTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    t.minute = static_cast<int>(rest / 60000);
    rest %= 60000;
    t.second = static_cast<int>(rest / 1000);
    t.millisecond = static_cast<int>(rest % 1000);
    return t;
}

std::uint32_t RealClock::Ticks() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    // Wraps modulo 2^32, about every 49.7 days.
    return static_cast<std::uint32_t>(ms);
}

void RealClock::SleepUntil(std::uint32_t deadline) {
    // Turn the tick deadline into an absolute monotonic time, so that a schedule of
    // sleeps does not drift by the time spent between them.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowMs = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // The wait is measured on the 32-bit ticks but added to the full 64-bit time, so the absolute
    // target survives a wrap.
    const std::int32_t remaining = TicksUntil(static_cast<std::uint32_t>(nowMs), deadline);
    if (remaining <= 0) return;
    const std::uint64_t targetMs = nowMs + static_cast<std::uint64_t>(remaining);
    timespec target{};
    target.tv_sec = static_cast<time_t>(targetMs / 1000u);
    target.tv_nsec = static_cast<long>((targetMs % 1000u) * 1000000u);
    // An absolute target lets a sleep cut short by a signal resume without lengthening.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
    }
}

LocalDateTime RealClock::Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return LocalDateTime{local.tm_year + 1900,
                         local.tm_mon + 1,
                         local.tm_mday,
                         local.tm_hour,
                         local.tm_min,
                         local.tm_sec,
                         static_cast<int>(ts.tv_nsec / 1000000)};
}

VirtualClock::VirtualClock(std::uint32_t startTicks, LocalDateTime startTime)
    : ticks_(startTicks), localMs_(ToLocalMilliseconds(startTime)) {}

void VirtualClock::SleepUntil(std::uint32_t deadline) {
    const std::int32_t remaining = TicksUntil(ticks_, deadline);
    if (remaining > 0) Advance(static_cast<std::uint32_t>(remaining));
}

void VirtualClock::Advance(std::uint32_t ms) {
    ticks_ += ms;
    localMs_ += ms;
}

Clock& TheClock() {
    return installed ? *installed : RealClockInstance();
}

// Stores a pointer: the clock must outlive the guard, and guards must end in reverse order to
// restore each other.
ScopedClock::ScopedClock(Clock& clock) : previous_(installed) {
    installed = &clock;
}

ScopedClock::~ScopedClock() {
    installed = previous_;
}

}  // namespace platform
