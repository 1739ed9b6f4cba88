// Verifying a store whose committed manifest declares counts no store holds
// (2^64 - 1 nodes and relations, all in one shard of each kind): the pass over a store of 1,000 files beside
// the same pass with the counts the store really has, in the same iteration.
// The measures are the ratio of their times and the heap's peak of each: the
// pass sizes what it holds by what it reads, so a declared count costs no
// memory. (It still decides whether to start worker threads by the declared
// counts, so the declared pass of this small store runs on several: that is
// the milliseconds of the ratio.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/writer.hpp"
#include "platform/fs.hpp"
#include "support/heap_accounting.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::graph;

constexpr int kFiles = 1000;

RepositoryGraph small_tree() {
  RepositoryGraph g;
  GraphNode root;
  root.id = "dir:src";
  root.label = "src";
  root.kind = GraphNodeKind::Directory;
  root.layer = GraphLayer::Physical;
  add_node(g, root);
  for (int f = 0; f < kFiles; ++f) {
    const std::string path = "src/file_" + std::to_string(f) + ".rs";
    GraphNode n;
    n.id = "file:" + path;
    n.label = path;
    n.kind = GraphNodeKind::File;
    n.layer = GraphLayer::Physical;
    n.source = types::RecordRef(types::RecordKind::File, path, path);
    add_node(g, n);
    GraphEdge e;
    e.from = "dir:src";
    e.to = n.id;
    e.kind = GraphEdgeKind::Contains;
    e.layer = GraphLayer::Physical;
    e.derivation = DerivationClass::Filesystem;
    e.source = types::RecordRef(types::RecordKind::Directory, "src", "src");
    add_edge(g, std::move(e));
  }
  canonicalize_edges(g);
  return g;
}

// Two copies of one store: as written, and with every count of its manifest
// declared as the largest number the format admits.
struct Stores {
  fs::path base = fs::canonical(*platform::create_temp_dir(platform::temp_directory(), "vantorel-declared-"));
  fs::path truthful = base / "truthful";
  fs::path declared = base / "declared";

  Stores() {
    fs::create_directories(truthful);
    if (!store::write_durable_graph(truthful, small_tree(), "f", std::nullopt, std::nullopt)) std::abort();
    fs::create_directories(declared);
    fs::copy(truthful, declared, fs::copy_options::recursive);
    auto read = store::read_manifest(declared);
    if (!read || !read->has_value()) std::abort();
    store::Manifest manifest = **read;
    constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
    // Declared by one shard's entry of each list (the others declaring
    // none), and so by the manifest as a whole: a manifest that disagreed
    // with itself would be refused before any shard is read.
    manifest.node_count = kHuge;
    manifest.edge_count = kHuge;
    for (std::vector<store::ShardEntry>* shards : {&manifest.node_shards, &manifest.edge_shards})
      for (store::ShardEntry& entry : *shards) entry.count = &entry == &shards->front() ? kHuge : 0;
    // Every node and relation of the tree is of the physical layer.
    manifest.coverage.nodes_by_layer = {{GraphLayer::Physical, kHuge}};
    manifest.coverage.edges_by_layer = {{GraphLayer::Physical, kHuge}};
    std::ofstream(store::manifest_path(declared), std::ios::binary | std::ios::trunc)
        << *store::manifest_file_text(manifest);
  }
  ~Stores() { (void)platform::remove_dir_all(base); }
};

void BM_VerifyDeclaredCounts(benchmark::State& state) {
  static const Stores stores;
  using Clock = std::chrono::steady_clock;
  double truthful_seconds = 0;
  double declared_seconds = 0;
  std::size_t truthful_peak = 0;
  std::size_t declared_peak = 0;
  std::size_t findings = 0;
  for (auto _ : state) {
    std::size_t before = bench::restart_heap_peak();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(store::verify_and_load(stores.truthful, false).findings.size());
    const auto truthful_done = Clock::now();
    truthful_peak = std::max(truthful_peak, bench::heap_peak() - before);
    before = bench::restart_heap_peak();
    findings = store::verify_and_load(stores.declared, false).findings.size();
    const auto declared_done = Clock::now();
    declared_peak = std::max(declared_peak, bench::heap_peak() - before);
    truthful_seconds += std::chrono::duration<double>(truthful_done - start).count();
    declared_seconds += std::chrono::duration<double>(declared_done - truthful_done).count();
  }
  state.counters["declared_over_truthful"] = truthful_seconds > 0 ? declared_seconds / truthful_seconds : 0;
  state.counters["truthful_peak_heap_kib"] = static_cast<double>(truthful_peak) / 1024;
  state.counters["declared_peak_heap_kib"] = static_cast<double>(declared_peak) / 1024;
  state.counters["declared_findings"] = static_cast<double>(findings);
}

BENCHMARK(BM_VerifyDeclaredCounts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
