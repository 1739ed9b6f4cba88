// "validate"'s load and checks of many tiny evidence runs (valid ones, of
// about 140 bytes each), beside the same repository without them, run in
// the same iteration. The measures are the heap the runs add per run at the
// peak, as a ratio to each run's bytes on disk, and the peak resident
// memory of each repository's validation: what one more file costs, however
// small it is.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

constexpr int kRuns = 50'000;

class Tree {
 public:
  explicit Tree(int runs) : root_(fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-runs-"))) {
    write("VERSION", "1.0.0\n");
    write("AGENTS.md", "# Contract\n");
    fs::create_directories(root_ / "evidence/runs");
    for (int i = 0; i < runs; ++i) {
      const std::string id = "EV-" + std::to_string(1000000 + i);
      const std::string run = R"({"id":")" + id +
                              R"(","timestamp":"2026-11-20T10:15:00Z","work_item":"001","result":"passed",)"
                              R"("commands":[],"artifacts":[],"environment":{}})";
      std::ofstream(root_ / "evidence/runs" / (id + ".json"), std::ios::binary) << run;
      run_bytes_ += run.size();
    }
  }
  ~Tree() { (void)platform::remove_dir_all(root_); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const fs::path& root() const { return root_; }
  std::size_t run_bytes() const { return run_bytes_; }

 private:
  void write(const std::string& relative, const std::string& content) const {
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  fs::path root_;
  std::size_t run_bytes_ = 0;
};

struct Measure {
  double heap_peak = 0;
  double peak_kib = 0;
};

// The load and the checks as "validate" runs them.
Measure validate(const fs::path& root) {
  bench::reset_peak_memory();
  const std::size_t before = bench::restart_heap_peak();
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    const repository::RepositoryContext context = repository::load_repository(handle, repository::ContextUse::Judging);
    benchmark::DoNotOptimize(validation::validate_repository(context).total());
  }
  return Measure{static_cast<double>(bench::heap_peak() - before), bench::peak_memory_kib()};
}

void BM_TinyEvidenceRuns(benchmark::State& state) {
  static const auto bare = std::make_unique<Tree>(0);
  static const auto many = std::make_unique<Tree>(kRuns);
  Measure base;
  Measure runs;
  for (auto _ : state) {
    base = validate(bare->root());
    runs = validate(many->root());
  }
  const double per_run = (runs.heap_peak - base.heap_peak) / kRuns;
  state.counters["heap_bytes_per_run"] = per_run;
  state.counters["heap_per_run_over_run_bytes"] = per_run / (static_cast<double>(many->run_bytes()) / kRuns);
  state.counters["baseline_peak_rss_kib"] = base.peak_kib;
  state.counters["runs_peak_rss_kib"] = runs.peak_kib;
}

BENCHMARK(BM_TinyEvidenceRuns)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
