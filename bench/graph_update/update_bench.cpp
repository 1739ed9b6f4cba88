// "graph.update" on a generated repository of 10,000 files (about 60% sources
// of the four languages, manifests of every kind, Markdown and other files):
// a full build, a no-op update and a one-file update in one run, each timed
// and measured for peak memory in a child process of its own, so that one
// step's allocations do not hide another's.
//
// Counters: build_ms (median of three builds), noop_ms, one_file_ms (median
// of three edits), the two ratios against the full build of the same run
// (goal: one_file_ratio <= 0.2),
// and each step's peak resident size in MB. A fourth edit is updated once more
// through the update's own stages called one by one (s_<stage>_ms), to show
// where a one-file update spends its time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "graph/projection/projection.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/incremental.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/update.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/writer.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/generated_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using Clock = std::chrono::steady_clock;

std::string repeated(int n, std::string_view form, std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    std::string line(form);
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, std::to_string(n * 100 + i));
    text += line;
  }
  return text;
}

class GeneratedRepository {
 public:
  GeneratedRepository() {
    root_ = bench::make_temp_root("vantorel-update-bench-");
    // Sources of 1 to 4 KB whose functions have bodies, as code does.
    auto size_of = [](int n) { return 1024 + static_cast<std::size_t>((n * 7919) % 3072); };
    for (int i = 0; i < 200; ++i) {
      const std::string crate = "crates/c" + std::to_string(i);
      put(crate + "/Cargo.toml", "[package]\nname = \"c" + std::to_string(i) +
                                     "\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = \"1\"\n");
      for (int f = 0; f < 7; ++f)
        put(crate + "/src/m" + std::to_string(f) + ".rs",
            repeated(i * 10 + f,
                     "pub fn f@(x: u32) -> u32 {\n    let mut total = x;\n    for i in 0..10 {\n        total += i * 2;\n"
                     "    }\n    if total > 100 {\n        total -= 1;\n    }\n    total\n}\n\n",
                     size_of(i * 10 + f)));
      put(crate + "/tests/it.rs", "#[test]\nfn it() {}\n");
    }
    for (int i = 0; i < 100; ++i) {
      const std::string project = "py/p" + std::to_string(i);
      put(project + "/pyproject.toml", "[project]\nname = \"p" + std::to_string(i) + "\"\nversion = \"1\"\n");
      for (int f = 0; f < 15; ++f)
        put(project + "/mod" + std::to_string(f) + ".py",
            "import os\n" + repeated(i * 20 + f,
                                     "def f@(x):\n    total = x\n    for i in range(10):\n        total += i * 2\n"
                                     "    if total > 100:\n        total -= 1\n    return total\n\n",
                                     size_of(i * 20 + f)));
    }
    put("package.json", R"({"name":"root","private":true,"workspaces":["packages/*"]})");
    for (int i = 0; i < 200; ++i) {
      const std::string package = "packages/n" + std::to_string(i);
      put(package + "/package.json", R"({"name":"n)" + std::to_string(i) + R"(","dependencies":{"react":"18"}})");
      if (i < 100) put(package + "/tsconfig.json", R"({"compilerOptions":{"strict":true}})");
      for (int f = 0; f < 15; ++f) {
        const int n = i * 20 + f;
        const char* ext = f % 4 == 0 ? ".js" : f % 4 == 1 ? ".jsx" : f % 4 == 2 ? ".ts" : ".tsx";
        put(package + "/src/f" + std::to_string(f) + ext,
            "import { x } from './x';\n" +
                repeated(n,
                         "export function f@(a) {\n  let total = a;\n  for (let i = 0; i < 10; i++) {\n    total += i * 2;\n"
                         "  }\n  if (total > 100) {\n    total -= 1;\n  }\n  return total;\n}\n\n",
                         size_of(n)));
      }
    }
    for (int i = 0; i < 50; ++i)
      put(".github/workflows/w" + std::to_string(i) + ".yml",
          "name: W\non: [push]\njobs:\n  build:\n    runs-on: ubuntu-latest\n    steps:\n      - run: make\n");
    for (int i = 0; i < 1500; ++i)
      put("docs/d" + std::to_string(i / 100) + "/page" + std::to_string(i) + ".md",
          "# Page " + std::to_string(i) + "\n\n## Part\n\nSee [next](page" + std::to_string(i + 1) + ".md).\n");
    for (int i = 0; files_ < 10000; ++i) {
      if (i % 3 == 0)
        put("assets/a" + std::to_string(i / 200) + "/img" + std::to_string(i) + ".png", std::string("\x89PNG\0\0", 6));
      else
        put("data/d" + std::to_string(i / 200) + "/note" + std::to_string(i) + ".txt", "plain text\n");
    }
    std::system(("git -C '" + root_.string() + "' init -q >/dev/null 2>&1").c_str());
  }
  ~GeneratedRepository() { fs::remove_all(root_); }

  const fs::path& root() const { return root_; }
  int files() const { return files_; }

  void put(const std::string& path, const std::string& text) {
    write(path, text);
    ++files_;
  }
  // Replaces an existing file's content (the file count stays).
  void edit(const std::string& path, const std::string& text) { write(path, text); }

 private:
  void write(const std::string& path, const std::string& text) {
    fs::path p = root_ / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  fs::path root_;
  int files_ = 0;
};

struct StepFigures {
  double ms = 0;
  double peak_mb = 0;
  bool ok = false;
  std::vector<double> stage_ms;  // what the step reported of its own stages
};

using Stages = std::vector<double>;

// Runs `step` in a child process; its wall time, peak resident size and the
// stage times it reports.
StepFigures in_child(const std::function<bool(Stages&)>& step) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Stages stages;
    const auto start = Clock::now();
    const bool ok = step(stages);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<double> sent = {ms, ok ? 1.0 : 0.0, static_cast<double>(stages.size())};
    sent.insert(sent.end(), stages.begin(), stages.end());
    const auto bytes = static_cast<ssize_t>(sent.size() * sizeof(double));
    if (::write(fds[1], sent.data(), static_cast<std::size_t>(bytes)) != bytes) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<double> got;
  double chunk[64];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    got.insert(got.end(), chunk, chunk + n / static_cast<ssize_t>(sizeof(double)));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  StepFigures f;
  const bool read_all = got.size() >= 3 && got.size() == 3 + static_cast<std::size_t>(got[2]);
  f.ok = read_all && got[1] == 1.0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (read_all) {
    f.ms = got[0];
    f.stage_ms.assign(got.begin() + 3, got.end());
  }
  f.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return f;
}

// Milliseconds since `start`, and restarts it.
double lap(Clock::time_point& start) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

constexpr const char* kStageNames[] = {"load", "verify", "manifest", "project", "rebuild", "write"};

// The incremental road of update_graph, stage by stage and one after the
// other (the update verifies the store while it projects the tree): the
// repository's load, the verification pass with its records kept by shard,
// the manifest, the source projection with its fingerprint and the
// governance and physical layers, the rebuild from the unmerged records and
// the store's rewrite.
bool staged_incremental_update(const fs::path& root, Stages& stages) {
  auto t = Clock::now();
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle);
  stages.push_back(lap(t));
  graph::store::VerifiedShards verified =
      graph::store::verify_keeping_shards(root, graph::store::read_manifest(root));
  stages.push_back(lap(t));
  if (!verified.findings.empty() || !verified.manifest || !verified.manifest->semantic_coverage) return false;
  const graph::SemanticCoverage coverage = *verified.manifest->semantic_coverage;
  stages.push_back(lap(t));
  auto [structure, projection] = graph::project_structure(context);
  const std::string fingerprint = graph::source_projection_fingerprint(projection);
  stages.push_back(lap(t));
  graph::store::IncrementalRebuild rebuilt = graph::store::rebuild_incrementally(
      context, projection, coverage, std::move(verified.records), std::move(structure));
  stages.push_back(lap(t));
  const bool modified_one = rebuilt.files_modified == 1;
  auto written = graph::store::write_durable_graph(root, std::move(rebuilt.graph), std::move(rebuilt.kept_lines),
                                                   fingerprint, std::move(rebuilt.semantic_coverage),
                                                   graph::store::current_semantic_compatibility());
  stages.push_back(lap(t));
  return written.ok() && modified_one;
}

bool build(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle);
  return graph::store::build_durable_graph(context).ok();
}

bool update_expecting(const fs::path& root, graph::store::UpdateMode mode) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle);
  auto updated = graph::store::update_graph(context);
  return updated.ok() && updated->value.mode == mode;
}

void BM_GraphUpdate(benchmark::State& state) {
  GeneratedRepository repo;
  StepFigures full, noop, staged;
  std::vector<StepFigures> one_file;
  for (auto _ : state) {
    // The build's median of three, each over a tree without a store: a
    // single build on a shared machine moves the ratios by a tenth.
    std::vector<StepFigures> builds;
    for (int run = 0; run < 3; ++run) {
      fs::remove_all(repo.root() / "zul");
      builds.push_back(in_child([&](Stages&) { return build(repo.root()); }));
    }
    std::sort(builds.begin(), builds.end(), [](const StepFigures& a, const StepFigures& b) { return a.ms < b.ms; });
    full = builds[1];
    for (const StepFigures& b : builds) full.ok = full.ok && b.ok;
    noop = in_child([&](Stages&) { return update_expecting(repo.root(), graph::store::UpdateMode::NoOp); });
    one_file.clear();
    for (int edit = 0; edit < 3; ++edit) {
      repo.edit("crates/c" + std::to_string(edit * 50) + "/src/m0.rs", "pub fn edited" + std::to_string(edit) + "() {}\n");
      one_file.push_back(
          in_child([&](Stages&) { return update_expecting(repo.root(), graph::store::UpdateMode::Incremental); }));
    }
    repo.edit("crates/c199/src/m0.rs", "pub fn edited_again() {}\n");
    staged = in_child([&](Stages& stages) { return staged_incremental_update(repo.root(), stages); });
    state.SetIterationTime(full.ms / 1000.0);
  }
  std::sort(one_file.begin(), one_file.end(), [](const StepFigures& a, const StepFigures& b) { return a.ms < b.ms; });
  const StepFigures& median = one_file[1];
  bool ok = full.ok && noop.ok && staged.ok && staged.stage_ms.size() == std::size(kStageNames);
  for (const StepFigures& f : one_file) ok = ok && f.ok;
  if (!ok) {
    std::fprintf(stderr, "build %d noop %d edits %d %d %d staged %d\n", full.ok, noop.ok, one_file[0].ok, one_file[1].ok,
                 one_file[2].ok, staged.ok);
    state.SkipWithError("a step failed or chose an unexpected mode");
  }
  state.counters["files"] = repo.files();
  state.counters["build_ms"] = full.ms;
  state.counters["noop_ms"] = noop.ms;
  state.counters["one_file_ms"] = median.ms;
  state.counters["noop_ratio"] = noop.ms / full.ms;
  state.counters["one_file_ratio"] = median.ms / full.ms;
  state.counters["build_peak_MB"] = full.peak_mb;
  state.counters["noop_peak_MB"] = noop.peak_mb;
  state.counters["one_file_peak_MB"] = median.peak_mb;
  for (std::size_t i = 0; i < staged.stage_ms.size() && i < std::size(kStageNames); ++i)
    state.counters[std::string("s_") + kStageNames[i] + "_ms"] = staged.stage_ms[i];
}
BENCHMARK(BM_GraphUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
