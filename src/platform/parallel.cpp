#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cpus.hpp"

namespace vantorel::platform {

unsigned worker_count(unsigned requested, unsigned cap) {
  return std::min(requested == 0 ? usable_cpu_count() : requested, cap);
}

void parallel_for(std::size_t count, unsigned workers, FunctionRef<void(std::size_t, unsigned)> task) {
  if (workers <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&](unsigned worker) {
    for (std::size_t i = next.fetch_add(1); i < count && !stopped.load(); i = next.fetch_add(1)) {
      try {
        task(i, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
        stopped = true;
      }
    }
  };
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(workers, count));
  std::vector<std::thread> started;
  try {
    for (unsigned w = 1; w < threads; ++w) started.emplace_back(work, w);
  } catch (...) {
    // No further thread could start: the ones that did, and this one, do
    // every task.
  }
  work(0);
  for (std::thread& thread : started) thread.join();
  if (failure) std::rethrow_exception(failure);
}

void run_beside(FunctionRef<void()> beside, FunctionRef<void()> here) {
  std::exception_ptr beside_failure;
  std::thread other;
  try {
    other = std::thread([&] {
      try {
        beside();
      } catch (...) {
        beside_failure = std::current_exception();
      }
    });
  } catch (...) {
    // No thread: one job after the other, the second whatever the first
    // did, as on two threads.
    std::exception_ptr here_failure;
    try {
      here();
    } catch (...) {
      here_failure = std::current_exception();
    }
    beside();
    if (here_failure) std::rethrow_exception(here_failure);
    return;
  }
  std::exception_ptr here_failure;
  try {
    here();
  } catch (...) {
    here_failure = std::current_exception();
  }
  other.join();
  if (here_failure) std::rethrow_exception(here_failure);
  if (beside_failure) std::rethrow_exception(beside_failure);
}

}  // namespace vantorel::platform
