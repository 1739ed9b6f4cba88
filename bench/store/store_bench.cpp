// The durable store on a generated graph of about one million nodes and edges
// over every layer: writing it, and verifying plus loading it, in MB/s of
// store bytes, each beside a baseline over the same bytes run in the same
// iteration (writing, flushing and hashing them; reading and hashing them),
// with the heap's peak during the operation against the store's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/store/format.hpp"
#include "graph/store/shard_workers.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/writer.hpp"
#include "platform/fs.hpp"
#ifdef VANTOREL_STORE_BENCH_SPEED_ONLY
// Counting every allocation through one shared counter makes threads that
// allocate at the same time wait for each other, which no real run does:
// this build times the operations without it and reports no peak.
namespace vantorel::bench {
// With both functions returning 0 the benchmark bodies compile unchanged in either build: each
// peak comes out as 0 - 0, and the same macro leaves the peak_heap_vs_store counters out.
inline std::size_t restart_heap_peak() { return 0; }
inline std::size_t heap_peak() { return 0; }
}  // namespace vantorel::bench
#else
#include "support/heap_accounting.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::graph;

// Most of the graph scales with this: 40,000 files give 400 directories, 320,000 symbols, and
// 40,000 Contains, 320,000 Defines and 280,000 Calls edges. With 2,000 DependsOn and 2,400
// manifest edges that is 644,400 calls of link.
constexpr int kFiles = 40'000;
constexpr int kSymbolsPerFile = 8;  // 40k files + 320k symbols + governance ~ 370k nodes, ~650k edges

// The path fills both string arguments, and the kind is File whatever the path names: directories
// and manifests pass through here as well.
types::RecordRef file_ref(const std::string& path) { return types::RecordRef(types::RecordKind::File, path, path); }

