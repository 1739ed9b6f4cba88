// "validate" of evidence runs of 7.5 MiB whose `commands` are lists of
// about 3.9 million zeros, one schema error each, beside the same runs with
// the zeros in a member the schema leaves alone (no finding), run in the
// same iteration: what millions of findings cost beyond the records that
// make them. The measures are the heap at the peak of each, their ratio, and
// the peak resident memory of each; with one run and with four.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/heap_accounting.hpp"
#include "support/peak_memory.hpp"
#include "validation/validation.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr std::size_t kZeros = 3'932'160;

class Tree {
 public:
  // `runs` runs of kZeros zeros, in `commands` or in a member of no schema.
  Tree(int runs, bool as_commands)
      : root_(fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-findings-"))) {
    write("VERSION", "1.0.0\n");
    write("AGENTS.md", "# Contract\n");
    fs::create_directories(root_ / "evidence/runs");
    std::string zeros;
    zeros.reserve(2 * kZeros);
    for (std::size_t i = 0; i < kZeros; ++i) zeros += i > 0 ? ",0" : "0";
    for (int i = 0; i < runs; ++i) {
      const std::string id = "EV-90" + std::to_string(i);
      std::ofstream(root_ / "evidence/runs" / (id + ".json"), std::ios::binary)
          << R"({"id":")" << id << R"(","timestamp":"2026-11-20T10:15:00Z","work_item":"001","result":"passed",)"
          << (as_commands ? R"("commands":[)" + zeros + "]" : R"("commands":[],"extra":[)" + zeros + "]")
          << R"(,"artifacts":[],"environment":{}})";
    }
  }
  ~Tree() { (void)platform::remove_dir_all(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path& root() const { return root_; }

 private:
  void write(const std::string& relative, const std::string& content) const {
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  fs::path root_;
};

struct Measure {
  double heap_peak = 0;
  double peak_kib = 0;
  double errors = 0;
};

// The load and the checks as "validate" runs them, and the answer's list.
Measure validate(const fs::path& root) {
  bench::reset_peak_memory();
  const std::size_t before = bench::restart_heap_peak();
  double errors = 0;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    const repository::RepositoryContext context = repository::load_repository(handle, repository::ContextUse::Judging);
    types::ValidationFindings findings = validation::validate_repository(context);
    errors = static_cast<double>(findings.count(types::Severity::Error));
    benchmark::DoNotOptimize(std::move(findings).listed().size());
  }
  return Measure{static_cast<double>(bench::heap_peak() - before), bench::peak_memory_kib(), errors};
}

void BM_MillionsOfFindings(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  const Tree quiet(runs, false);
  const Tree loud(runs, true);
  Measure base;
  Measure findings;
  for (auto _ : state) {
    base = validate(quiet.root());
    findings = validate(loud.root());
  }
  state.counters["errors"] = findings.errors;
  state.counters["heap_peak_over_baseline"] = base.heap_peak > 0 ? findings.heap_peak / base.heap_peak : 0;
  state.counters["baseline_peak_rss_kib"] = base.peak_kib;
  state.counters["findings_peak_rss_kib"] = findings.peak_kib;
}

BENCHMARK(BM_MillionsOfFindings)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
