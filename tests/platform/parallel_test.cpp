#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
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

// The failures a job of run_beside can end with.
enum class Fails { No, WithError, OutOfMemory };

const char* failure_text(Fails how) {
  return how == Fails::No ? "no failure" : how == Fails::WithError ? "an error" : "out of memory";
}

struct BesideCase {
  Fails beside;
  Fails here;
  const char* thrown;  // null: none

  std::string name() const {
    return std::string("beside: ") + failure_text(beside) + ", here: " + failure_text(here);
  }
};

// Whichever job fails, and however (an error of its own or memory running
// out), the other still runs to its end, and the failure reaches the caller:
// that of `here` when both fail.
constexpr BesideCase kBesideCases[] = {
    {Fails::No, Fails::No, nullptr},
    {Fails::WithError, Fails::No, "beside"},
    {Fails::No, Fails::WithError, "here"},
    {Fails::WithError, Fails::WithError, "here"},
    {Fails::OutOfMemory, Fails::No, "out of memory"},
    {Fails::No, Fails::OutOfMemory, "out of memory"},
    {Fails::OutOfMemory, Fails::WithError, "here"},
    {Fails::WithError, Fails::OutOfMemory, "out of memory"},
};

// One job's run as seen by the test: which job, on which thread.
struct JobRun {
  std::string job;
  std::thread::id thread;
};

// Runs every case of kBesideCases and checks what reaches the caller; hands
// back, per case, the jobs in the order they started.
std::vector<std::vector<JobRun>> run_beside_cases() {
  const auto fail = [](Fails how, const char* job) {
    if (how == Fails::WithError) throw std::runtime_error(job);
    if (how == Fails::OutOfMemory) throw std::bad_alloc();
  };
  std::vector<std::vector<JobRun>> runs;
  for (const BesideCase& c : kBesideCases) {
    SCOPED_TRACE(c.name());
    std::mutex lock;
    std::vector<JobRun> ran;
    const auto note = [&](const char* job) {
      const std::lock_guard<std::mutex> hold(lock);
      ran.push_back({job, std::this_thread::get_id()});
    };
    std::string thrown;
    try {
      run_beside(
          [&] {
            note("beside");
            fail(c.beside, "beside");
          },
          [&] {
            note("here");
            fail(c.here, "here");
          });
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    } catch (const std::bad_alloc&) {
      thrown = "out of memory";
    }
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(thrown, c.thrown ? c.thrown : "");
    runs.push_back(std::move(ran));
  }
  return runs;
}

TEST(RunBeside, BothRunAndTheCallersFailureComesFirst) {
  const std::vector<std::vector<JobRun>> runs = run_beside_cases();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kBesideCases[i].name());
    for (const JobRun& run : runs[i]) {
      SCOPED_TRACE(run.job);
      // `beside` had a thread of its own.
      EXPECT_EQ(run.thread == std::this_thread::get_id(), run.job == "here");
    }
  }
}

// Where no thread can be started, `beside` still runs, after `here` on the
// calling thread, whether or not `here` threw, and the failure that reaches
// the caller is the one it would get on two threads.
TEST(RunBeside, WithoutAThreadBothJobsRunAndTheFirstFailureReachesTheCaller) {
  const RefusedThreadStarts no_thread;
  const std::vector<std::vector<JobRun>> runs = run_beside_cases();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kBesideCases[i].name());
    const std::vector<JobRun>& ran = runs[i];
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].job, "here");
    EXPECT_EQ(ran[1].job, "beside");
    for (const JobRun& run : ran) EXPECT_EQ(run.thread, std::this_thread::get_id()) << run.job;
  }
}

// Threads that cannot start leave their tasks to those that did and to the
// calling one: every task still runs once, and a failure still reaches the
// caller.
TEST(ParallelFor, WhereThreadsCannotStartTheOthersDoEveryTask) {
  for (const unsigned allowed : {0u, 1u, 2u}) {
    SCOPED_TRACE(std::to_string(allowed) + " threads may start");
    const RefusedThreadStarts refused(allowed);
    std::vector<std::atomic<int>> runs(1000);
    std::mutex lock;
    std::set<std::thread::id> threads;
    parallel_for(runs.size(), 8, [&](std::size_t i) {
      ++runs[i];
      const std::lock_guard<std::mutex> hold(lock);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
    EXPECT_LE(threads.size(), allowed + 1);
    EXPECT_THROW(parallel_for(100, 8,
                              [&](std::size_t i) {
                                if (i == 7) throw std::runtime_error("task 7");
                              }),
                 std::runtime_error);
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
