// "validate" on long histories of a project with few runs, quiet and on a
// machine that is busy, as a shared CI runner is: every git query is
// bounded by its progress (git's own CPU time without printing or touching
// new memory), so a history of any length is told, and a busy machine makes
// it take longer, never unknown.
//
// Each history is written by `git fast-import` as in run_history_bench: N
// commits half an hour apart, each changing one of 100 source files, 300 of
// them adding a run ("timestamp_basis": "git-recording"), the 150th late by
// an hour, so the right verdict is always "late".
// - BM_Alone/N: one "validate" on the cores it is given;
// - BM_AloneOnOneCore/N: the same, the engine and its gits pinned to one
//   core (as git's passes are);
// - BM_AtOnce/N/K: K "validate" requests to the engine's program at once,
//   each its own process, as K jobs of a CI runner start them;
// - BM_SharedCore/N/L: one "validate" on one core that L busy loops share
//   (the whole benchmark, the engine, its git and the loops pinned to that
//   core).
// Each is measured against git doing the same work in the same place (as
// many at once, on the same cores, with the same loops), each way git can:
// git_pipe_s, its listing piped into its comparison (`git rev-list
// --reverse --topo-order HEAD | git diff-tree --stdin ...`, the engine's own
// queries, with no bound), and git_log_s, its one-process pass (`git log
// --full-history --diff-filter=A --name-only HEAD -- evidence/runs`, which
// walks and compares in one process), and git_log_tree_s, the same at the
// whole tree (no pathspec: every commit compared). The counters: validate_s
// (seconds until every request of the iteration has its answer),
// git_pipe_s, git_log_s, git_log_tree_s, validate_over_pipe,
// validate_over_log and validate_over_faster (against the fastest of git's
// passes), told (how many answers told the late
// run as late) of asked, validate_peak_kib (the largest peak resident memory
// of an engine's process and the gits it ran); the label holds the verdicts,
// and the first reason where one was "unknown".
//
// Run it on two cores, from a Release build with -DVANTOREL_BENCH=ON:
//   taskset -c 0,1 build/<dir>/bench/repository/busy_history_bench
// Building the 1,000,000-commit history takes a few minutes, once per
// process; --benchmark_filter='/200000' leaves it out.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "history_bench_support.hpp"

