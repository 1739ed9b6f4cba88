#include "platform/parallel.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <thread>
#include <atomic>
#include <new>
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

// Whichever job fails, and however (an error of its own or memory running
// out), the other still runs to its end, and the failure reaches the caller:
// that of `here` when both fail.
TEST(RunBeside, BothRunAndTheCallersFailureComesFirst) {
  enum class Fails { No, WithError, OutOfMemory };
  struct Case {
    Fails beside;
    Fails here;
    const char* thrown;  // null: none
  };
  const auto fail = [](Fails how, const char* job) {
    if (how == Fails::WithError) throw std::runtime_error(job);
    if (how == Fails::OutOfMemory) throw std::bad_alloc();
  };
  for (const Case c : {
           Case{Fails::No, Fails::No, nullptr},
           Case{Fails::WithError, Fails::No, "beside"},
           Case{Fails::No, Fails::WithError, "here"},
           Case{Fails::WithError, Fails::WithError, "here"},
           Case{Fails::OutOfMemory, Fails::No, "out of memory"},
           Case{Fails::No, Fails::OutOfMemory, "out of memory"},
           Case{Fails::OutOfMemory, Fails::WithError, "here"},
           Case{Fails::WithError, Fails::OutOfMemory, "out of memory"},
       }) {
    SCOPED_TRACE(std::string("beside ") + std::to_string(static_cast<int>(c.beside)) + ", here " +
                 std::to_string(static_cast<int>(c.here)));
    std::atomic<int> ran{0};
    std::string thrown;
    try {
      run_beside(
          [&] {
            ++ran;
            fail(c.beside, "beside");
          },
          [&] {
            ++ran;
            fail(c.here, "here");
          });
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    } catch (const std::bad_alloc&) {
      thrown = "out of memory";
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(thrown, c.thrown ? c.thrown : "");
  }
}

// Where no thread can be started (the address space has no room for one's
// stack), `beside` still runs after `here`, whether or not `here` threw,
// and the failure of `here` reaches the caller. In a child process, whose
// address space is limited; not under the sanitizers, whose shadow memory
// no such limit leaves room for.
TEST(RunBeside, WithoutAThreadBothJobsRunAndTheFirstFailureReachesTheCaller) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' shadow memory takes the address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' shadow memory takes the address space";
#endif
#endif
  for (const bool here_fails : {false, true}) {
    SCOPED_TRACE(here_fails);
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::ifstream statm("/proc/self/statm");
      std::uint64_t pages = 0;
      statm >> pages;
      // Room for a little more than what is mapped now: no thread's stack.
      const rlimit room{pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (1u << 20), RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &room);
      bool started = true;
      try {
        std::thread probe([] {});
        probe.join();
      } catch (const std::system_error&) {
        started = false;
      }
      if (started) ::_exit(3);  // the limit did not hold: nothing to learn here
      int ran = 0;
      std::string thrown;
      try {
        run_beside([&] { ran += 10; },
                   [&] {
                     ran += 1;
                     if (here_fails) throw std::runtime_error("here");
                   });
      } catch (const std::runtime_error& e) {
        thrown = e.what();
      }
      ::_exit(ran == 11 && thrown == (here_fails ? "here" : "") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "a thread still started under the limit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
