// The dependency-cycle search of the work-item checks on long chains: one
// chain of N items closed into a single cycle. The search visits every item
// and edge once plus the length of the cycle it reports, so ten times the
// items should cost about ten times the time, never a hundred: the growth
// benchmark times both sizes in one run and reports their ratio.
#include <benchmark/benchmark.h>
#include <time.h>

#include <string>

#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "validation/context.hpp"
#include "validation/work_relations.hpp"

namespace {

using namespace vantorel;

const repository::RepositoryContext& empty_repository() {
  static const repository::RepositoryContext loaded(
      repository::open_repository_handle("/nonexistent/vantorel-bench-root"), repository::GitFacts(),
      repository::GovernanceRecords(), {});
  return loaded;
}

std::string id_of(int i) {
  std::string digits = std::to_string(i);
  return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// A context whose work records form the chain 0 -> 1 -> ... -> n-1 -> 0.
validation::ValidationContext chain_context(int items) {
  validation::ValidationContext context = validation::load_validation_context(empty_repository());
  context.work_records.reserve(static_cast<std::size_t>(items));
  for (int i = 0; i < items; ++i) {
    types::WorkItem item;
    item.id = id_of(i);
    item.status = "active";
    item.depends_on = {id_of((i + 1) % items)};
    context.work_item_ids.insert(item.id);
    context.work_records.push_back(validation::WorkRecord{"/nonexistent/w" + item.id, std::move(item)});
  }
  return context;
}

// CPU time of this thread: other work on a shared machine does not count.
double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds_of_search(validation::ValidationContext& context, int repetitions) {
  const double start = thread_seconds();
  for (int r = 0; r < repetitions; ++r) {
    context.diagnostics = {};
    validation::check_dependency_cycles(context);
    benchmark::DoNotOptimize(context.diagnostics.total());
  }
  return (thread_seconds() - start) / repetitions;
}

void BM_DependencyCycleSearch(benchmark::State& state) {
  validation::ValidationContext context = chain_context(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    context.diagnostics = {};
    validation::check_dependency_cycles(context);
    benchmark::DoNotOptimize(context.diagnostics.total());
  }
  state.counters["cycles_reported"] = static_cast<double>(context.diagnostics.total());
}

void BM_DependencyCycleSearchGrowth(benchmark::State& state) {
  validation::ValidationContext small = chain_context(10'000);
  validation::ValidationContext large = chain_context(100'000);
  double ratio = 0;
  for (auto _ : state) {
    const double baseline = seconds_of_search(small, 20);
    const double grown = seconds_of_search(large, 5);
    ratio = grown / baseline;
  }
  // Linear growth gives about 10 (a little more for the deeper ordered maps).
  state.counters["ratio_100k_over_10k"] = ratio;
}

BENCHMARK(BM_DependencyCycleSearch)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DependencyCycleSearchGrowth)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
