// The one pool of worker threads: independent tasks (shards of the store,
// slices of a graph, files to hash or parse) spread over the processors the
// process may use. Tasks are handed out in index order, and what a task
// produces goes where its index says, so a caller's answer never depends on
// how many threads ran.
#pragma once

#include <cstddef>

#include "base/function_ref.hpp"

namespace vantorel::platform {

// `requested` threads, or with 0 one per processor the process may use
// (usable_cpu_count); at most `cap`.
unsigned worker_count(unsigned requested, unsigned cap);

// Calls `task(i, worker)` once for every i below `count`, on up to `workers`
// threads (the calling one among them, and never more threads than tasks),
// and returns when all are done. `worker` (below `workers`) tells which
// thread runs the task, so that a thread can reuse buffers of its own from
// one task to the next. The first exception a task throws is thrown again
// here once every thread has stopped, and no task starts after it. A thread
// that cannot be started leaves its share to the others.
void parallel_for(std::size_t count, unsigned workers, FunctionRef<void(std::size_t, unsigned)> task);

// The same for a task that needs no worker's buffers.
inline void parallel_for(std::size_t count, unsigned workers, FunctionRef<void(std::size_t)> task) {
  parallel_for(count, workers, [task](std::size_t i, unsigned) { task(i); });
}

// Runs `beside` on a thread of its own while `here` runs on the calling one,
// and returns when both are done: for two independent jobs of which one
// spreads over the pool itself. The exception of `here`, else that of
// `beside`, is thrown again once both have stopped. When no thread can be
// started, `beside` runs after `here` on the calling thread, whether or not
// `here` threw: both run either way.
void run_beside(FunctionRef<void()> beside, FunctionRef<void()> here);

// Test support: while one lives, the pool starts no thread past the first
// `allowed` (counted from its making), as where the system has none to give:
// the start throws std::system_error as std::thread's would. The ways on
// without a thread can then be checked in any build and any process, where a
// limit on the address space would still leave room for a thread once other
// tests ran, and none at all for the sanitizers. Process-wide, one at a time;
// a start costs one atomic load while none lives.
class RefusedThreadStarts {
 public:
  explicit RefusedThreadStarts(unsigned allowed = 0);
  ~RefusedThreadStarts();
  RefusedThreadStarts(const RefusedThreadStarts&) = delete;
  RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;
};

}  // namespace vantorel::platform
