// The query operations on a generated durable graph of about a million facts:
// each family's own part (the operation and writing its envelope) as a ratio
// of the open (graph status, verification and load) measured in the same
// program, and the heap the query adds against the open's peak. A second
// benchmark checks that the unbounded walks stay linear: transitive
// dependencies and path with every limit at its maximum, on the generated
// graph and on one of half its size, time per visited edge compared.
//
// Set VANTOREL_QUERY_BENCH_TREE to a git repository (for example the mixed
// tree of scripts/assemble_semantic_bench_tree.sh) to run the families on
// that tree's graph, built through "graph.build"'s road, instead; their
// nodes are then picked from the graph (an ordinary file, the node with the
// most relations as the hub, the first module, package and function).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
#include "graph/model/source_projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/writer.hpp"
#include "repository/context.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "support/heap_accounting.hpp"


namespace {

namespace fs = std::filesystem;
using namespace vantorel;
using namespace vantorel::graph;
using namespace vantorel::graph::query;
using Clock = std::chrono::steady_clock;

// Several values further down rest on these sizes. Targets names pkg_7, mod_4, file_5 and f3, the
// calls into the hub come from functions f1 to f5, and the module "net" is in the 777th file.
// Smaller numbers here can leave those names without a node. kTop is also divided by the scale in
// generated_graph, so it should stay even for the half graph to be exactly half.
constexpr int kTop = 40;
constexpr int kSub = 25;
constexpr int kFilesPerDirectory = 20;  // 20,000 files
constexpr int kSymbolsPerFile = 12;     // 240,000 symbols and their defines edges
constexpr int kPolicies = 100;          // each applies to every 10th file: 200,000 edges
constexpr int kHubCalls = 100'000;      // calls into one symbol
constexpr int kRoles = 20;

// The path is given twice because it serves as both texts of the reference.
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

// Without a role the edge's relation_role stays unset. Every edge gets the same derivation class,
// whichever layer it belongs to.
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

// Six digits with leading zeros, so 123 gives "work:000123". Targets spells the same item both
// with the prefix and as bare "000123", so the width here must match the text there.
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
  // An edge may name an item whose node is added only in the next round: round i already links to
  // item i + 1.
  for (int i = 0; i < count; ++i) {
    const std::string id = work_id(i);
    add_node(g, make_node(id, "work item " + std::to_string(i), GraphNodeKind::WorkItem, GraphLayer::Governance,
                          std::nullopt));
    // The last item has no next one, so the chain ends there. Only these chain links get a reverse
    // edge; the far, hub and owner edges have none.
    if (i + 1 < count) {
      add_edge(g, make_edge(id, work_id(i + 1), GraphEdgeKind::DependsOn, GraphLayer::Governance, source));
      add_edge(g, make_edge(work_id(i + 1), id, GraphEdgeKind::ReverseDependency, GraphLayer::Governance, source));
    }
    // The far target is (7i + 3) mod count: item 10 depends on item 73, and of 50,000 items number
    // 10,000 depends on 20,003. With an even count no item depends on itself, since 6i + 3 is odd
    // and so never a multiple of count.
    add_edge(g, make_edge(id, work_id(static_cast<int>((static_cast<long>(i) * 7 + 3) % count)),
                          GraphEdgeKind::DependsOn, GraphLayer::Governance, source));
    if (i % 2 == 0) add_edge(g, make_edge(id, "work:hub", GraphEdgeKind::DependsOn, GraphLayer::Governance, source));
    // The roles are dealt out in turn, so with 50,000 items each of the 20 roles owns 2,500. That
    // makes "role:0" a node with many incoming edges.
    add_edge(g, make_edge(id, "role:" + std::to_string(i % kRoles), GraphEdgeKind::OwnedBy, GraphLayer::Governance,
                          source));
  }
}

