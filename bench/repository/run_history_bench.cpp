// "validate" (the engine's check of the evidence runs, whose recording it
// finds by walking git's history) on long histories of runs whose timestamp
// is judged against the commit that recorded them ("timestamp_basis":
// "git-recording"), against git's own single pass of the same walk.
//
// Every history is written by git, as users' own tools write one: `git
// fast-import` writes its commits, trees and blobs in one compressed,
// deltified pack (the governed files in a root commit), and `git commit` the
// generated dashboard in a last commit. Each holds exactly one late run (its
// timestamp an hour after its recording commit), so the right verdict is
// always "late":
// - BM_FlatRunHistory/N/F: N commits an hour apart, each adding one run to
//   the one flat directory of runs, the one in the middle late; F is the
//   form of the objects: 0 ("fast-import") as fast-import wrote them, 1
//   ("gc") after `git gc` repacked them, as they are once git has maintained
//   the repository. Each commit's directory of runs holds one more entry
//   than its parent's, and comparing the two reads both, so git's work grows
//   with N squared;
// - BM_ProjectRunHistory: a long history with few runs, as a real project
//   has one: 40,000 commits that change one to three of 1,600 source files,
//   side branches merged back, 300 of the commits adding a run;
// - BM_EncodedRunHistory/N: N commits adding runs as the flat history does,
//   each written in ISO-8859-1 (as a team whose tools write Latin-1 writes
//   them), against the same written in UTF-8.
//
// Each iteration, on the same tree, runs one after the other:
// - git: git's single pass of the walk as one query with no time bound,
//   `git rev-list --reverse --topo-order HEAD` piped into `git diff-tree
//   --stdin -r -z --raw --root --no-renames --diff-merges=first-parent
//   --diff-filter=AT --relative -- evidence/runs`, each with the options the
//   engine gives its history queries (no replacement objects, no
//   commit-graph). The additions it prints are counted: at least the
//   history's runs (a merge adds its side branch's once more to its first
//   parent), or the benchmark stops with an error;
// - git_log: git's one-process pass of the same walk, `git log
//   --full-history --diff-filter=A --name-only HEAD -- evidence/runs`,
//   which walks and compares in one process, with no bound; and git_log_tree,
//   the same at the whole tree (no pathspec: every commit compared);
// - validate: the engine's whole "validate", one request to its program as
//   a client sends one (load and every check, all of its git queries
//   included, each under the runner's 5-second bound), its verdict from the
//   answer's diagnostics.
// Both read no configuration of the machine's (GIT_CONFIG_GLOBAL=/dev/null,
// GIT_CONFIG_NOSYSTEM=1, set in this process for the engine's git too).
//
// The counters: git_s, git_log_s, git_log_tree_s and validate_s (seconds
// an iteration), validate_over_git, validate_over_log and
// validate_over_faster (against the fastest of git's three); build_s, the seconds building the history took
// (untimed, once per process: the "gc" form is a copy of the "fast-import"
// one, repacked, and counts both; importing grows with N squared too);
// commits and runs; other_findings, the findings other than the runs' recordings (none:
// the tree is otherwise valid); validate_peak_kib, the engine's peak
// resident memory (its own; its git children are not counted). The label holds the form and validate's verdict: "late", or
// "unknown" where a query ran out of its bound and left the runs unjudged
// ("evidence.recording-unknown").
//
// The times are git's as much as the engine's: run it on the cores it is
// compared on, from a Release build with -DVANTOREL_BENCH=ON, e.g.
//   taskset -c 0,1 build/<dir>/bench/repository/run_history_bench
// and --benchmark_filter='Flat.*/1000/' for the smallest histories alone
// (git's pass over 20,000 runs takes about 12 s on two cores).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "history_bench_support.hpp"

