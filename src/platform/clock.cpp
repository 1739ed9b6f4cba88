#include "platform/clock.hpp"

#include <ctime>
#include <thread>

namespace vantorel::platform {

Instant monotonic_now() { return std::chrono::steady_clock::now(); }

bool instant_at_or_after(Instant a, Instant b) { return a >= b; }

void sleep_for(std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); }

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  // The calling thread's own clock always exists; should the call fail all
  // the same, the monotonic reading stands in: larger than any CPU reading,
  // it can only end a bounded piece of work early, never let it run
  // unbounded, provided a caller takes a later reading below an earlier one
  // (the stand-in at the start) as the bound reached.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return monotonic_now().time_since_epoch();
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::int64_t unix_time_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string utc_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds{seconds{unix_seconds}});
  const year_month_day ymd{day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

std::string today_utc_date() {
  using namespace std::chrono;
  return utc_date(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace vantorel::platform
