// Projecting a generated repository of 20,000 files in 2,000 directories, in
// files per second and peak memory, beside the cost of reading and hashing the
// same bytes with `git ls-files | xargs sha256sum`.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "graph/projection/projection.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "support/generated_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;

constexpr int kTopDirectories = 40;
constexpr int kSubdirectoriesEach = 49;  // 40 + 40 * 49 = 2,000 directories
constexpr int kFilesPerDirectory = 10;   // 20,000 files
constexpr int kFiles = (kTopDirectories + kTopDirectories * kSubdirectoriesEach) * kFilesPerDirectory;

// Deterministic file content of 200 to 4,000 bytes.
std::string content_for(int n) {
  std::string text;
  const int size = 200 + (n * 7919) % 3800;
  text.reserve(static_cast<std::size_t>(size));
  unsigned state = static_cast<unsigned>(n) * 2654435761u + 1;
  while (static_cast<int>(text.size()) < size) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (state >> 16) % 26));
    if ((state >> 8) % 17 == 0) text.push_back('\n');
  }
  return text;
}

void write_files(const fs::path& dir, int& counter) {
  fs::create_directories(dir);
  for (int f = 0; f < kFilesPerDirectory; ++f) {
    std::ofstream out(dir / ("file_" + std::to_string(f) + (f % 3 == 0 ? ".rs" : ".txt")), std::ios::binary);
    out << content_for(counter++);
  }
}

// The generated repository, made once and committed so that git lists it.
class Tree : public bench::GeneratedRoot {
 public:
  static const Tree& get() {
    static Tree tree;
    return tree;
  }

 private:
  Tree() : GeneratedRoot("vantorel-graph-bench-") {
    int counter = 0;
    for (int t = 0; t < kTopDirectories; ++t) {
      fs::path top = root_ / ("pkg_" + std::to_string(t));
      write_files(top, counter);
      for (int s = 0; s < kSubdirectoriesEach; ++s) write_files(top / ("mod_" + std::to_string(s)), counter);
    }
    bench::commit_tree(root_);
  }
};

double peak_rss_mib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// Peak memory is that of the whole benchmark process up to this point.
void report(benchmark::State& state) {
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The projection road alone: walk, hash, governance and physical layers,
// canonical order, fingerprint.
void BM_ProjectRepository(benchmark::State& state) {
  const Tree& tree = Tree::get();
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  std::size_t nodes = 0;
  for (auto _ : state) {
    graph::RepositoryProjection projection = graph::project_repository(context);
    nodes = projection.graph.nodes.size();
    benchmark::DoNotOptimize(projection);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  report(state);
}
BENCHMARK(BM_ProjectRepository)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the "graph" operation does: open and load the repository (git facts
// included), project, and write the answer as JSON text.
void BM_GraphOperation(benchmark::State& state) {
  const Tree& tree = Tree::get();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
    const repository::RepositoryContext context = repository::load_repository(handle);
    // Streamed straight into text, as the handler answers it.
    json::Writer writer(json::Style::Compact);
    graph::write(writer, graph::repository_graph(context));
    auto text = std::move(writer).finish();
    if (!text) {
      state.SkipWithError("the graph could not be written");
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  report(state);
}
BENCHMARK(BM_GraphOperation)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and hashing the same files with standard tools.
void BM_GitLsFilesSha256sum(benchmark::State& state) {
  const Tree& tree = Tree::get();
  const std::string command =
      "cd '" + tree.root().string() + "' && git ls-files -z | xargs -0 sha256sum > /dev/null";
  long peak = 0;
  for (auto _ : state) {
    peak = bench::children_peak_kib(command);
    if (peak < 0) state.SkipWithError("git ls-files | xargs sha256sum failed");
  }
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_GitLsFilesSha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
