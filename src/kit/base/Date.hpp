#pragma once
// Dates of the engine, and their making from Unix time without wrapping.
#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrava {
// A point in time. Dates are stored as system-clock time points; whole-second
// UTC is only a question of how a record writes them.
using Date = std::chrono::system_clock::time_point;

/// The date `seconds` plus `nanoseconds` (0…999,999,999) after 1970-01-01
/// 00:00:00 UTC. Absent when the date type cannot hold it (64-bit nanoseconds
/// reach only from 1677 to 2262): such a time would otherwise wrap to a date
/// centuries away.
inline std::optional<Date> dateFromUnixTime(std::int64_t seconds, std::int64_t nanoseconds = 0) {
    static_assert(Date::period::num == 1 && Date::period::den <= 1'000'000'000);
    constexpr std::int64_t ticksPerSecond = Date::period::den;
    if (nanoseconds < 0 || nanoseconds >= 1'000'000'000)
        return std::nullopt;
    std::int64_t fraction = nanoseconds / (1'000'000'000 / ticksPerSecond);
    // Before 1970 the fraction is counted back from the next whole second, so
    // that the earliest representable date does not overflow on the way.
    if (seconds < 0 && fraction > 0) {
        seconds += 1;
        fraction -= ticksPerSecond;
    }
    std::int64_t ticks = 0;
    if (__builtin_mul_overflow(seconds, ticksPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, fraction, &ticks))
        return std::nullopt;
    return Date(Date::duration(ticks));
}
} // namespace kestrava
