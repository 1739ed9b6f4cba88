// "analyze" on a generated governed repository (5,000 work items in
// dependency chains with scopes and criteria, 200 audit findings, 50
// contracts, 20,000 source files) beside one "graph" operation on the same
// tree, run in the same program: the ratio of their times and the peak memory
// of an engine process answering each.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/analysis.hpp"
#include "graph/projection/projection.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/generated_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr int kWorkItems = 5000;
constexpr int kChainLength = 50;
constexpr int kScopes = 20;
constexpr int kAuditFindings = 200;
constexpr int kContracts = 50;
constexpr int kSourceDirectories = 500;
constexpr int kFilesPerDirectory = 40;  // 20,000 source files

const char* const kStatuses[] = {"proposed", "active", "blocked", "deferred", "completed"};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string scope(int n) { return "scope-" + std::to_string(n % kScopes); }

std::string work_item_json(int n) {
  const std::string id = std::to_string(n + 1);
  // Chains of kChainLength items, each depending on the one before.
  std::string depends = n % kChainLength == 0 ? "[]" : "[\"" + std::to_string(n) + "\"]";
  std::string criteria = "[";
  for (int c = 0; c < 3; ++c) {
    const char* state = c == 0 ? "pending" : (c == 1 ? "satisfied" : "waived");
    criteria += std::string(c ? "," : "") + R"({"id":"AC-)" + std::to_string(c + 1) + R"(","text":"t","state":")" +
                state + R"(","evidence":)" + (n % 2 ? "[]" : R"(["EV-1"])") + "}";
  }
  criteria += "]";
  return R"({"id":")" + id + R"(","title":"Item )" + id + R"(","status":")" + kStatuses[n % 5] +
         R"(","owner_scope":")" + scope(n) + R"(","affected_scopes":[")" + scope(n + 7) + R"("],"depends_on":)" +
         depends + R"(,"acceptance_criteria":)" + criteria + R"(,"created":"2026-01-01","updated":"2026-01-02"})";
}

class Tree : public bench::GeneratedRoot {
 public:
  static const Tree& get() {
    static Tree tree;
    return tree;
  }