// The physical, semantic, package, runtime and test layers of `top` packages.
void add_tree(RepositoryGraph& g, int top) {
  add_node(g, make_node("repository", "repository", GraphNodeKind::Repository, GraphLayer::Governance,
                        ref(types::RecordKind::Repository, "<root>")));
  // The paths in the order they were generated. The policies and the hub calls below choose their
  // files by position in this list, so it has to be complete before those loops run.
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
        // One file in each package, mod_0/file_0.rs, is marked as its entry point.
        // Targets::entry_path names such a file, so the two must change together.
        if (s == 0 && f == 0)
          add_edge(g, make_edge(manifest, file, GraphEdgeKind::Contains, GraphLayer::Runtime,
                                ref(types::RecordKind::File, package + "/Cargo.toml"), "entry_point_for"));
        // The 20 files of each package's mod_1 are tied to the manifest by a test edge.
        // Targets::tested_file lies in mod_1 for that reason; a file of another directory has no
        // such edge.
        if (s == 1)
          add_edge(g, make_edge(manifest, file, GraphEdgeKind::DependsOn, GraphLayer::Test,
                                ref(types::RecordKind::File, package + "/Cargo.toml"), "tests"));
        for (int k = 0; k < kSymbolsPerFile; ++k) {
          const bool module = k == 0;
          // The first symbol of a file is its module, the other eleven are functions f1 to f11.
          // The path was pushed already, so size 777 means the 777th file,
          // pkg_1/mod_13/file_16.rs, which alone holds a module "net". A name like "m3" comes back
          // in every directory, 1,000 times at full scale, which gives one rare and one common
          // name to resolve.
          const std::string name = module ? (files.size() == 777 ? "net" : "m" + std::to_string(f)) : "f" + std::to_string(k);
          // The id has the form symbol:rust:pkg_0/mod_0/file_0.rs:function:f1. The hub calls below
          // spell it out again, so a change of form must be made in both places.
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
    // Policy p starts at file p mod 10 and takes every tenth one: P-3 and P-13 both cover files 3,
    // 13, 23 and so on. With 100 policies each file ends up under ten of them.
    for (std::size_t f = static_cast<std::size_t>(p) % 10; f < files.size(); f += 10)
      add_edge(g, make_edge(policy, "file:" + files[f], GraphEdgeKind::AppliesTo, GraphLayer::Governance,
                            ref(types::RecordKind::Policy, "governance/policies")));
  }
  add_node(g, make_node("symbol:rust:hub.rs:function:hub", "hub", GraphNodeKind::Symbol, GraphLayer::Semantic,
                        ref(types::RecordKind::File, "hub.rs")));
  for (int h = 0; h < kHubCalls; ++h) {
    // The calls go round all the files, and the function number rises after each 20,000 calls.
    // With 20,000 files that makes every caller distinct: call 0 comes from f1 of the first file,
    // call 20,000 from f2 of the same file, and the last call from f5.
    const std::string& path = files[static_cast<std::size_t>(h) % files.size()];
    add_edge(g, make_edge("symbol:rust:" + path + ":function:f" + std::to_string(1 + h / 20'000),
                          "symbol:rust:hub.rs:function:hub", GraphEdgeKind::Calls, GraphLayer::Semantic,
                          ref(types::RecordKind::File, path)));
  }
}

// A scale of 1 gives 40 packages and 50,000 work items, 2 gives 20 and 25,000. At full scale the
// generators add 311,163 nodes and 786,838 edges. The number of hub calls does not shrink with the
// scale, which leaves the linearity check untouched because its walks start at a work item and
// never reach a symbol. The edges are put in canonical order last, when both generators have added
// theirs.
RepositoryGraph generated_graph(int scale_halves) {
  RepositoryGraph g;
  add_tree(g, kTop / scale_halves);
  add_work_items(g, 50'000 / scale_halves);
  canonicalize_edges(g);
  return g;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The nodes and texts each family asks about.
struct Targets {
  // These defaults fit the generated graph only; for a real tree pick_targets overwrites what it
  // can find there.
  std::string file = "file:pkg_3/mod_4/file_5.rs";
  std::string file_path = "pkg_3/mod_4/file_5.rs";
  std::string entry_path = "pkg_3/mod_0/file_0.rs";
  std::string tested_file = "file:pkg_3/mod_1/file_5.rs";
  std::string manifest = "manifest:pkg_3/Cargo.toml";
  std::string package = "pkg_7";
  std::string module = "net";
  std::string common_module = "m3";
  std::string symbol_name = "f3";
  std::string work_item = "000123";
  std::string work = work_id(123);
  std::string work_hub = "work:hub";
  std::string role_hub = "role:0";
  std::string hub = "symbol:rust:hub.rs:function:hub";
  std::string path_from = work_id(0);
  // The shortest way from item 0 takes three edges: the far edge to item 3, then the chain through
  // item 4 to item 5.
  std::string path_to = work_id(5);
  std::string cut_to = work_id(49'999);
  std::string rare_text = "net";
  // This text occurs in file_1.rs and in file_10.rs to file_19.rs, eleven of the 20 files in each
  // directory, while "net" belongs to a single module.
  std::string common_text = "file_1";
};

// Picks the targets from a real tree's graph: the middle file, the node with
// the most relations, the first module, package and function.
Targets pick_targets(const QueryEngine& engine) {
  const GraphIndex& index = engine.index();
  Targets t;
  // The middle one is at index size / 2, the third of five. Without any file node the generated
  // defaults stay in place.
  auto files = index.by_kind(GraphNodeKind::File);
  if (!files.empty()) {
    const GraphNode* f = index.node_of(files[files.size() / 2]);
    t.file = t.tested_file = f->id;
    t.file_path = t.entry_path = f->source ? f->source->path : f->id;
    t.rare_text = f->label;
    t.path_to = f->id;
    // The search is to run from path_from to this file, so the start is taken from the file's
    // first incoming edge and a path of one edge is sure to exist. With no incoming edge it falls
    // back to the repository node.
    const PositionList in = index.incoming(f->id);
    t.path_from = in.empty() ? "repository" : engine.edge_at(in[0]).from;
  }
  std::size_t widest = 0;
  for (GraphIndex::DenseId d = 0; d < index.id_count(); ++d) {
    // An id can be in the index without having a node, so it is passed over before its relations
    // are counted.
    if (index.node_of(d) == nullptr) continue;
    const std::string_view id = index.id_text(d);
    const std::size_t n = index.outgoing(id).size() + index.incoming(id).size();
    // Only a strictly larger count replaces the hub, so the first of several equals is kept. The
    // one node found stands in for all three hubs of the generated graph.
    if (n > widest) {
      widest = n;
      t.hub = t.role_hub = t.work_hub = std::string(id);
    }
  }
  for (GraphIndex::DenseId d : index.by_kind(GraphNodeKind::Manifest)) {
    const GraphNode* m = index.node_of(d);
    t.manifest = m->id;
    // The label's part after the colon, so "cargo:pkg_3" gives "pkg_3". A label with no colon is
    // kept whole, because npos + 1 wraps to 0.
    t.package = m->label.substr(m->label.find(':') + 1);
    break;
  }
  for (GraphIndex::DenseId d : index.by_kind(GraphNodeKind::Symbol)) {
    const GraphNode* n = index.node_of(d);
    // The generated default doubles as the mark that nothing was picked yet, here "net" and on the
    // next line "f3". Changing either default in Targets means changing it here too.
    if (n->symbol_kind == SymbolKind::Module && t.module == "net") t.module = t.common_module = n->label;
    if (n->symbol_kind == SymbolKind::Function && t.symbol_name == "f3") t.symbol_name = n->label;
  }
  // A real tree need not hold work items, so the dependency families ask about the ordinary file
  // and the path to cut leads to the hub.
  t.work = t.file;
  t.cut_to = t.hub;
  t.common_text = "test";
  return t;
}

// The generated repository, its store, and the open measured on it.
class Fixture {
 public:
  // Built on the first call, which comes from the first family that runs. Registering the
  // benchmarks or running only the linearity check therefore builds no repository and no store.
  static Fixture& get() {
    static Fixture fixture;
    return fixture;
  }
  double open_s = 0;
  std::size_t open_peak = 0;
  std::size_t facts = 0;
  std::optional<OpenedQueryGraph> opened;
  std::optional<QueryEngine> engine;
  Targets targets;

  ~Fixture() {
    // The engine goes before the graph it was built from. Only a generated directory is deleted,
    // never the tree named by the environment variable, and the error code keeps a failed removal
    // from throwing out of the destructor.
    engine.reset();
    std::error_code ec;
    if (!real_tree_) fs::remove_all(root_, ec);
  }

 private:
  Fixture() {
    if (const char* tree = std::getenv("VANTOREL_QUERY_BENCH_TREE")) {
      root_ = fs::canonical(tree);
      const repository::RepositoryHandle handle = repository::open_repository_handle(root_);
      if (!store::build_durable_graph(repository::load_repository(handle))) std::abort();
      real_tree_ = true;
    } else {
      std::string pattern = (fs::temp_directory_path() / "vantorel-query-ops-bench-XXXXXX").string();
      // mkdtemp writes the final name into the string itself, so pattern is the directory's path
      // from here on.
      if (!::mkdtemp(pattern.data())) std::abort();
      root_ = fs::canonical(pattern);
      // The repository needs at least one file, since git refuses a commit with nothing in it. The
      // graph's own files are never written to disk.
      std::ofstream(root_ / "README.md") << "generated\n";
      // Lives only to the end of this branch, so the generated graph is already freed when the
      // opens below are measured.
      RepositoryGraph g = generated_graph(1);
      facts = g.nodes.size() + g.edges.size();
      // Leaving out the user's and the system's git configuration keeps settings such as commit
      // signing from changing or failing the commit. The name and address are then passed here, as
      // a commit needs them.
      const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=b -c "
                              "user.email=b@b -C '" + root_.string() + "' ";
      if (std::system((git + "init -q . && " + git + "add -A && " + git + "commit -q -m tree").c_str()) != 0)
        std::abort();
      const repository::RepositoryHandle handle = repository::open_repository_handle(root_);
      // Taken from the repository on disk, not from the generated graph, and only after the
      // commit, because it reads the git facts as they then stand.
      const std::string fingerprint =
          source_projection_fingerprint(project_sources(handle, repository::load_git_facts(handle)));
      if (!store::write_durable_graph(root_, g, fingerprint, std::nullopt, std::nullopt)) std::abort();
    }
    // The open, three times; the fastest is the baseline (the least noisy).
    for (int i = 0; i < 3; ++i) {
      // The graph of the round before is dropped first; otherwise two of them would be in memory
      // during the second and third open.
      opened.reset();
      const std::size_t base = vantorel::bench::restart_heap_peak();
      const auto start = Clock::now();
      auto result = load_query_graph(root_, false);
      const double s = seconds_since(start);
      if (!result) std::abort();
      // open_s starts at 0, so the first round must assign it: a minimum taken against 0 would
      // stay 0. The peak on the next line is simply that of the last round.
      open_s = i == 0 ? s : std::min(open_s, s);
      open_peak = vantorel::bench::heap_peak() - base;
      opened.emplace(std::move(result).value());
    }
    // Made after the last round, from the graph that stays. Inside the loop it would belong to a
    // graph the next round throws away.
    engine.emplace(opened->graph, opened->metadata);
    // Facts and targets of a real tree can only be read once its graph is open; those of the
    // generated one were known before.
    if (real_tree_) {
      facts = opened->graph.node_count() + opened->graph.edge_count();
      targets = pick_targets(*engine);
    }
  }
  fs::path root_;
  bool real_tree_ = false;
};

// One family: the operation and its envelope text, timed (best of a few
// runs), with the heap it adds above the opened graph and engine.
void family(benchmark::State& state, const std::function<std::string(const QueryEngine&, const Targets&)>& run) {
  // Fetched outside the timed loop, so the family that runs first builds the fixture without it
  // counting in its time.
  Fixture& fixture = Fixture::get();
  const QueryEngine& engine = *fixture.engine;
  double best = 1e9;
  std::size_t peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The opened graph and the engine are already on the heap here, so subtracting this value
    // leaves only what the query adds. The peak is read while the answer's text is still alive, so
    // the text is counted.
    const std::size_t before = vantorel::bench::restart_heap_peak();
    const auto start = Clock::now();
    const std::string text = run(engine, fixture.targets);
    const double s = seconds_since(start);
    bytes = text.size();
    peak = std::max(peak, vantorel::bench::heap_peak() - before);
    best = std::min(best, s);
    // The benchmark is registered with manual time, so this value is what the library reports. The
    // ratio below uses the best run instead: 10 ms against an open of 2 s gives 0.005.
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

QueryBounds unbounded() {
  QueryBounds b;
  b.max_nodes = UINT64_MAX;
  b.max_edges = UINT64_MAX;
  b.max_depth = UINT64_MAX;
  return b;
}

using Op = std::function<std::string(const QueryEngine&, const Targets&)>;

// The envelope's text: writing it is part of each family's own time.
template <class R>
std::string text_of(const QueryEnvelope<R>& envelope) {
  // An envelope that cannot be written ends the program, so no time is ever reported for a failed
  // answer.
  auto text = envelope_text(envelope);
  if (!text) std::abort();
  return std::move(text).value();
}

// The operations are only stored here and run much later. They capture the bounds and the selector
// helper by value, since both are gone when this function returns, and they receive engine and
// targets as arguments, since neither exists yet.
void register_families() {
  const QueryBounds d;
  auto selector = [](SelectorKind kind, std::string value) { return text_selector(kind, std::move(value)); };
  const std::vector<std::pair<std::string, Op>> families = {
      {"resolve/id", [=](auto& e, auto& t) { return text_of(resolve(e, selector(SelectorKind::NodeId, t.file), d)); }},
      {"resolve/path",
       [=](auto& e, auto& t) { return text_of(resolve(e, selector(SelectorKind::RepositoryPath, t.file_path), d)); }},
      {"resolve/work_item",
       [=](auto& e, auto& t) { return text_of(resolve(e, selector(SelectorKind::WorkItemId, t.work_item), d)); }},
      {"resolve/package",
       [=](auto& e, auto& t) { return text_of(resolve(e, selector(SelectorKind::Package, t.package), d)); }},
      {"resolve/module",
       [=](auto& e, auto& t) { return text_of(resolve(e, selector(SelectorKind::Module, t.module), d)); }},
      {"resolve/module_common",
       [=](auto& e, auto& t) { return text_of(resolve(e, selector(SelectorKind::Module, t.common_module), d)); }},
      {"resolve/symbol",
       [=](auto& e, auto& t) {
         // Filled in by hand because a symbol is asked for by name and path, not by one value. The
         // path matters: in the generated graph every file has a function f3.
         NodeSelector sel;
         sel.kind = SelectorKind::Symbol;
         sel.symbol.name = t.symbol_name;
         sel.symbol.path = t.file_path;
         return text_of(resolve(e, sel, d));
       }},
      {"dependents/ordinary", [=](auto& e, auto& t) { return text_of(dependents(e, t.work, d)); }},
      {"dependents/hub", [=](auto& e, auto& t) { return text_of(dependents(e, t.work_hub, d)); }},
      {"dependencies/direct", [=](auto& e, auto& t) { return text_of(dependencies(e, t.work, false, d)); }},
      {"dependencies/transitive", [=](auto& e, auto& t) { return text_of(dependencies(e, t.work, true, d)); }},
      {"governance/ordinary", [=](auto& e, auto& t) { return text_of(governance(e, t.file, d)); }},
      {"governance/hub", [=](auto& e, auto& t) { return text_of(governance(e, t.role_hub, d)); }},
      {"path/found", [=](auto& e, auto& t) { return text_of(path(e, t.path_from, t.path_to, d)); }},
      {"path/no_path", [=](auto& e, auto& t) { return text_of(path(e, t.file, "repository", d)); }},
      {"path/cut", [=](auto& e, auto& t) { return text_of(path(e, t.path_from, t.cut_to, d)); }},
      {"search/rare", [=](auto& e, auto& t) { return text_of(search(e, t.rare_text, d)); }},
      {"search/common", [=](auto& e, auto& t) { return text_of(search(e, t.common_text, d)); }},
      {"context/ordinary", [=](auto& e, auto& t) { return text_of(context(e, t.file, d)); }},
      {"context/hub", [=](auto& e, auto& t) { return text_of(context(e, t.hub, d)); }},
      {"tests/ordinary", [=](auto& e, auto& t) { return text_of(tests(e, t.tested_file, d)); }},
      {"tests/manifest", [=](auto& e, auto& t) { return text_of(tests(e, t.manifest, d)); }},
      {"impact/ordinary", [=](auto& e, auto& t) { return text_of(impact(e, t.file, d)); }},
      {"impact/hub", [=](auto& e, auto& t) { return text_of(impact(e, t.work_hub, d)); }},
      {"orient/ordinary",
       [=](auto& e, auto& t) { return text_of(orient(e, selector(SelectorKind::RepositoryPath, t.entry_path), d)); }},
      {"orient/hub", [=](auto& e, auto& t) { return text_of(orient(e, selector(SelectorKind::NodeId, t.hub), d)); }},
  };
  // Each operation is copied into its benchmark, as the list dies with this function. The fixed
  // five iterations are the runs from which family keeps the best.
  for (const auto& [name, op] : families)
    benchmark::RegisterBenchmark(("BM_QueryOp/" + name).c_str(), [op = op](benchmark::State& state) { family(state, op); })
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(5);
}

// Initialising this constant registers the families before main runs; the value itself carries
// nothing.
const bool registered = (register_families(), true);

// Time per visited edge of the unbounded walk and path, whole graph against
// half of it (built in memory by the same generator at half scale). The two
// are measured in turns and the best of several turns kept, so that load on
// the machine reaches both alike.
struct LinearGraph {
  // The chain of work items makes all of them reachable from item 0, so path_edges sums the edges
  // leaving every "work:" node. Roles and the hub item are reached too but have no outgoing edges.
  // The engine works straight on the graph in memory, with no store behind it, so its metadata is
  // made up.
  explicit LinearGraph(int halves) : graph(generated_graph(halves)), engine(graph, metadata()) {
    // Every edge leaving a node the path search reaches is examined once.
    for (const auto& [id, node] : graph.nodes)
      if (id.starts_with("work:")) path_edges += engine.index().outgoing(id).size();
  }
  static QueryGraphMetadata metadata() {
    QueryGraphMetadata m;
    m.graph_fingerprint = "fp";
    return m;
  }
  void measure() {
    const QueryBounds all = unbounded();
    auto start = Clock::now();
    const DependencyWalk walk = transitive_dependencies(engine, work_id(0), GraphEdgeKind::DependsOn, all);
    // Divided by the edges this walk itself returned, about 125,000 at full scale, so that graphs
    // of different size can be compared.
    walk_ns = std::min(walk_ns, seconds_since(start) * 1e9 / static_cast<double>(walk.positions.size()));
    // No outgoing edge leads from the work items to the repository: the
    // search examines every reachable edge before answering no_path.
    start = Clock::now();
    auto answer = path(engine, work_id(0), "repository", all);
    const double s = seconds_since(start);
    // Any other outcome would mean that the search had not gone through all of path_edges, and the
    // division below would give a false time per edge.
    if (answer.result->path.outcome != PathOutcomeKind::NoPath) std::abort();
    path_ns = std::min(path_ns, s * 1e9 / static_cast<double>(path_edges));
  }
  // Must stay declared before the engine: members are initialised in this order, and the engine is
  // built from the finished graph.
  RepositoryGraph graph;
  QueryEngine engine;
  std::uint64_t path_edges = 0;
  // Larger than any measured time, so the first turn always replaces it.
  double walk_ns = 1e18;
  double path_ns = 1e18;
};

void BM_WalkLinearity(benchmark::State& state) {
  // Both graphs are built before the timed loop and stay in memory together, so the turns contain
  // only walks and searches.
  LinearGraph full(1);
  LinearGraph half(2);
  for (auto _ : state) {
    for (int turn = 0; turn < 15; ++turn) {
      full.measure();
      half.measure();
    }
  }
  state.counters["walk_ns_per_edge_full"] = full.walk_ns;
  // Near 1 when the time grows in step with the edges. A quadratic walk would take about twice as
  // long per edge on the full graph and show a value near 2.
  state.counters["walk_full_to_half"] = full.walk_ns / half.walk_ns;
  state.counters["path_ns_per_edge_full"] = full.path_ns;
  state.counters["path_full_to_half"] = full.path_ns / half.path_ns;
}
// One iteration is enough because the 15 turns inside it are the repetitions. The time the library
// prints covers all of them; the result is in the counters.
BENCHMARK(BM_WalkLinearity)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
