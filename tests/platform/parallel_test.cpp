#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cpus.hpp"

namespace vantorel::platform {
namespace {

// Every task runs once, on a worker below the number asked for, whatever
// that number: what tasks write by index is the same on one thread or many.
TEST(ParallelFor, EveryTaskRunsOnceOnAWorkerBelowTheCount) {
  for (const unsigned workers : {0u, 1u, 2u, 5u, 64u}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(count) + " tasks");
      std::vector<std::atomic<int>> runs(count);
      std::vector<std::size_t> squares(count);
      std::atomic<bool> worker_in_range{true};
      parallel_for(count, workers, [&](std::size_t i, unsigned worker) {
        ++runs[i];
        squares[i] = i * i;
        if (worker >= std::max(workers, 1u) || worker >= count) worker_in_range = false;
      });
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i], 1);
        EXPECT_EQ(squares[i], i * i);
      }
      EXPECT_TRUE(worker_in_range);
    }
  }
}

// What a task throws reaches the caller, once every thread has stopped.
TEST(ParallelFor, ATaskFailureIsThrownToTheCaller) {
  for (const unsigned workers : {1u, 4u}) {
    std::atomic<int> running{0};
    EXPECT_THROW(parallel_for(100, workers,
                              [&](std::size_t i) {
                                ++running;
                                if (i == 7) throw std::runtime_error("task 7");
                                --running;
                              }),
                 std::runtime_error);
    // Only the failed task is left counted: none is still under way.
    EXPECT_EQ(running, 1);
  }
}

TEST(RunBeside, BothRunAndTheCallersFailureComesFirst) {
  struct Case {
    bool beside_fails;
    bool here_fails;
    const char* thrown;  // null: none
  };
  for (const Case c : {Case{false, false, nullptr}, Case{true, false, "beside"}, Case{false, true, "here"},
                       Case{true, true, "here"}}) {
    std::atomic<int> ran{0};
    std::string thrown;
    try {
      run_beside(
          [&] {
            ++ran;
            if (c.beside_fails) throw std::runtime_error("beside");
          },
          [&] {
            ++ran;
            if (c.here_fails) throw std::runtime_error("here");
          });
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(thrown, c.thrown ? c.thrown : "");
  }
}

TEST(WorkerCount, AskedForOrOnePerUsableProcessorWithinTheCap) {
  EXPECT_EQ(worker_count(3, 8), 3u);
  EXPECT_EQ(worker_count(12, 8), 8u);
  EXPECT_EQ(worker_count(0, 1000), usable_cpu_count());
  EXPECT_EQ(worker_count(0, 1), 1u);
}

}  // namespace
}  // namespace vantorel::platform