// Ids, kinds and edges follow from the loop counters alone, so each run of the program stores the
// same graph.
RepositoryGraph generate_graph() {
  RepositoryGraph g;
  auto add = [&](std::string id, GraphNodeKind kind, GraphLayer layer, std::optional<types::RecordRef> source) {
    GraphNode n;
    // Must come before the id is moved from. "symbol:rust:src/module_0/file_1.rs:item_3" gives
    // "item_3"; "repository" has no colon, so rfind gives npos, npos + 1 wraps to 0 and the whole
    // id is the label.
    n.label = id.substr(id.rfind(':') + 1);
    n.id = std::move(id);
    n.kind = kind;
    n.layer = layer;
    n.source = std::move(source);
    // Callers finish with this pointer before they call add again, so nothing here relies on a
    // node keeping its address as the graph grows.
    return &add_node(g, std::move(n));
  };
  auto link = [&](const std::string& from, const std::string& to, GraphEdgeKind kind, GraphLayer layer,
                  DerivationClass derivation, const std::string& path) {
    GraphEdge e;
    e.from = from;
    e.to = to;
    e.kind = kind;
    e.layer = layer;
    e.derivation = derivation;
    e.source = file_ref(path);
    add_edge(g, std::move(e));
  };
  add("repository", GraphNodeKind::Repository, GraphLayer::Governance, types::RecordRef(types::RecordKind::Repository, "repository", "<root>"));
  for (int w = 0; w < 2'000; ++w) {
    const std::string id = "work:WI-" + std::to_string(w);
    add(id, GraphNodeKind::WorkItem, GraphLayer::Governance, file_ref("work/active/WI-" + std::to_string(w) + "/work-item.json"));
    // 7 and 2,000 share no factor, so each item is the target of exactly one of these edges. Item
    // 300 depends on 2100 % 2000 = 100; items 0 and 1000 depend on themselves. A target may be an
    // item that is added only later, as with 1 and 7.
    link(id, "work:WI-" + std::to_string((w * 7) % 2'000), GraphEdgeKind::DependsOn, GraphLayer::Governance,
         DerivationClass::CanonicalRecord, "work/active/WI-" + std::to_string(w) + "/work-item.json");
  }
  for (int f = 0; f < kFiles; ++f) {
    const std::string dir = "src/module_" + std::to_string(f / 100);
    const std::string path = dir + "/file_" + std::to_string(f) + ".rs";
    const std::string file_id = "file:" + path;
    add(file_id, GraphNodeKind::File, GraphLayer::Physical, file_ref(path));
    // The first file of each hundred adds the directory, ahead of the Contains edges of all its
    // files: file 250 is in src/module_2, whose node was added at file 200.
    if (f % 100 == 0) add("dir:" + dir, GraphNodeKind::Directory, GraphLayer::Physical, file_ref(dir));
    link("dir:" + dir, file_id, GraphEdgeKind::Contains, GraphLayer::Physical, DerivationClass::Filesystem, dir);
    for (int s = 0; s < kSymbolsPerFile; ++s) {
      const std::string sym = "symbol:rust:" + path + ":item_" + std::to_string(s);
      GraphNode* n = add(sym, GraphNodeKind::Symbol, GraphLayer::Semantic, file_ref(path));
      n->symbol_kind = s % 2 ? SymbolKind::Function : SymbolKind::Type;
      // The values depend on s alone and repeat in every file. Item 3 gets 360 and 450, then 18,
      // 0, 22 and 1; item 4 starts at 480, so the ranges of neighbouring items do not overlap.
      n->location = GraphSourceLocation{static_cast<std::uint64_t>(s * 120), static_cast<std::uint64_t>(s * 120 + 90),
                                        static_cast<std::uint64_t>(s * 6), 0, static_cast<std::uint64_t>(s * 6 + 4), 1};
      link(file_id, sym, GraphEdgeKind::Defines, GraphLayer::Semantic, DerivationClass::Parser, path);
      if (s > 0)
        link(sym, "symbol:rust:" + path + ":item_" + std::to_string(s - 1), GraphEdgeKind::Calls, GraphLayer::Semantic,
             DerivationClass::Parser, path);
    }
    // Brings in the Package, Build, Test and Runtime layers, which nothing else here uses. Files 0
    // and 50 share a directory and so produce the same manifest id, each with its own three edges.
    if (f % 50 == 0) {
      const std::string manifest = "manifest:" + dir + "/Cargo.toml";
      GraphNode* n = add(manifest, GraphNodeKind::Manifest, GraphLayer::Package, file_ref(dir + "/Cargo.toml"));
      n->manifest_kind = ManifestKind::CargoPackage;
      link(manifest, file_id, GraphEdgeKind::ConfiguredBy, GraphLayer::Build, DerivationClass::Manifest, dir + "/Cargo.toml");
      link(file_id, "symbol:rust:" + path + ":item_0", GraphEdgeKind::References, GraphLayer::Test,
           DerivationClass::Heuristic, path);
      link(file_id, manifest, GraphEdgeKind::UsesType, GraphLayer::Runtime, DerivationClass::Inferred, path);
    }
  }
  canonicalize_edges(g);
  return g;
}

// Shared by the three benchmarks, because generating and writing the graph is too costly to repeat
// for each. It owns the directory and keeps the graph in memory, so that BM_WriteDurableGraph can
// write it again.
struct Fixture {
  fs::path root;
  RepositoryGraph graph;
  std::uint64_t store_bytes = 0;
  std::vector<fs::path> files;  // every file of the store

  // Builds the fixture on the first call, which each benchmark makes before its timed loop, so the
  // set-up is in no measurement.
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  // The generated store is big: it goes when the program ends.
  ~Fixture() {
    // With an error_code a file system error does not throw out of the destructor, which would
    // terminate the program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

 private:
  Fixture() {
    root = *platform::create_temp_dir(platform::temp_directory(), "vantorel-store-bench-");
    graph = generate_graph();
    // BM_WriteDurableGraph passes these same arguments, so it rewrites this store rather than
    // making a different one.
    auto written = store::write_durable_graph(root, graph, std::string(64, 'a'), std::nullopt, std::nullopt);
    if (!written) std::abort();
    // The list and the byte count are taken once and serve every throughput figure. The baseline
    // directory lies beside "zul", not in it, so its files are not counted.
    for (const auto& entry : fs::recursive_directory_iterator(root / "zul"))
      if (entry.is_regular_file()) {
        files.push_back(entry.path());
        store_bytes += entry.file_size();
      }
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads and hashes every store file: the least any verification can cost.
void read_and_hash(const std::vector<fs::path>& files) {
  // One file after another on the calling thread, however many threads the measured operation
  // uses; with several workers cost_vs_read_hash can therefore fall below 1.
  for (const fs::path& p : files) {
    auto bytes = platform::read_file(p);
    benchmark::DoNotOptimize(digest::sha256_hex(*bytes));
  }
}

// Writes, flushes and hashes the same bytes into a fresh directory.
void write_flush_hash(const std::vector<std::string>& contents, const fs::path& dir) {
  fs::create_directories(dir);
  int n = 0;
  for (const std::string& bytes : contents) {
    const fs::path p = dir / ("f" + std::to_string(n++));
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A short write counts as a failure and is not continued, so a baseline that completes has
    // written every byte.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    benchmark::DoNotOptimize(digest::sha256_hex(bytes));
  }
  // The caller times the whole call, so making and removing the directory are part of the
  // baseline.
  fs::remove_all(dir);
}

void BM_VerifyAndLoad(benchmark::State& state) {
  Fixture& f = Fixture::get();
  read_and_hash(f.files);  // warm cache
  double op = 0, base = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    read_and_hash(f.files);
    base += seconds_since(start);

    // The graph and whatever else the process holds are already on the heap. Subtracting this
    // amount from the peak leaves only what the operation added.
    const std::size_t before = bench::restart_heap_peak();
    start = std::chrono::steady_clock::now();
    store::VerifiedStore verified = store::verify_and_load(f.root, true, static_cast<unsigned>(state.range(0)));
    const double t = seconds_since(start);
    op += t;
    // Only the operation is reported as the iteration's time; the baseline and the bookkeeping
    // stay out of it. The clock was read while verified was still alive, so freeing the loaded
    // graph is not included.
    state.SetIterationTime(t);
    if (!verified.findings.empty()) state.SkipWithError("store not sound");
    peak = std::max(peak, bench::heap_peak() - before);
  }
  // op and base are sums over all iterations, so the bytes are multiplied to match: a 300 MB store
  // over 3 iterations is 900 MB, and 1.5 s in total gives 600 MB/s.
  const double mb = static_cast<double>(f.store_bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["store_MB"] = static_cast<double>(f.store_bytes) / 1e6;
  state.counters["MB_per_s"] = mb / op;
  state.counters["read_hash_MB_per_s"] = mb / base;
  state.counters["cost_vs_read_hash"] = op / base;
#ifndef VANTOREL_STORE_BENCH_SPEED_ONLY
  state.counters["peak_heap_vs_store"] = static_cast<double>(peak) / static_cast<double>(f.store_bytes);
#endif
  state.counters["records"] = static_cast<double>(f.graph.nodes.size() + f.graph.edges.size());
  // Reports the count worked out from the argument, so that the run with argument 0 shows how many
  // threads it stood for.
  state.counters["threads"] = store::store_worker_count(static_cast<unsigned>(state.range(0)));
}
// The argument is the number of threads asked for (0: as many as the
// machine offers, at most eight).
BENCHMARK(BM_VerifyAndLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);

// Measures writing over an existing store, since the fixture has already written one to the same
// root.
void BM_WriteDurableGraph(benchmark::State& state) {
  Fixture& f = Fixture::get();
  std::vector<std::string> contents;
  // Read before the loop, so that the baseline times no reads. The copies stay on the heap
  // throughout and are part of before, hence not of the peak.
  for (const fs::path& p : f.files) contents.push_back(*platform::read_file(p));
  double op = 0, base = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    write_flush_hash(contents, f.root / "baseline");
    base += seconds_since(start);

    const std::size_t before = bench::restart_heap_peak();
    start = std::chrono::steady_clock::now();
    auto written = store::write_durable_graph(f.root, f.graph, std::string(64, 'a'), std::nullopt, std::nullopt);
    const double t = seconds_since(start);
    op += t;
    state.SetIterationTime(t);
    if (!written) state.SkipWithError("write failed");
    peak = std::max(peak, bench::heap_peak() - before);
  }
  const double mb = static_cast<double>(f.store_bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = mb / op;
  state.counters["write_flush_hash_MB_per_s"] = mb / base;
  state.counters["cost_vs_write_flush_hash"] = op / base;
#ifndef VANTOREL_STORE_BENCH_SPEED_ONLY
  state.counters["peak_heap_vs_store"] = static_cast<double>(peak) / static_cast<double>(f.store_bytes);
#endif
}
BENCHMARK(BM_WriteDurableGraph)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// Verification alone, as graph status runs it (no records kept).
void BM_VerifyOnly(benchmark::State& state) {
  Fixture& f = Fixture::get();
  // Brings the files into the page cache, so that the first timed baseline does not pay for disk
  // reads that the later ones avoid.
  read_and_hash(f.files);
  double op = 0, base = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    read_and_hash(f.files);
    base += seconds_since(start);
    const std::size_t before = bench::restart_heap_peak();
    start = std::chrono::steady_clock::now();
    // The result is a temporary that is destroyed at the end of this statement, so unlike in
    // BM_VerifyAndLoad its destruction falls within the measured time.
    benchmark::DoNotOptimize(
        store::verify_and_load(f.root, false, static_cast<unsigned>(state.range(0))).findings.size());
    const double t = seconds_since(start);
    op += t;
    state.SetIterationTime(t);
    peak = std::max(peak, bench::heap_peak() - before);
  }
  const double mb = static_cast<double>(f.store_bytes) / 1e6 * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = mb / op;
  state.counters["cost_vs_read_hash"] = op / base;
#ifndef VANTOREL_STORE_BENCH_SPEED_ONLY
  state.counters["peak_heap_vs_store"] = static_cast<double>(peak) / static_cast<double>(f.store_bytes);
#endif
  state.counters["threads"] = store::store_worker_count(static_cast<unsigned>(state.range(0)));
}
BENCHMARK(BM_VerifyOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);

}  // namespace
