#include "platform/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vantorel::platform {

unsigned usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace vantorel::platform
