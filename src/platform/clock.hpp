// Clocks: a monotonic clock for limits and deadlines, the calling thread's CPU
// clock for bounds on a thread's own work, the system clock for dates.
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

// The CPU time the calling thread has used so far (CLOCK_THREAD_CPUTIME_ID):
// it advances only while the thread runs, so time spent waiting for a CPU
// taken by other work, or sleeping, does not count. Readings of one thread
// compare with each other, readings of different threads do not. Over any
// interval it advances no more than the monotonic clock does. Costs a system
// call where the monotonic clock costs none. Should the system refuse the
// reading, the monotonic clock's stands in, larger than any CPU reading: a
// caller bounding work takes a later reading below an earlier one as its
// bound reached.
std::chrono::nanoseconds thread_cpu_time();

// Nanoseconds since the Unix epoch by the system clock.
std::int64_t unix_time_ns();
// Today's date in UTC by the system clock, as "YYYY-MM-DD".
std::string today_utc_date();
// The UTC date of a moment given in seconds since the Unix epoch, as "YYYY-MM-DD".
std::string utc_date(std::int64_t unix_seconds);

}  // namespace vantorel::platform