namespace {

using namespace vantorel::bench::history;

// `n` commits an hour apart, each adding one run to the flat directory
// (fast-import writes each commit's trees); the run in the middle is late.
std::unique_ptr<History> flat_history(int n) {
  return std::make_unique<History>([n](ImportStream& stream, int, History& history) {
    for (int i = 1; i <= n; ++i) {
      const std::int64_t time = kEpoch + std::int64_t{i} * 3600;
      stream.commit("main", time, "record " + run_id(i), {history.run(i, time, i == n / 2)});
      history.counted_commit();
    }
  });
}

// A source file's content at a revision: a few short lines, each revision
// its own.
std::string source_text(int file, int revision) {
  std::string text = "// unit " + std::to_string(file) + "\n";
  for (int line = 0; line < 8; ++line)
    text += "int value_" + std::to_string(line) + " = " + std::to_string(revision * 8 + line) + ";\n";
  return text;
}

constexpr int kProjectCommits = 40'000;
constexpr int kProjectRuns = 300;
constexpr int kSourceFiles = 1'600;
constexpr int kSourceDirs = 16;
constexpr int kSideEvery = 1'000;  // a side branch forks every this many commits
constexpr int kSideLength = 60;    // and is merged back this many commits later
constexpr int kLateProjectRun = 150;

std::string source_path(int file) {
  static const char* kDirs[kSourceDirs] = {
      "src/core",   "src/io",   "src/net",   "src/ui",    "src/util", "src/store", "src/query", "src/cli",
      "tests/unit", "tests/io", "tests/net", "tests/cli", "tools",    "lib/json",  "lib/text",  "docs/examples"};
  return std::string(kDirs[file % kSourceDirs]) + "/unit_" + std::to_string(file) + ".cpp";
}

// 40,000 commits half an hour apart, each changing one to three of 1,600
// source files in 16 directories; every 1,000 commits a side branch takes
// about a third of the next 60 commits and is merged back into main; one
// commit in 133 adds a run (on whichever branch it falls, a merge bringing
// the side's in), 300 in all.
std::unique_ptr<History> project_history() {
  return std::make_unique<History>([](ImportStream& stream, int base, History& history) {
    std::mt19937 random(20260101);  // fixed: the same history every build
    ImportStream::Files sources;
    for (int f = 0; f < kSourceFiles; ++f) sources.emplace_back(source_path(f), source_text(f, 0));
    std::int64_t time = kEpoch + 60;
    int main_tip = stream.commit("main", time, "sources", sources, base);
    history.counted_commit();

    int revision = 1;
    int runs = 0;
    int side_tip = 0;
    int side_started = -1;
    // What the side branch changed since it forked: its merge brings it in.
    std::map<std::string, std::string> side_changes;
    for (int k = 1; k < kProjectCommits; ++k) {
      time += 1800;
      if (side_started >= 0 && k - side_started >= kSideLength) {
        ImportStream::Files brought(side_changes.begin(), side_changes.end());
        main_tip =
            stream.commit("main", time, "merge side " + std::to_string(side_started), brought, main_tip, side_tip);
        history.counted_commit();
        side_started = -1;
        side_changes.clear();
        continue;
      }
      if (side_started < 0 && k % kSideEvery == kSideEvery / 2) {
        side_started = k;
        side_tip = main_tip;
      }
      const bool on_side = side_started >= 0 && random() % 3 == 0;
      ImportStream::Files files;
      const int changed = 1 + static_cast<int>(random() % 3);
      for (int c = 0; c < changed; ++c) {
        const int f = static_cast<int>(random() % kSourceFiles);
        files.emplace_back(source_path(f), source_text(f, revision++));
      }
      if (k % 133 == 0 && runs < kProjectRuns) {
        ++runs;
        files.push_back(history.run(runs, time, runs == kLateProjectRun));
      }
      const std::string message = "change " + std::to_string(k);
      if (on_side) {
        side_tip = stream.commit("side", time, message, files, side_tip);
        for (auto& [path, content] : files) side_changes[path] = content;
      } else {
        main_tip = stream.commit("main", time, message, files, main_tip);
      }
      history.counted_commit();
    }
  });
}

const History& flat(int n, Form form) {
  static std::map<int, std::unique_ptr<History>> imported;
  static std::map<int, std::unique_ptr<History>> repacked;
  auto& slot = imported[n];
  if (!slot) slot = flat_history(n);
  if (form == Form::FastImport) return *slot;
  auto& gc = repacked[n];
  if (!gc) gc = std::make_unique<History>(History::Repacked{}, *slot);
  return *gc;
}

const History& project() {
  static const std::unique_ptr<History> history = project_history();
  return *history;
}

void measure(benchmark::State& state, const History& history, std::string_view form) {
  double git_s = 0;
  double log_s = 0;
  double log_tree_s = 0;
  double validate_s = 0;
  double peak_kib = 0;
  Validated validated;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const std::optional<std::uint64_t> additions = git_single_pass(history.root());
    git_s += std::chrono::duration<double>(Clock::now() - start).count();
    // Every run is added at least once; a merge that brings a side
    // branch's runs adds them once more, to its first parent.
    if (!additions || *additions < static_cast<std::uint64_t>(history.runs())) {
      const std::string why = additions ? "git's pass found " + std::to_string(*additions) + " additions of " +
                                              std::to_string(history.runs()) + " runs"
                                        : "git's pass failed";
      state.SkipWithError(why.c_str());
      break;
    }
    start = Clock::now();
    const std::optional<std::uint64_t> logged = git_log_pass(history.root());
    log_s += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    const std::optional<std::uint64_t> logged_tree = git_log_pass(history.root(), LogScope::Tree);
    log_tree_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (!logged || *logged < static_cast<std::uint64_t>(history.runs()) || !logged_tree ||
        *logged_tree < static_cast<std::uint64_t>(history.runs())) {
      state.SkipWithError("git's one-process pass failed");
      break;
    }
    start = Clock::now();
    validated = validate(history);
    validate_s += std::chrono::duration<double>(Clock::now() - start).count();
    peak_kib = std::max(peak_kib, validated.peak_kib);
  }
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["git_s"] = git_s / iterations;
  state.counters["validate_s"] = validate_s / iterations;
  state.counters["validate_over_git"] = git_s > 0 ? validate_s / git_s : 0;
  state.counters["git_log_s"] = log_s / iterations;
  state.counters["validate_over_log"] = log_s > 0 ? validate_s / log_s : 0;
  state.counters["git_log_tree_s"] = log_tree_s / iterations;
  const double faster = std::min({git_s, log_s, log_tree_s});
  state.counters["validate_over_faster"] = faster > 0 ? validate_s / faster : 0;
  state.counters["build_s"] = history.build_seconds();
  state.counters["commits"] = history.commits();
  state.counters["runs"] = history.runs();
  state.counters["other_findings"] = static_cast<double>(validated.other_findings);
  state.counters["validate_peak_kib"] = peak_kib;
  state.SetLabel(std::string(form) + " validate=" + validated.verdict);
}

