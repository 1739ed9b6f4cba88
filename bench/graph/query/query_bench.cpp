// One query on a large durable graph: the open (graph status with its
// verification pass and freshness hashing, and taking the verified records)
// beside the query's own part (index, "graph.neighbors" on an ordinary node
// and on a hub, first and deep pages, and writing the envelope), measured in
// the same iteration. Also the heap's peak during the query against the
// store's bytes on disk and against the open's own peak.
//
// The store is written by the store writer with the generated repository's own
// fingerprint, so it is fresh. Set VANTOREL_QUERY_BENCH_TREE to a git
// repository (for example the mixed tree of scripts/assemble_semantic_bench_tree.sh)
// to measure the same on a real tree built through "graph.build"'s road.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graph/query/engine.hpp"
#include "graph/query/open.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/writer.hpp"
#include "repository/context.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "support/generated_tree.hpp"
#include "support/heap_accounting.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::graph;
using Clock = std::chrono::steady_clock;

constexpr int kTop = 40;
constexpr int kSub = 50;
constexpr int kDeep = 5;                 // 40 * 50 leaf directories, 5 levels below pkg_/mod_
constexpr int kFilesPerDirectory = 10;   // 20,000 files
constexpr int kSymbolsPerFile = 15;      // 300,000 symbols
constexpr int kGovernance = 100;         // each applies to every 10th file
constexpr int kHubEdges = 100'000;

types::RecordRef ref(types::RecordKind kind, const std::string& path) { return types::RecordRef(kind, path, path); }

GraphNode make_node(std::string id, GraphNodeKind kind, GraphLayer layer, std::optional<types::RecordRef> source) {
  GraphNode n;
  n.label = id.substr(id.rfind(':') + 1);
  n.id = std::move(id);
  n.kind = kind;
  n.layer = layer;
  n.source = std::move(source);
  return n;
}

GraphEdge make_edge(std::string from, std::string to, GraphEdgeKind kind, GraphLayer layer, types::RecordRef source) {
  GraphEdge e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.kind = kind;
  e.layer = layer;
  e.derivation = DerivationClass::Parser;
  e.source = std::move(source);
  return e;
}

// The generated repository on disk and its store, made once.
class Fixture : public bench::GeneratedRoot {
 public:
  static const Fixture& get() {
    static Fixture fixture;
    return fixture;
  }
  std::uint64_t store_bytes() const { return store_bytes_; }
  std::size_t facts() const { return facts_; }

