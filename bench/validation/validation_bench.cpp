// Loading a large governed repository, and loading plus validating it. The
// goal (once every check family is in) is a validation run costing at most
// three times the load: compare the two benchmarks' times from one run. Each
// also reports the peak resident memory its iterations reached.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "governed_repository.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/peak_memory.hpp"
#include "validation/checks.hpp"
#include "validation/validation.hpp"

namespace {

using namespace vantorel;

const bench::GovernedRepository& governed() {
  static const auto repo = [] {
    auto built = std::make_unique<bench::GovernedRepository>();
    // A current dashboard, so the freshness check compares whole texts.
    const repository::RepositoryHandle handle = repository::open_repository_handle(built->root());
    auto text = validation::render_dashboard(repository::load_repository(handle));
    if (text) built->write(std::string(validation::kDashboardPath), *text);
    return built;
  }();
  return *repo;
}

using bench::peak_memory_kib;
using bench::reset_peak_memory;

void BM_LoadRepository(benchmark::State& state) {
  const auto& repo = governed();
  reset_peak_memory();
  for (auto _ : state) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
    const repository::RepositoryContext context = repository::load_repository(handle);
    benchmark::DoNotOptimize(context.records().work_items.size());
  }
  state.counters["peak_rss_kib"] = peak_memory_kib();
}

void BM_LoadAndValidateRepository(benchmark::State& state) {
  const auto& repo = governed();
  reset_peak_memory();
  std::size_t findings = 0;
  std::string first;
  for (auto _ : state) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
    const repository::RepositoryContext context = repository::load_repository(handle);
    const auto diagnostics = validation::validate_repository(context).listed();
    findings = diagnostics.size();
    if (!diagnostics.empty()) first = diagnostics.front().code + " " + diagnostics.front().message;
    benchmark::DoNotOptimize(findings);
  }
  state.counters["peak_rss_kib"] = peak_memory_kib();
  state.counters["diagnostics"] = static_cast<double>(findings);
  // The generated repository is meant to validate clean: show what was found.
  state.SetLabel(first);
}

// Check 19 alone on the loaded repository: its 200 research documents, each
// named by every trace family. Compare with the load.
void BM_ResearchCheck(benchmark::State& state) {
  const auto& repo = governed();
  const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  std::size_t findings = 0;
  for (auto _ : state) {
    validation::ValidationContext validation_context = validation::load_validation_context(context);
    validation::check_research(validation_context);
    findings = validation_context.diagnostics.total();
    benchmark::DoNotOptimize(findings);
  }
  state.counters["diagnostics"] = static_cast<double>(findings);
}

BENCHMARK(BM_LoadRepository)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ResearchCheck)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadAndValidateRepository)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
