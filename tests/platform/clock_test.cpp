/*
 * Checks the platform clock layer: a virtual clock whose millisecond ticks and local date-time
 * move together only when slept or advanced, 32-bit wrapping tick comparisons, calendar carries,
 * the process-wide clock that scoped guards swap in and restore, and the real clock's blocking
 * sleep and system local time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

namespace {

using platform::LocalDateTime;

TEST(VirtualClockTest, SleepsAdvanceTicksAndLocalTimeTogether) {
    platform::VirtualClock clock(5000, {2026, 12, 17, 10, 30, 0, 250});
    // 5000 + 1250 gives 6250 ticks, and 10:30:00.250 plus 1.25 s gives 10:30:01.500.
    clock.Sleep(1250);
    EXPECT_EQ(clock.Ticks(), 6250u);
    EXPECT_EQ(clock.Now(), (LocalDateTime{2026, 12, 17, 10, 30, 1, 500}));
    // Only the missing 750 ms pass, which brings the local time to 10:30:02.250.
    clock.SleepUntil(7000);
    EXPECT_EQ(clock.Ticks(), 7000u);
    // A late caller returns at once.
    clock.SleepUntil(6999);
    clock.SleepUntil(7000);
    EXPECT_EQ(clock.Ticks(), 7000u);
    EXPECT_EQ(clock.Now(), (LocalDateTime{2026, 12, 17, 10, 30, 2, 250}));
}

TEST(VirtualClockTest, TicksWrapAfterTwoToTheThirtyTwo) {
    platform::VirtualClock clock(0xfffffff0u);
    // Deadlines compare modulo 2^32: from 0xfffffff0 to 0x10 is 0x20, so the clock moves forward.
    clock.SleepUntil(0x10u);  // past the wrap: 32 ms ahead, not 4 billion behind
    EXPECT_EQ(clock.Ticks(), 0x10u);
    clock.SleepUntil(0xfffffff8u);  // behind: at once
    EXPECT_EQ(clock.Ticks(), 0x10u);
    EXPECT_TRUE(platform::TickReached(0x10u, 0xfffffff0u));
    EXPECT_FALSE(platform::TickReached(0xfffffff0u, 0x10u));
}

// The cases cover a year end, leap day 2028, 2100 (a century not divisible by 400, so no 29
// February), a one-millisecond hour carry, and an hour before 1970 carried into the epoch.
TEST(VirtualClockTest, LocalTimeCrossesMidnightMonthsAndYears) {
    const struct {
        LocalDateTime start;
        std::uint32_t ms;
        LocalDateTime end;
    } cases[] = {
        {{2026, 12, 31, 23, 59, 58, 500}, 2000, {2027, 1, 1, 0, 0, 0, 500}},
        {{2028, 2, 28, 23, 59, 59, 0}, 1000, {2028, 2, 29, 0, 0, 0, 0}},
        {{2100, 2, 28, 23, 59, 59, 0}, 1000, {2100, 3, 1, 0, 0, 0, 0}},
        {{2026, 4, 30, 2, 59, 59, 999}, 1, {2026, 4, 30, 3, 0, 0, 0}},
        {{1969, 12, 31, 23, 0, 0, 0}, 3600000, {1970, 1, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        platform::VirtualClock clock(0, c.start);
        clock.Sleep(c.ms);
        EXPECT_EQ(clock.Now(), c.end) << c.end.year << "-" << c.end.month << "-" << c.end.day;
    }
}

TEST(VirtualClockTest, SetNowMovesOnlyTheLocalTime) {
    platform::VirtualClock clock(42);
    // Setting the date-time leaves the ticks at 42; Advance(100) then carries 02:59:59.900 into
    // the next hour.
    clock.SetNow({2026, 12, 18, 2, 59, 59, 900});
    EXPECT_EQ(clock.Ticks(), 42u);
    clock.Advance(100);
    EXPECT_EQ(clock.Now(), (LocalDateTime{2026, 12, 18, 3, 0, 0, 0}));
}

TEST(ClockTest, DayOfWeek) {
    // 0 is Sunday and 4 Thursday: 1 January 1970 was a Thursday, 28 December 1969 a Sunday.
    EXPECT_EQ(platform::DayOfWeek(1970, 1, 1), 4);
    EXPECT_EQ(platform::DayOfWeek(2026, 12, 17), 4);
    EXPECT_EQ(platform::DayOfWeek(2000, 2, 29), 2);
    EXPECT_EQ(platform::DayOfWeek(1969, 12, 28), 0);
}

TEST(ClockTest, TheClockIsTheInstalledOneUntilItsGuardEnds) {
    const platform::Clock* real = &platform::TheClock();
    platform::VirtualClock outer(77);
    platform::VirtualClock inner(500);
    {
        // Sleeping through TheClock() moves the installed clock itself, from 77 to 80.
        const platform::ScopedClock useOuter(outer);
        EXPECT_EQ(platform::TheClock().Ticks(), 77u);
        platform::TheClock().Sleep(3);
        EXPECT_EQ(outer.Ticks(), 80u);
        {
            const platform::ScopedClock useInner(inner);
            EXPECT_EQ(&platform::TheClock(), &inner);
        }
        // Back to the clock the inner guard found, not to the real one.
        EXPECT_EQ(&platform::TheClock(), &outer);
    }
    EXPECT_EQ(&platform::TheClock(), real);
}

TEST(RealClockTest, SleepBlocksUntilTheDeadlineAndNotLong) {
    platform::RealClock clock;
    const auto wallStart = std::chrono::steady_clock::now();
    // CPU time beside wall time tells a busy-wait, which burns about as much CPU as it waits, from
    // a blocking sleep.
    const std::clock_t cpuStart = std::clock();
    const std::uint32_t start = clock.Ticks();
    clock.SleepUntil(start + 120);
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    const double cpuMs = 1000.0 * double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    EXPECT_TRUE(platform::TickReached(clock.Ticks(), start + 120));
    EXPECT_GE(wall, std::chrono::milliseconds(119));
    EXPECT_LT(wall, std::chrono::seconds(2));
    EXPECT_LT(cpuMs, 60.0) << "the wait must block, not spin";
    // A deadline behind us returns at once.
    const auto lateStart = std::chrono::steady_clock::now();
    // Ticks() - 1000 wraps as an unsigned value yet still counts as 1000 ms behind.
    clock.SleepUntil(clock.Ticks() - 1000);
    EXPECT_LT(std::chrono::steady_clock::now() - lateStart, std::chrono::milliseconds(100));
}

TEST(RealClockTest, LocalTimeIsTheSystems) {
    platform::RealClock clock;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Now() is read after time(), and the reference drops its milliseconds, so the difference
    // cannot be negative; 3000 ms allows for a slow run.
    const LocalDateTime t = clock.Now();
    const std::int64_t diff =
        platform::ToLocalMilliseconds(t) -
        platform::ToLocalMilliseconds({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                       local.tm_hour, local.tm_min, local.tm_sec, 0});
    EXPECT_GE(diff, 0);
    EXPECT_LT(diff, 3000);
}

}  // namespace
