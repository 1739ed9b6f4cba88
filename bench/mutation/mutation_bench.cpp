// "work.create" and "work.amend_proposal" (load, plan with the scratch
// dashboard, apply with the post-state validation) against one validation
// run, on one generated governed repository: 5,000 work items and about
// 20,000 other files. The goal is a change costing at most 2.5 times the
// validation run: compare the benchmarks' CPU times from one run. Each
// change benchmark reports the peak resident memory its iterations reached;
// the others break a change down into its load, scratch and check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "governed_repository.hpp"
#include "mutation/mutation.hpp"
#include "mutation/scratch.hpp"
#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/peak_memory.hpp"
#include "validation/validation.hpp"

namespace {

using namespace vantorel;
namespace fs = std::filesystem;

constexpr int kFillerFiles = 10'600;  // with the records and artifacts, about 20,000 files besides work items

const bench::GovernedRepository& governed() {
  static const auto repo = [] {
    bench::GovernedRepositoryShape shape;
    shape.artifact_bytes = 1024;
    auto built = std::make_unique<bench::GovernedRepository>(shape);
    for (int i = 0; i < kFillerFiles; ++i)
      built->write("area-" + std::to_string(i % shape.owner_scopes) + "/src/file-" + std::to_string(i) + ".txt",
                   "content " + std::to_string(i) + "\n");
    // The proposal that the amend benchmark retitles.
    built->write("work/proposed/9000-idea/work-item.json",
                 R"({"id": "9000", "title": "Idea", "status": "proposed", "owner_scope": "rest",)"
                 R"( "acceptance_criteria": [], "created": "2026-01-01", "updated": "2026-01-01"})");
    built->write("work/proposed/9000-idea/README.md", "# Idea\n");
    const repository::RepositoryHandle handle = repository::open_repository_handle(built->root());
    auto text = validation::render_dashboard(repository::load_repository(handle));
    if (text) built->write(std::string(validation::kDashboardPath), *text);
    const std::string git = "cd '" + built->root().string() +
                            "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git add -A && "
                            "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=bench "
                            "-c user.email=bench@example.invalid -c commit.gpgsign=false commit -q -m filler";
    if (std::system(git.c_str()) != 0) std::abort();
    // The scratch copies may go to another temporary directory than the
    // fixture (a memory file system, as /tmp often is): making and removing
    // their thousands of entries costs far less there than on a disk.
    if (const char* scratch = std::getenv("VANTOREL_BENCH_SCRATCH_TMPDIR"); scratch != nullptr && scratch[0] == '/')
      ::setenv("TMPDIR", scratch, 1);
    return built;
  }();
  return *repo;
}

using bench::peak_memory_kib;
using bench::reset_peak_memory;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The handler's road: load, draft the plan, drop the loaded repository,
// complete the plan (the scratch dashboard), apply.
mutation::MutationOutcome change(const fs::path& root, const mutation::MutationRequest& request) {
  mutation::PlanDraft draft;
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    draft = mutation::draft_mutation(repository::load_repository(handle), request);
  }
  return mutation::apply_plan(mutation::complete_plan(std::move(draft)));
}

void BM_Validate(benchmark::State& state) {
  const auto& repo = governed();
  reset_peak_memory();
  for (auto _ : state) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
    const repository::RepositoryContext context = repository::load_repository(handle);
    benchmark::DoNotOptimize(validation::validate_repository(context).total());
  }
  state.counters["peak_rss_kib"] = peak_memory_kib();
}

void BM_WorkCreate(benchmark::State& state) {
  const auto& repo = governed();
  const fs::path dashboard = repo.root() / std::string(validation::kDashboardPath);
  const std::string original_dashboard = read_all(dashboard);
  reset_peak_memory();
  bool succeeded = true;
  for (auto _ : state) {
    const auto outcome = change(repo.root(), mutation::CreateWorkItem("Bench item", "2026-02-02"));
    succeeded = succeeded && outcome.success;
    state.PauseTiming();
    if (!outcome.success && !outcome.diagnostics.empty()) state.SetLabel(outcome.diagnostics.back().message.substr(0, 120));
    fs::remove_all(repo.root() / "work/active/9001-bench-item");
    repo.write(std::string(validation::kDashboardPath), original_dashboard);
    state.ResumeTiming();
  }
  state.counters["peak_rss_kib"] = peak_memory_kib();
  state.counters["success"] = succeeded ? 1 : 0;
}

void BM_WorkAmendProposal(benchmark::State& state) {
  const auto& repo = governed();
  reset_peak_memory();
  bool succeeded = true;
  int round = 0;
  for (auto _ : state) {
    const std::string title = "Idea " + std::to_string(++round);
    const auto outcome =
        change(repo.root(), mutation::AmendWorkItem{"9000", mutation::WorkItemEdits::title_only(title), "2026-02-02"});
    succeeded = succeeded && outcome.success;
    if (!outcome.success && !outcome.diagnostics.empty()) state.SetLabel(outcome.diagnostics.back().message.substr(0, 120));
  }
  state.counters["peak_rss_kib"] = peak_memory_kib();
  state.counters["success"] = succeeded ? 1 : 0;
}

// The part of a plan that renders the dashboard in a scratch copy.
void BM_ScratchDashboard(benchmark::State& state) {
  const auto& repo = governed();
  reset_peak_memory();
  for (auto _ : state) benchmark::DoNotOptimize(mutation::regenerate_dashboard_scratch(repo.root(), {}).ok());
  state.counters["peak_rss_kib"] = peak_memory_kib();
}

// The copy of the dashboard's inputs alone (its removal is not timed).
void BM_ScratchCopyOnly(benchmark::State& state) {
  const auto& repo = governed();
  for (auto _ : state) {
    const fs::path scratch = *platform::create_temp_dir(platform::temp_directory(), "vantorel-bench-copy-");
    benchmark::DoNotOptimize(mutation::copy_dashboard_inputs(repo.root(), scratch, {}).ok());
    state.PauseTiming();
    fs::remove_all(scratch);
    state.ResumeTiming();
  }
}

// The load and render of a scratch copy alone.
void BM_ScratchRenderOnly(benchmark::State& state) {
  const auto& repo = governed();
  const fs::path scratch = *platform::create_temp_dir(platform::temp_directory(), "vantorel-bench-copy-");
  (void)mutation::copy_dashboard_inputs(repo.root(), scratch, {});
  for (auto _ : state) benchmark::DoNotOptimize(mutation::render_dashboard_at(scratch).ok());
  fs::remove_all(scratch);
}

// The parts of a change that are not the scratch: the request's load (with
// the read facts) and the post-state check (load without them, validate).
void BM_LoadOnly(benchmark::State& state) {
  const auto& repo = governed();
  for (auto _ : state) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
    benchmark::DoNotOptimize(repository::load_repository(handle).read_facts().size());
  }
}

void BM_JudgeOnly(benchmark::State& state) {
  const auto& repo = governed();
  for (auto _ : state) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(repo.root());
    benchmark::DoNotOptimize(validation::validate_repository(repository::load_repository(handle, repository::ContextUse::Judging)).total());
  }
}

BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WorkCreate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WorkAmendProposal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScratchDashboard)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScratchCopyOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScratchRenderOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JudgeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
