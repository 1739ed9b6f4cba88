// The query operations on a generated durable graph of about a million facts:
// each family's own part (the operation and writing its envelope) as a ratio
// of the open (graph status, verification and load) measured in the same
// program, and the heap the query adds against the open's peak. A second
// benchmark checks that the unbounded walks stay linear: transitive
// dependencies and path with every limit at its maximum, on the generated
// graph and on one of half its size, time per visited edge compared.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "graph/query/context.hpp"
#include "graph/query/engine.hpp"
#include "graph/query/impact.hpp"
#include "graph/query/open.hpp"
#include "graph/query/orient.hpp"
#include "graph/query/path.hpp"
#include "graph/query/relations.hpp"
#include "graph/query/resolve.hpp"
#include "graph/query/search.hpp"
#include "graph/query/tests_query.hpp"
#include "graph/source_projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/writer.hpp"
#include "repository/context.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"

// ---- Heap accounting: current and peak bytes held through operator new ------

namespace {
std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};

void note_alloc(void* p) {
  if (p == nullptr) return;
  const std::size_t now = heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = heap_peak.load();
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
  }
}
void note_free(void* p) {
  if (p != nullptr) heap_now.fetch_sub(malloc_usable_size(p));
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::graph;
using namespace vantorel::graph::query;
using Clock = std::chrono::steady_clock;

constexpr int kTop = 40;
constexpr int kSub = 25;
constexpr int kFilesPerDirectory = 20;  // 20,000 files
constexpr int kSymbolsPerFile = 12;     // 240,000 symbols and their defines edges
constexpr int kPolicies = 100;          // each applies to every 10th file: 200,000 edges
constexpr int kHubCalls = 100'000;      // calls into one symbol
constexpr int kRoles = 20;

types::RecordRef ref(types::RecordKind kind, const std::string& path) { return types::RecordRef(kind, path, path); }

GraphNode make_node(std::string id, std::string label, GraphNodeKind kind, GraphLayer layer,
                    std::optional<types::RecordRef> source) {
  GraphNode n;
  n.id = std::move(id);
  n.label = std::move(label);
  n.kind = kind;
  n.layer = layer;
  n.source = std::move(source);
  return n;
}

GraphEdge make_edge(std::string from, std::string to, GraphEdgeKind kind, GraphLayer layer, types::RecordRef source,
                    const char* role = nullptr) {
  GraphEdge e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.kind = kind;
  e.layer = layer;
  e.derivation = DerivationClass::Parser;
  e.source = std::move(source);
  if (role != nullptr) e.relation_role = relation_role_new(role);
  return e;
}

std::string work_id(int i) {
  char text[32];
  std::snprintf(text, sizeof text, "work:%06d", i);
  return text;
}

// Work items: each depends on the next and on one far away; every second one
// on the hub item; the chain's first links have their stored reverse edge;
// each item is owned by one of a few roles.
void add_work_items(RepositoryGraph& g, int count) {
  const types::RecordRef source = ref(types::RecordKind::WorkItem, "governance/work");
  add_node(g, make_node("work:hub", "hub", GraphNodeKind::WorkItem, GraphLayer::Governance, std::nullopt));
  for (int r = 0; r < kRoles; ++r)
    add_node(g, make_node("role:" + std::to_string(r), "role " + std::to_string(r), GraphNodeKind::Role,
                          GraphLayer::Governance, std::nullopt));
  for (int i = 0; i < count; ++i) {
    const std::string id = work_id(i);
    add_node(g, make_node(id, "work item " + std::to_string(i), GraphNodeKind::WorkItem, GraphLayer::Governance,
                          std::nullopt));
    if (i + 1 < count) {
      add_edge(g, make_edge(id, work_id(i + 1), GraphEdgeKind::DependsOn, GraphLayer::Governance, source));
      add_edge(g, make_edge(work_id(i + 1), id, GraphEdgeKind::ReverseDependency, GraphLayer::Governance, source));
    }
    add_edge(g, make_edge(id, work_id(static_cast<int>((static_cast<long>(i) * 7 + 3) % count)),
                          GraphEdgeKind::DependsOn, GraphLayer::Governance, source));
    if (i % 2 == 0) add_edge(g, make_edge(id, "work:hub", GraphEdgeKind::DependsOn, GraphLayer::Governance, source));
    add_edge(g, make_edge(id, "role:" + std::to_string(i % kRoles), GraphEdgeKind::OwnedBy, GraphLayer::Governance,
                          source));
  }
}

// The physical, semantic, package, runtime and test layers of `top` packages.
void add_tree(RepositoryGraph& g, int top) {
  add_node(g, make_node("repository", "repository", GraphNodeKind::Repository, GraphLayer::Governance,
                        ref(types::RecordKind::Repository, "<root>")));
  std::vector<std::string> files;
  for (int t = 0; t < top; ++t) {
    const std::string package = "pkg_" + std::to_string(t);
    const std::string manifest = "manifest:" + package + "/Cargo.toml";
    GraphNode m = make_node(manifest, "cargo:" + package, GraphNodeKind::Manifest, GraphLayer::Package,
                            ref(types::RecordKind::File, package + "/Cargo.toml"));
    m.manifest_kind = ManifestKind::CargoPackage;
    add_node(g, std::move(m));
    for (int s = 0; s < kSub; ++s) {
      const std::string dir = package + "/mod_" + std::to_string(s);
      add_node(g, make_node("dir:" + dir, "mod_" + std::to_string(s), GraphNodeKind::Directory, GraphLayer::Physical,
                            ref(types::RecordKind::Directory, dir)));
      add_edge(g, make_edge("repository", "dir:" + dir, GraphEdgeKind::Contains, GraphLayer::Physical,
                            ref(types::RecordKind::Directory, dir)));
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        const std::string path = dir + "/file_" + std::to_string(f) + ".rs";
        const std::string file = "file:" + path;
        files.push_back(path);
        add_node(g, make_node(file, "file_" + std::to_string(f) + ".rs", GraphNodeKind::File, GraphLayer::Physical,
                              ref(types::RecordKind::File, path)));
        add_edge(g, make_edge("dir:" + dir, file, GraphEdgeKind::Contains, GraphLayer::Physical,
                              ref(types::RecordKind::Directory, dir)));
        if (s == 0 && f == 0)
          add_edge(g, make_edge(manifest, file, GraphEdgeKind::Contains, GraphLayer::Runtime,
                                ref(types::RecordKind::File, package + "/Cargo.toml"), "entry_point_for"));
        if (s == 1)
          add_edge(g, make_edge(manifest, file, GraphEdgeKind::DependsOn, GraphLayer::Test,
                                ref(types::RecordKind::File, package + "/Cargo.toml"), "tests"));
        for (int k = 0; k < kSymbolsPerFile; ++k) {
          const bool module = k == 0;
          const std::string name = module ? (files.size() == 777 ? "net" : "m" + std::to_string(f)) : "f" + std::to_string(k);
          const std::string symbol = "symbol:rust:" + path + (module ? ":module:" : ":function:") + name;
          GraphNode n = make_node(symbol, name, GraphNodeKind::Symbol, GraphLayer::Semantic,
                                  ref(types::RecordKind::File, path));
          n.symbol_kind = module ? SymbolKind::Module : SymbolKind::Function;
          add_node(g, std::move(n));
          add_edge(g, make_edge(file, symbol, GraphEdgeKind::Defines, GraphLayer::Semantic,
                                ref(types::RecordKind::File, path)));
        }
      }
    }
  }
  for (int p = 0; p < kPolicies; ++p) {
    const std::string policy = "policy:P-" + std::to_string(p);
    add_node(g, make_node(policy, "P-" + std::to_string(p), GraphNodeKind::Policy, GraphLayer::Governance,
                          ref(types::RecordKind::Policy, "governance/policies/P-" + std::to_string(p) + ".md")));
    for (std::size_t f = static_cast<std::size_t>(p) % 10; f < files.size(); f += 10)
      add_edge(g, make_edge(policy, "file:" + files[f], GraphEdgeKind::AppliesTo, GraphLayer::Governance,
                            ref(types::RecordKind::Policy, "governance/policies")));
  }
  add_node(g, make_node("symbol:rust:hub.rs:function:hub", "hub", GraphNodeKind::Symbol, GraphLayer::Semantic,
                        ref(types::RecordKind::File, "hub.rs")));
  for (int h = 0; h < kHubCalls; ++h) {
    const std::string& path = files[static_cast<std::size_t>(h) % files.size()];
    add_edge(g, make_edge("symbol:rust:" + path + ":function:f" + std::to_string(1 + h / 20'000),
                          "symbol:rust:hub.rs:function:hub", GraphEdgeKind::Calls, GraphLayer::Semantic,
                          ref(types::RecordKind::File, path)));
  }
}

RepositoryGraph generated_graph(int scale_halves) {
  RepositoryGraph g;
  add_tree(g, kTop / scale_halves);
  add_work_items(g, 50'000 / scale_halves);
  canonicalize_edges(g);
  return g;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The generated repository, its store, and the open measured on it.
class Fixture {
 public:
  static Fixture& get() {
    static Fixture fixture;
    return fixture;
  }
  double open_s = 0;
  std::size_t open_peak = 0;
  std::size_t facts = 0;
  std::optional<OpenedQueryGraph> opened;
  std::optional<QueryEngine> engine;

  ~Fixture() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "vantorel-query-ops-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = fs::canonical(pattern);
    std::ofstream(root_ / "README.md") << "generated\n";
    {
      RepositoryGraph g = generated_graph(1);
      facts = g.nodes.size() + g.edges.size();
      const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=b -c "
                              "user.email=b@b -C '" + root_.string() + "' ";
      if (std::system((git + "init -q . && " + git + "add -A && " + git + "commit -q -m tree").c_str()) != 0)
        std::abort();
      const repository::RepositoryHandle handle = repository::open_repository_handle(root_);
      const std::string fingerprint =
          source_projection_fingerprint(project_sources(handle, repository::load_git_facts(handle)));
      if (!store::write_durable_graph(root_, g, fingerprint, std::nullopt, std::nullopt)) std::abort();
    }
    // The open, three times; the fastest is the baseline (the least noisy).
    for (int i = 0; i < 3; ++i) {
      opened.reset();
      const std::size_t base = heap_now.load();
      heap_peak.store(base);
      const auto start = Clock::now();
      auto result = load_query_graph(root_, false);
      const double s = seconds_since(start);
      if (!result) std::abort();
      open_s = i == 0 ? s : std::min(open_s, s);
      open_peak = heap_peak.load() - base;
      opened.emplace(std::move(result).value());
    }
    engine.emplace(opened->graph, opened->metadata);
  }
  fs::path root_;
};

// One family: the operation and its envelope text, timed (best of a few
// runs), with the heap it adds above the opened graph and engine.
template <class Run>
void family(benchmark::State& state, Run run) {
  Fixture& fixture = Fixture::get();
  const QueryEngine& engine = *fixture.engine;
  double best = 1e9;
  std::size_t peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::size_t before = heap_now.load();
    heap_peak.store(before);
    const auto start = Clock::now();
    auto envelope = run(engine);
    auto text = envelope_text(envelope);
    const double s = seconds_since(start);
    if (!text) std::abort();
    bytes = text->size();
    peak = std::max(peak, heap_peak.load() - before);
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
  state.counters["own_to_open"] = best / fixture.open_s;
  state.counters["open_s"] = fixture.open_s;
  state.counters["peak_to_open_peak"] = static_cast<double>(peak) / static_cast<double>(fixture.open_peak);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["facts"] = static_cast<double>(fixture.facts);
}

NodeSelector text_selector(SelectorKind kind, std::string value) {
  NodeSelector s;
  s.kind = kind;
  s.value = std::move(value);
  return s;
}

const std::string kFile = "file:pkg_3/mod_4/file_5.rs";
const std::string kHubSymbol = "symbol:rust:hub.rs:function:hub";

QueryBounds unbounded() {
  QueryBounds b;
  b.max_nodes = UINT64_MAX;
  b.max_edges = UINT64_MAX;
  b.max_depth = UINT64_MAX;
  return b;
}

void register_families() {
  using F = std::function<void(benchmark::State&)>;
  const QueryBounds d;
  const std::vector<std::pair<std::string, F>> families = {
      {"resolve/id", [=](auto& s) { family(s, [&](auto& e) { return resolve(e, text_selector(SelectorKind::NodeId, kFile), d); }); }},
      {"resolve/path", [=](auto& s) { family(s, [&](auto& e) { return resolve(e, text_selector(SelectorKind::RepositoryPath, "pkg_3/mod_4/file_5.rs"), d); }); }},
      {"resolve/work_item", [=](auto& s) { family(s, [&](auto& e) { return resolve(e, text_selector(SelectorKind::WorkItemId, "000123"), d); }); }},
      {"resolve/package", [=](auto& s) { family(s, [&](auto& e) { return resolve(e, text_selector(SelectorKind::Package, "pkg_7"), d); }); }},
      {"resolve/module", [=](auto& s) { family(s, [&](auto& e) { return resolve(e, text_selector(SelectorKind::Module, "net"), d); }); }},
      {"resolve/module_common", [=](auto& s) { family(s, [&](auto& e) { return resolve(e, text_selector(SelectorKind::Module, "m3"), d); }); }},
      {"resolve/symbol", [=](auto& s) {
         NodeSelector sel;
         sel.kind = SelectorKind::Symbol;
         sel.symbol.name = "f3";
         sel.symbol.path = "pkg_3/mod_4/file_5.rs";
         family(s, [&](auto& e) { return resolve(e, sel, d); });
       }},
      {"dependents/ordinary", [=](auto& s) { family(s, [&](auto& e) { return dependents(e, work_id(123), d); }); }},
      {"dependents/hub", [=](auto& s) { family(s, [&](auto& e) { return dependents(e, "work:hub", d); }); }},
      {"dependencies/direct", [=](auto& s) { family(s, [&](auto& e) { return dependencies(e, work_id(123), false, d); }); }},
      {"dependencies/transitive", [=](auto& s) { family(s, [&](auto& e) { return dependencies(e, work_id(123), true, d); }); }},
      {"governance/ordinary", [=](auto& s) { family(s, [&](auto& e) { return governance(e, kFile, d); }); }},
      {"governance/hub", [=](auto& s) { family(s, [&](auto& e) { return governance(e, "role:0", d); }); }},
      {"path/found", [=](auto& s) { family(s, [&](auto& e) { return path(e, work_id(0), work_id(5), d); }); }},
      {"path/no_path", [=](auto& s) { family(s, [&](auto& e) { return path(e, kFile, "repository", d); }); }},
      {"path/cut", [=](auto& s) { family(s, [&](auto& e) { return path(e, work_id(0), work_id(49'999), d); }); }},
      {"search/rare", [=](auto& s) { family(s, [&](auto& e) { return search(e, "net", d); }); }},
      {"search/common", [=](auto& s) { family(s, [&](auto& e) { return search(e, "file_1", d); }); }},
      {"context/ordinary", [=](auto& s) { family(s, [&](auto& e) { return context(e, kFile, d); }); }},
      {"context/hub", [=](auto& s) { family(s, [&](auto& e) { return context(e, kHubSymbol, d); }); }},
      {"tests/ordinary", [=](auto& s) { family(s, [&](auto& e) { return tests(e, "file:pkg_3/mod_1/file_5.rs", d); }); }},
      {"tests/manifest", [=](auto& s) { family(s, [&](auto& e) { return tests(e, "manifest:pkg_3/Cargo.toml", d); }); }},
      {"impact/ordinary", [=](auto& s) { family(s, [&](auto& e) { return impact(e, kFile, d); }); }},
      {"impact/hub", [=](auto& s) { family(s, [&](auto& e) { return impact(e, "work:hub", d); }); }},
      {"orient/ordinary", [=](auto& s) { family(s, [&](auto& e) { return orient(e, text_selector(SelectorKind::RepositoryPath, "pkg_3/mod_0/file_0.rs"), d); }); }},
      {"orient/hub", [=](auto& s) { family(s, [&](auto& e) { return orient(e, text_selector(SelectorKind::NodeId, kHubSymbol), d); }); }},
  };
  for (const auto& [name, run] : families)
    benchmark::RegisterBenchmark(("BM_QueryOp/" + name).c_str(), run)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(5);
}

const bool registered = (register_families(), true);

// Time per visited edge of the unbounded walk and path, whole graph against
// half of it (built in memory by the same generator at half scale).
void BM_WalkLinearity(benchmark::State& state) {
  auto per_edge = [](int halves, double& walk_ns, double& path_ns) {
    RepositoryGraph g = generated_graph(halves);
    QueryGraphMetadata metadata;
    metadata.graph_fingerprint = "fp";
    const QueryEngine engine(g, metadata);
    const QueryBounds all = unbounded();
    walk_ns = path_ns = 1e18;
    for (int i = 0; i < 3; ++i) {
      auto start = Clock::now();
      const DependencyWalk walk = transitive_dependencies(engine, work_id(0), GraphEdgeKind::DependsOn, all);
      walk_ns = std::min(walk_ns, seconds_since(start) * 1e9 / static_cast<double>(walk.positions.size()));
      // No outgoing edge leads from the work items to the repository: the
      // search visits every reachable edge before answering no_path.
      start = Clock::now();
      auto answer = path(engine, work_id(0), "repository", all);
      const double s = seconds_since(start);
      if (answer.result->path.outcome != PathOutcomeKind::NoPath) std::abort();
      // Every edge leaving a reached node is examined once.
      std::uint64_t edges = 0;
      for (const auto& [id, node] : g.nodes)
        if (id.starts_with("work:") || id.starts_with("role:")) edges += engine.index().outgoing(id).size();
      path_ns = std::min(path_ns, s * 1e9 / static_cast<double>(edges));
    }
  };
  double walk_full = 0, path_full = 0, walk_half = 0, path_half = 0;
  for (auto _ : state) {
    per_edge(1, walk_full, path_full);
    per_edge(2, walk_half, path_half);
  }
  state.counters["walk_ns_per_edge_full"] = walk_full;
  state.counters["walk_full_to_half"] = walk_full / walk_half;
  state.counters["path_ns_per_edge_full"] = path_full;
  state.counters["path_full_to_half"] = path_full / path_half;
}
BENCHMARK(BM_WalkLinearity)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