 private:
  Fixture() : GeneratedRoot("vantorel-query-bench-") {
    RepositoryGraph g;
    add_node(g, make_node("repository", GraphNodeKind::Repository, GraphLayer::Governance,
                          ref(types::RecordKind::Repository, "<root>")));
    std::vector<std::string> files;
    for (int t = 0; t < kTop; ++t)
      for (int s = 0; s < kSub; ++s) {
        std::string dir = "pkg_" + std::to_string(t) + "/mod_" + std::to_string(s);
        for (int d = 0; d < kDeep; ++d) {
          dir += "/level_" + std::to_string(d);
          add_node(g, make_node("dir:" + dir, GraphNodeKind::Directory, GraphLayer::Physical,
                                ref(types::RecordKind::Directory, dir)));
        }
        fs::create_directories(root_ / dir);
        for (int f = 0; f < kFilesPerDirectory; ++f) {
          const std::string path = dir + "/file_" + std::to_string(f) + ".rs";
          std::ofstream(root_ / path, std::ios::binary) << "pub fn f" << files.size() << "() {}\n";
          files.push_back(path);
          add_node(g, make_node("file:" + path, GraphNodeKind::File, GraphLayer::Physical,
                                ref(types::RecordKind::File, path)));
          add_edge(g, make_edge("dir:" + dir, "file:" + path, GraphEdgeKind::Contains, GraphLayer::Physical,
                                ref(types::RecordKind::Directory, dir)));
          for (int k = 0; k < kSymbolsPerFile; ++k) {
            const std::string symbol = "symbol:rust:" + path + ":function:f" + std::to_string(k);
            GraphNode n = make_node(symbol, GraphNodeKind::Symbol, GraphLayer::Semantic, ref(types::RecordKind::File, path));
            n.symbol_kind = SymbolKind::Function;
            n.location = GraphSourceLocation{0, 10, 0, 0, 0, 10};
            add_node(g, std::move(n));
            add_edge(g, make_edge("file:" + path, symbol, GraphEdgeKind::Defines, GraphLayer::Semantic,
                                  ref(types::RecordKind::File, path)));
          }
        }
      }
    for (int p = 0; p < kGovernance; ++p) {
      const std::string policy = "policy:P-" + std::to_string(p);
      add_node(g, make_node(policy, GraphNodeKind::Policy, GraphLayer::Governance,
                            ref(types::RecordKind::Policy, "governance/policies/P-" + std::to_string(p) + ".md")));
      for (std::size_t f = static_cast<std::size_t>(p) % 10; f < files.size(); f += 10)
        add_edge(g, make_edge(policy, "file:" + files[f], GraphEdgeKind::AppliesTo, GraphLayer::Governance,
                              ref(types::RecordKind::Policy, "governance/policies")));
    }
    add_node(g, make_node("symbol:rust:hub.rs:function:hub", GraphNodeKind::Symbol, GraphLayer::Semantic,
                          ref(types::RecordKind::File, "hub.rs")));
    for (int h = 0; h < kHubEdges; ++h) {
      const std::string& path = files[static_cast<std::size_t>(h) % files.size()];
      add_edge(g, make_edge("symbol:rust:" + path + ":function:f" + std::to_string(h / 20'000),
                            "symbol:rust:hub.rs:function:hub", GraphEdgeKind::Calls, GraphLayer::Semantic,
                            ref(types::RecordKind::File, path)));
    }
    canonicalize_edges(g);
    facts_ = g.nodes.size() + g.edges.size();

    bench::commit_tree(root_);
    const repository::RepositoryHandle handle = repository::open_repository_handle(root_);
    const std::string fingerprint = source_projection_fingerprint(project_sources(handle, repository::load_git_facts(handle)));
    if (!store::write_durable_graph(root_, g, fingerprint, std::nullopt, std::nullopt)) std::abort();
    for (auto it = fs::recursive_directory_iterator(root_ / "zul"); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) store_bytes_ += it->file_size();
  }

  std::uint64_t store_bytes_ = 0;
  std::size_t facts_ = 0;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Measured {
  double open_s = 0;
  double own_s = 0;
  double index_s = 0;  // the engine's construction alone, part of own_s
  std::size_t open_peak = 0;   // heap peak above the start, during the open
  std::size_t query_peak = 0;  // heap peak above the opened graph, during the query's own part
  std::size_t answer_bytes = 0;
};

// Opens the graph and answers "graph.neighbors" the way the handler does: the
// first page of an ordinary node, the first page of the hub, and a deep page
// of the hub with its whole relation list admitted.
Measured run_once(const fs::path& root, const std::string& ordinary, const std::string& hub) {
  Measured m;
  const std::size_t base = bench::restart_heap_peak();
  auto start = Clock::now();
  auto opened = query::load_query_graph(root, false);
  m.open_s = seconds_since(start);
  if (!opened) std::abort();
  m.open_peak = bench::heap_peak() - base;

  const std::size_t loaded = bench::restart_heap_peak();
  start = Clock::now();
  {
    const query::QueryEngine engine(opened->graph, opened->metadata);
    m.index_s = seconds_since(start);
    auto answer = [&](const std::string& id, const query::QueryBounds& bounds) {
      auto text = query::envelope_text(engine.neighbors(id, query::Direction::Both, bounds));
      if (!text) std::abort();
      m.answer_bytes += text->size();
    };
    query::QueryBounds bounds;
    answer(ordinary, bounds);
    answer(hub, bounds);
    // The deep page of a hub whose whole relation list is admitted.
    query::QueryBounds deep;
    deep.max_edges = 1'000'000;
    const std::string digest = query::request_digest(query::neighbors_request_tuple(hub, query::Direction::Both, deep));
    deep.cursor = query::encode_cursor(1, engine.graph_fingerprint(), "graph.neighbors", digest, kHubEdges - 50);
    answer(hub, deep);
  }
  m.own_s = seconds_since(start);
  m.query_peak = bench::heap_peak() - loaded;
  return m;
}

void report(benchmark::State& state, const Measured& m, std::uint64_t store_bytes) {
  state.counters["open_s"] = m.open_s;
  state.counters["own_s"] = m.own_s;
  state.counters["own_to_open"] = m.own_s / m.open_s;
  state.counters["index_s"] = m.index_s;
  state.counters["store_MB"] = static_cast<double>(store_bytes) / 1e6;
  state.counters["open_peak_to_store"] = static_cast<double>(m.open_peak) / static_cast<double>(store_bytes);
  state.counters["query_peak_to_open_peak"] = static_cast<double>(m.query_peak) / static_cast<double>(m.open_peak);
  state.counters["answer_bytes"] = static_cast<double>(m.answer_bytes);
}

void BM_GeneratedQuery(benchmark::State& state) {
  const Fixture& fixture = Fixture::get();
  Measured m;
  for (auto _ : state) {
    m = run_once(fixture.root(), "file:pkg_3/mod_4/level_0/level_1/level_2/level_3/level_4/file_5.rs",
                 "symbol:rust:hub.rs:function:hub");
    state.SetIterationTime(m.open_s + m.own_s);
  }
  state.counters["facts"] = static_cast<double>(fixture.facts());
  report(state, m, fixture.store_bytes());
}
BENCHMARK(BM_GeneratedQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A real tree: built once through the "graph.build" road, then queried on
// its root directory and its repository node.
void BM_RealTreeQuery(benchmark::State& state) {
  const char* tree = std::getenv("VANTOREL_QUERY_BENCH_TREE");
  if (tree == nullptr) {
    state.SkipWithError("VANTOREL_QUERY_BENCH_TREE not set");
    return;
  }
  const fs::path root = fs::canonical(tree);
  {
    const repository::RepositoryHandle handle = repository::open_repository_handle(root);
    if (!store::build_durable_graph(repository::load_repository(handle))) {
      state.SkipWithError("the tree's graph could not be built");
      return;
    }
  }
  std::uint64_t store_bytes = 0;
  for (auto it = fs::recursive_directory_iterator(root / "zul"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) store_bytes += it->file_size();
  Measured m;
  for (auto _ : state) {
    // The root directory of the python part is the widest ordinary node.
    m = run_once(root, "repository", "dir:python");
    state.SetIterationTime(m.open_s + m.own_s);
  }
  report(state, m, store_bytes);
}
BENCHMARK(BM_RealTreeQuery)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