// `n` commits an hour apart, each adding one run to the flat directory,
// the one in the middle late, each written in ISO-8859-1 (its header names
// it, and its author's name has a byte above ASCII: git converts every one
// to read its time) or in UTF-8.
std::unique_ptr<History> encoded_history(int n, bool latin1) {
  return std::make_unique<History>([n, latin1](ImportStream& stream, int, History& history) {
    if (latin1) stream.write_as("Jos\xe9", "ISO-8859-1");
    else stream.write_as("Jos\xc3\xa9", "");
    for (int i = 1; i <= n; ++i) {
      const std::int64_t time = kEpoch + std::int64_t{i} * 3600;
      stream.commit("main", time, "record " + run_id(i), {history.run(i, time, i == n / 2)});
      history.counted_commit();
    }
  });
}

// "validate" on the same history written in ISO-8859-1 and in UTF-8: the
// counters validate_latin1_s, validate_utf8_s and latin1_over_utf8, and the
// verdicts in the label.
void BM_EncodedRunHistory(benchmark::State& state) {
  use_quiet_git_config();
  const int n = static_cast<int>(state.range(0));
  static std::map<int, std::pair<std::unique_ptr<History>, std::unique_ptr<History>>> built;
  auto& [utf8, latin1] = built[n];
  if (!utf8) utf8 = encoded_history(n, false);
  if (!latin1) latin1 = encoded_history(n, true);
  double utf8_s = 0;
  double latin1_s = 0;
  std::string verdicts;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const Validated in_utf8 = validate(*utf8);
    utf8_s += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    const Validated in_latin1 = validate(*latin1);
    latin1_s += std::chrono::duration<double>(Clock::now() - start).count();
    verdicts = "utf8=" + in_utf8.verdict + " latin1=" + in_latin1.verdict;
  }
  const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["validate_utf8_s"] = utf8_s / iterations;
  state.counters["validate_latin1_s"] = latin1_s / iterations;
  state.counters["latin1_over_utf8"] = utf8_s > 0 ? latin1_s / utf8_s : 0;
  state.counters["runs"] = n;
  state.SetLabel(verdicts);
}

void BM_FlatRunHistory(benchmark::State& state) {
  use_quiet_git_config();
  const Form form = static_cast<Form>(state.range(1));
  measure(state, flat(static_cast<int>(state.range(0)), form), form_name(form));
}

void BM_ProjectRunHistory(benchmark::State& state) {
  use_quiet_git_config();
  measure(state, project(), form_name(Form::FastImport));
}

// Three interleaved iterations each, two at 20,000 runs, where each of git's
// passes alone takes seconds.
BENCHMARK(BM_FlatRunHistory)
    ->ArgsProduct({{1'000, 10'000}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_FlatRunHistory)->ArgsProduct({{20'000}, {0, 1}})->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ProjectRunHistory)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EncodedRunHistory)->Arg(300)->Arg(3'000)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

}  // namespace