namespace {

using namespace vantorel::bench::history;

constexpr int kRuns = 300;
constexpr int kLateRun = 150;
constexpr int kSourceFiles = 100;

// `n` commits half an hour apart, each changing one of 100 source files;
// one in n/300 adds a run, the 150th late.
std::unique_ptr<History> long_history(int n) {
  return std::make_unique<History>([n](ImportStream& stream, int, History& history) {
    const int every = n / kRuns;
    int runs = 0;
    for (int k = 1; k <= n; ++k) {
      const std::int64_t time = kEpoch + std::int64_t{k} * 1800;
      const int file = k % kSourceFiles;
      ImportStream::Files files = {{"src/unit_" + std::to_string(file) + ".c",
                                    "int unit_" + std::to_string(file) + " = " + std::to_string(k) + ";\n"}};
      if (k % every == 0 && runs < kRuns) {
        ++runs;
        files.push_back(history.run(runs, time, runs == kLateRun));
      }
      stream.commit("main", time, "change " + std::to_string(k), files);
      history.counted_commit();
    }
  });
}

const History& long_history_of(int n) {
  static std::map<int, std::unique_ptr<History>> built;
  auto& slot = built[n];
  if (!slot) slot = long_history(n);
  return *slot;
}

// Busy loops, each a process spinning on the CPU it inherits; ended when
// this goes.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// This process (and so every process it starts) on the first CPU it may
// use, until this goes.
class OnOneCore {
 public:
  OnOneCore() {
    ::sched_getaffinity(0, sizeof kept_, &kept_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &kept_)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OnOneCore() { ::sched_setaffinity(0, sizeof kept_, &kept_); }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;

 private:
  cpu_set_t kept_;
};

// `at_once` of `job` started together, each on its own thread; returns the
// seconds until the last ended.
template <class Job>
double at_once(int count, Job job) {
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { job(i); });
  for (std::thread& thread : threads) thread.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `count` validate requests, and as many of each of git's passes, at
// once on `history`, `iterations` times, and reports them.
void measure_at_once(benchmark::State& state, const History& history, int count) {
  double pipe_s = 0;
  double log_s = 0;
  double log_tree_s = 0;
  double validate_s = 0;
  double peak_kib = 0;
  int told = 0;
  int asked = 0;
  std::string verdicts;
  std::string because;
  for (auto _ : state) {
    bool whole = true;
    pipe_s += at_once(count, [&](int) {
      const std::optional<std::uint64_t> additions = git_single_pass(history.root());
      if (!additions || *additions < static_cast<std::uint64_t>(history.runs())) whole = false;
    });
    log_s += at_once(count, [&](int) {
      const std::optional<std::uint64_t> additions = git_log_pass(history.root());
      if (!additions || *additions < static_cast<std::uint64_t>(history.runs())) whole = false;
    });
    log_tree_s += at_once(count, [&](int) {
      const std::optional<std::uint64_t> additions = git_log_pass(history.root(), LogScope::Tree);
      if (!additions || *additions < static_cast<std::uint64_t>(history.runs())) whole = false;
    });
    if (!whole) {
      state.SkipWithError("git's pass failed");
      break;
    }
    std::vector<Validated> answers(static_cast<std::size_t>(count));
    validate_s += at_once(count, [&](int i) { answers[static_cast<std::size_t>(i)] = validate(history, std::to_string(i)); });
    for (const Validated& answer : answers) {
      ++asked;
      peak_kib = std::max(peak_kib, answer.peak_kib);
      if (answer.verdict == "late") ++told;
      if (verdicts.find(answer.verdict) == std::string::npos) verdicts += (verdicts.empty() ? "" : ",") + answer.verdict;
      if (because.empty()) because = answer.unknown_because;
    }
  }
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["git_pipe_s"] = pipe_s / iterations;
  state.counters["git_log_s"] = log_s / iterations;
  state.counters["validate_s"] = validate_s / iterations;
  state.counters["validate_over_pipe"] = pipe_s > 0 ? validate_s / pipe_s : 0;
  state.counters["validate_over_log"] = log_s > 0 ? validate_s / log_s : 0;
  state.counters["git_log_tree_s"] = log_tree_s / iterations;
  const double faster = std::min({pipe_s, log_s, log_tree_s});
  state.counters["validate_over_faster"] = faster > 0 ? validate_s / faster : 0;
  state.counters["validate_peak_kib"] = peak_kib;
  state.counters["told"] = told;
  state.counters["asked"] = asked;
  state.counters["commits"] = history.commits();
  state.counters["build_s"] = history.build_seconds();
  state.SetLabel("validate=" + verdicts + (because.empty() ? "" : " first unknown: " + because));
}

void BM_AtOnce(benchmark::State& state) {
  use_quiet_git_config();
  measure_at_once(state, long_history_of(static_cast<int>(state.range(0))), static_cast<int>(state.range(1)));
}

void BM_SharedCore(benchmark::State& state) {
  use_quiet_git_config();
  const History& history = long_history_of(static_cast<int>(state.range(0)));
  const OnOneCore pinned;
  const BusyLoops loops(static_cast<int>(state.range(1)));
  measure_at_once(state, history, 1);
}

void BM_Alone(benchmark::State& state) {
  use_quiet_git_config();
  measure_at_once(state, long_history_of(static_cast<int>(state.range(0))), 1);
}

void BM_AloneOnOneCore(benchmark::State& state) {
  use_quiet_git_config();
  const History& history = long_history_of(static_cast<int>(state.range(0)));
  const OnOneCore pinned;
  measure_at_once(state, history, 1);
}

BENCHMARK(BM_Alone)->Args({200'000})->Args({1'000'000})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AloneOnOneCore)->Args({200'000})->Args({1'000'000})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AtOnce)->Args({200'000, 6})->Args({1'000'000, 3})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SharedCore)->Args({100'000, 8})->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
