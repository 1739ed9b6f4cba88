// A few threads for the store's shard-by-shard work. Shards are independent
// files, so reading, hashing and parsing them spreads over threads; whatever
// the tasks produce is merged by the caller in shard order, so the answer
// never depends on how many threads ran.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/cpus.hpp"

namespace vantorel::graph::store {

inline constexpr unsigned kMaxStoreWorkers = 8;

// `requested` threads (0: one per available core), at most kMaxStoreWorkers.
inline unsigned store_worker_count(unsigned requested) {
  const unsigned wanted = requested == 0 ? platform::usable_cpu_count() : requested;
  return std::min(wanted, kMaxStoreWorkers);
}

// Calls `task(i)` once for every i below `tasks`, on up to `workers` threads
// (the calling one included), and returns when all are done. A task that
// takes a second argument is also told which thread runs it (below
// `workers`), so that threads can reuse buffers of their own. What a task
// throws is thrown again here once every thread has stopped.
template <class Task>
void run_store_tasks(std::size_t tasks, unsigned workers, Task&& task) {
  auto run = [&task](std::size_t i, unsigned worker) {
    if constexpr (std::is_invocable_v<Task&, std::size_t, unsigned>)
      task(i, worker);
    else
      task(i);
  };
  if (workers <= 1 || tasks <= 1) {
    for (std::size_t i = 0; i < tasks; ++i) run(i, 0);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  auto work = [&](unsigned worker) {
    for (std::size_t i = next.fetch_add(1); i < tasks; i = next.fetch_add(1)) {
      try {
        run(i, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(failure_lock);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min<std::size_t>(workers, tasks) - 1;
  try {
    for (std::size_t w = 0; w < extra; ++w) threads.emplace_back(work, static_cast<unsigned>(w + 1));
  } catch (...) {
    // No further thread could start: the ones that did, and this one, do
    // every task.
  }
  work(0);
  for (std::thread& thread : threads) thread.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vantorel::graph::store