 private:
  Tree() : GeneratedRoot("vantorel-analysis-bench-") {
    for (int n = 0; n < kWorkItems; ++n) {
      const std::string id = std::to_string(n + 1);
      write(root_ / "work" / kStatuses[n % 5] / (id + "-item") / "work-item.json", work_item_json(n));
      write(root_ / "work" / kStatuses[n % 5] / (id + "-item") / "README.md", "# Item " + id + "\n");
    }
    std::string owners = R"({"scopes":[)";
    for (int s = 0; s < kScopes; ++s) owners += std::string(s ? "," : "") + R"({"id":")" + scope(s) + "\"}";
    write(root_ / "governance/owners.json", owners + "]}");
    write(root_ / "governance/frozen-surface.json",
          R"({"protected":[{"glob":"pkg_1/*","reason":"core"},{"glob":"*.lock"},{"glob":"pkg_2/mod_?/*"}]})");
    for (int f = 0; f < kAuditFindings; ++f)
      write(root_ / "audits/findings" / ("AF-" + std::to_string(f) + ".json"),
            R"({"id":"AF-)" + std::to_string(f) + R"(","scope":")" + scope(f) + "/sub" + R"(","state":")" +
                (f % 3 ? "open" : "resolved") + "\"}");
    write(root_ / "AGENTS.md", "# Contract\n");
    for (int c = 1; c < kContracts; ++c) write(root_ / ("pkg_" + std::to_string(c)) / "AGENTS.md", "# Contract\n");
    for (int d = 0; d < kSourceDirectories; ++d) {
      const fs::path dir = root_ / ("pkg_" + std::to_string(d % kContracts)) / ("mod_" + std::to_string(d));
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        const std::string name = "file_" + std::to_string(f);
        if (f % 4 == 0)
          write(dir / (name + ".rs"), "use std::fmt;\npub fn f" + std::to_string(f) + "() -> u32 { 1 }\n");
        else
          write(dir / (name + ".txt"), "text " + std::to_string(d * kFilesPerDirectory + f) + "\n");
      }
    }
    bench::commit_tree(root_);
  }
};

// No candidate id, so the criteria of every item are examined; a dependency
// on the last item of a chain, scopes shared with many items, and paths under
// contracts and frozen globs.
const char* const kQuery =
    R"({"title":"New","owner_scope":"scope-1","affected_scopes":["scope-2","scope-3"],)"
    R"("depends_on":["50","100","4999"],"status":"active","candidate_paths":["pkg_1/mod_1/file_0.rs","Cargo.lock"]})";

double g_graph_seconds = 0;  // per "graph" operation, measured first

template <class Operation>
double seconds_per_iteration(benchmark::State& state, Operation operation) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    operation();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return state.iterations() ? total / static_cast<double>(state.iterations()) : 0;
}

// Runs the engine on one request from a forked child and returns the peak
// memory of that engine process in MiB, or -1 when it failed.
double engine_peak_mib(const std::string& operation, const std::string& params) {
  const fs::path request = Tree::get().root().parent_path() / ("vantorel-bench-" + operation + ".json");
  write(request, R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"b","operation":")" + operation +
                     R"(","root":")" + Tree::get().root().string() + R"(","params":)" + params + "}");
  const long peak =
      bench::children_peak_kib(std::string("'") + VANTOREL_ENGINE_PATH + "' < '" + request.string() + "' > /dev/null");
  fs::remove(request);
  return peak < 0 ? -1 : static_cast<double>(peak) / 1024.0;
}

// The baseline: what the "graph" operation does in process.
void BM_GraphOperation(benchmark::State& state) {
  const Tree& tree = Tree::get();
  std::size_t bytes = 0;
  g_graph_seconds = seconds_per_iteration(state, [&] {
    const repository::RepositoryContext context =
        repository::load_repository(repository::open_repository_handle(tree.root()));
    json::Writer writer(json::Style::Compact);
    graph::write(writer, graph::repository_graph(context));
    bytes = writer.buffer().size();
  });
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["engine_peak_MiB"] = engine_peak_mib("graph", "null");
}
BENCHMARK(BM_GraphOperation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// What the "analyze" operation does in process, and its time over the graph's.
void BM_AnalyzeOperation(benchmark::State& state) {
  const Tree& tree = Tree::get();
  const analysis::AnalysisQuery query = analysis::query_from_value(json::parse(kQuery).value()).value();
  std::size_t findings = 0;
  const double seconds = seconds_per_iteration(state, [&] {
    const repository::RepositoryContext context =
        repository::load_repository(repository::open_repository_handle(tree.root()));
    const analysis::AnalysisReport report = analysis::analyze(query, context);
    json::Writer writer(json::Style::Compact);
    analysis::write(writer, report);
    findings = report.findings.size();
    benchmark::DoNotOptimize(writer.buffer());
  });
  state.counters["findings"] = static_cast<double>(findings);
  if (g_graph_seconds > 0) state.counters["ratio_to_graph"] = seconds / g_graph_seconds;
  state.counters["engine_peak_MiB"] = engine_peak_mib("analyze", kQuery);
}
BENCHMARK(BM_AnalyzeOperation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The analysis alone on a repository already loaded: the projection of the
// governance layer and the nine checks, without the load both operations share.
void BM_AnalyzeLoadedRepository(benchmark::State& state) {
  const Tree& tree = Tree::get();
  const analysis::AnalysisQuery query = analysis::query_from_value(json::parse(kQuery).value()).value();
  const repository::RepositoryContext context =
      repository::load_repository(repository::open_repository_handle(tree.root()));
  const double seconds = seconds_per_iteration(state, [&] {
    const analysis::AnalysisReport report = analysis::analyze(query, context);
    benchmark::DoNotOptimize(report.findings.data());
  });
  if (g_graph_seconds > 0) state.counters["ratio_to_graph"] = seconds / g_graph_seconds;
}
BENCHMARK(BM_AnalyzeLoadedRepository)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
