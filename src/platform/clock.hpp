// Clocks: a monotonic clock for limits and deadlines, the system clock for dates.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantorel::platform {

using Instant = std::chrono::steady_clock::time_point;

// The monotonic clock now.
Instant monotonic_now();
// True when `a` is at or after `b`.
bool instant_at_or_after(Instant a, Instant b);
// Sleeps at least `duration`.
void sleep_for(std::chrono::nanoseconds duration);

// Nanoseconds since the Unix epoch by the system clock.
std::int64_t unix_time_ns();
// Today's date in UTC by the system clock, as "YYYY-MM-DD".
std::string today_utc_date();
// The UTC date of a moment given in seconds since the Unix epoch, as "YYYY-MM-DD".
std::string utc_date(std::int64_t unix_seconds);

}  // namespace vantorel::platform
