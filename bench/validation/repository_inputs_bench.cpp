// Validation of repositories whose own files try to make it slow or large,
// each beside a repository of the same shape and size that does not, run in
// the same iteration:
// - research metadata of 1,000 fact entries (about 70 kB) whose patterns
//   backtrack at every place of their document, beside 1,000 entries of an
//   ordinary pattern: the searches of one validation share one budget;
// - an evidence run of 63 MiB of small numbers (a value of 32 bytes for
//   every 2 bytes of text), beside one of 63 MiB holding a single string:
//   the load's memory bound counts what a parsed value holds.
// The measures are the ratio of the two times and the peak resident memory
// of each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/peak_memory.hpp"
#include "validation/validation.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

class Tree {
 public:
  Tree() : root_(fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-inputs-"))) {}
  ~Tree() { (void)platform::remove_dir_all(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path& root() const { return root_; }
  void write(const std::string& relative, const std::string& content) const {
    const fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  fs::path root_;
};

// Research metadata whose benchmark documents are `entries` copies of one
// fact entry.
std::string research_metadata(const std::string& entry, int entries) {
  std::string list;
  for (int i = 0; i < entries; ++i) list += (i > 0 ? ", " : "") + entry;
  return R"({"version": 1, "benchmark": {"vantorelbench": {"task_count": 42, "source": "research/paper.md",)"
         R"( "documents": [)" +
         list + R"(]}, "study_hypotheses": {"S1": "H1"}, "range_documents": [], "mapping_documents": []}})";
}

std::unique_ptr<Tree> research_tree(bool hostile) {
  auto tree = std::make_unique<Tree>();
  tree->write("research/paper.md", "# Paper\n\nVantorelBench has 42 tasks.\n");
  tree->write("research/a.md", std::string(30, 'a') + "b\n");
  const std::string ordinary = R"({"path": "research/paper.md", "pattern": "VantorelBench has (\\d+) tasks"})";
  const std::string backtracking = R"({"path": "research/a.md", "pattern": "(a+)+$"})";
  tree->write("research/metadata.json", research_metadata(hostile ? backtracking : ordinary, 1000));
  return tree;
}

std::unique_ptr<Tree> evidence_tree(bool numbers) {
  constexpr std::size_t kBytes = 63u << 20;
  auto tree = std::make_unique<Tree>();
  std::string run;
  run.reserve(kBytes);
  if (numbers) {
    run = "[0";
    while (run.size() + 3 <= kBytes) run += ",0";
    run += "]";
  } else {
    run = "[\"";
    run.append(kBytes - 4, 'x');
    run += "\"]";
  }
  tree->write("evidence/runs/EV-1.json", run);
  return tree;
}

struct Measure {
  double seconds = 0;
  double peak_kib = 0;
  std::size_t diagnostics = 0;
};

Measure load_and_validate(const fs::path& root) {
  using Clock = std::chrono::steady_clock;
  bench::reset_peak_memory();
  const auto start = Clock::now();
  Measure m;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    const repository::RepositoryContext context = repository::load_repository(handle);
    m.diagnostics = validation::validate_repository(context).total();
  }
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_kib = bench::peak_memory_kib();
  return m;
}

void compare(benchmark::State& state, const Tree& baseline, const Tree& hostile, const char* name) {
  Measure base;
  Measure hard;
  for (auto _ : state) {
    const Measure b = load_and_validate(baseline.root());
    const Measure h = load_and_validate(hostile.root());
    base.seconds += b.seconds;
    hard.seconds += h.seconds;
    base.peak_kib = std::max(base.peak_kib, b.peak_kib);
    hard.peak_kib = std::max(hard.peak_kib, h.peak_kib);
    base.diagnostics = b.diagnostics;
    hard.diagnostics = h.diagnostics;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[std::string(name) + "_over_baseline"] = base.seconds > 0 ? hard.seconds / base.seconds : 0;
  state.counters["baseline_ms"] = base.seconds / n * 1e3;
  state.counters[std::string(name) + "_ms"] = hard.seconds / n * 1e3;
  state.counters["baseline_peak_rss_kib"] = base.peak_kib;
  state.counters[std::string(name) + "_peak_rss_kib"] = hard.peak_kib;
  state.counters["baseline_diagnostics"] = static_cast<double>(base.diagnostics);
  state.counters[std::string(name) + "_diagnostics"] = static_cast<double>(hard.diagnostics);
}

void BM_BacktrackingResearchPatterns(benchmark::State& state) {
  static const auto ordinary = research_tree(false);
  static const auto backtracking = research_tree(true);
  compare(state, *ordinary, *backtracking, "backtracking");
}

void BM_EvidenceRunOfSmallNumbers(benchmark::State& state) {
  static const auto one_string = evidence_tree(false);
  static const auto numbers = evidence_tree(true);
  compare(state, *one_string, *numbers, "numbers");
}

BENCHMARK(BM_BacktrackingResearchPatterns)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EvidenceRunOfSmallNumbers)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
