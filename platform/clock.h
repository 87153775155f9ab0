#pragma once

#include <cstdint>

namespace platform {

struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Day of the week of a date, 0 = Sunday.
int DayOfWeek(int year, int month, int day);

// Milliseconds since 1970-01-01 00:00:00.000 of the local date and time, and back.
std::int64_t ToLocalMilliseconds(const LocalDateTime& t);
LocalDateTime FromLocalMilliseconds(std::int64_t ms);

// All time of the system goes through this interface.
class Clock {
  public:
    virtual ~Clock() = default;

    // Millisecond tick count; wraps after 2^32 ms like the Windows tick count.
    virtual std::uint32_t Ticks() = 0;
    // Blocks until the tick count reaches the deadline; returns at once when it
    // already has (the difference is taken as a signed 32-bit value).
    virtual void SleepUntil(std::uint32_t deadline) = 0;
    virtual LocalDateTime Now() = 0;

    void Sleep(std::uint32_t ms) { SleepUntil(Ticks() + ms); }
};

// Milliseconds from now to the deadline across the wrap of the tick count;
// zero or negative once the deadline has been reached.
inline std::int32_t TicksUntil(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(deadline - now);
}
inline bool TickReached(std::uint32_t now, std::uint32_t deadline) {
    return TicksUntil(now, deadline) <= 0;
}

// The monotonic clock and the system's local time.
class RealClock final : public Clock {
  public:
    std::uint32_t Ticks() override;
    void SleepUntil(std::uint32_t deadline) override;
    LocalDateTime Now() override;
};

// Test time: ticks and local time start where the test sets them and advance
// together, only when someone waits.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(std::uint32_t startTicks = 0,
                          LocalDateTime startTime = {2026, 1, 15, 10, 0, 0, 0});

    std::uint32_t Ticks() override { return ticks_; }
    void SleepUntil(std::uint32_t deadline) override;
    LocalDateTime Now() override { return FromLocalMilliseconds(localMs_); }

    void Advance(std::uint32_t ms);
    void SetNow(const LocalDateTime& t) { localMs_ = ToLocalMilliseconds(t); }

  private:
    std::uint32_t ticks_;
    std::int64_t localMs_;
};

// The process's clock: the real one unless a guard below installs another.
Clock& TheClock();

// Installs a clock for the life of the object and puts back the one installed
// before, so guards nest. The clock must outlive the guard.
class ScopedClock {
  public:
    explicit ScopedClock(Clock& clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    Clock* previous_;
};

}  // namespace platform
