#include "platform/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cpus.hpp"

namespace vantorel::platform {

namespace {

// Set while a RefusedThreadStarts lives, with the starts it still lets through.
std::atomic<bool> refusing_starts{false};
std::atomic<unsigned> starts_allowed{0};

bool may_start() {
  if (!refusing_starts.load(std::memory_order_acquire)) return true;
  unsigned left = starts_allowed.load();
  while (left > 0 && !starts_allowed.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// Every thread of the pool starts here, so that a refused start takes the
// same way out as one the system turns down.
template <class Job>
std::thread start_thread(Job&& job) {
  if (!may_start()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
  return std::thread(std::forward<Job>(job));
}

}  // namespace

RefusedThreadStarts::RefusedThreadStarts(unsigned allowed) {
  starts_allowed.store(allowed);
  refusing_starts.store(true, std::memory_order_release);
}

RefusedThreadStarts::~RefusedThreadStarts() { refusing_starts.store(false, std::memory_order_release); }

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
    // Room first: a thread that started could not be dropped unjoined.
    started.reserve(threads - 1);
    for (unsigned w = 1; w < threads; ++w) started.push_back(start_thread([&work, w] { work(w); }));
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
    other = start_thread([&] {
      try {
        beside();
      } catch (...) {
        beside_failure = std::current_exception();
      }
    });
  } catch (...) {
    // No thread: one job after the other, the second whatever the first
    // did, and the same failure reaches the caller as on two threads.
    std::exception_ptr here_failure;
    try {
      here();
    } catch (...) {
      here_failure = std::current_exception();
    }
    try {
      beside();
    } catch (...) {
      beside_failure = std::current_exception();
    }
    if (here_failure) std::rethrow_exception(here_failure);
    if (beside_failure) std::rethrow_exception(beside_failure);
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
