// Shared pieces of the store tests: a small graph with known buckets, file
// helpers and file-system faults that fail one chosen step.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/store/format.hpp"
#include "graph/store/store_fs.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/test_support.hpp"
#include "platform/fault_injection.hpp"

namespace vantorel::graph::store {
inline void PrintTo(const GraphDiagnostic& d, std::ostream* os) { *os << d.text(); }
}  // namespace vantorel::graph::store

namespace vantorel::graph::store::testing {

namespace fs = std::filesystem;
using graph::testing::TempTree;

inline GraphNode node(std::string id, GraphLayer layer = GraphLayer::Physical,
                      std::optional<types::RecordRef> source = std::nullopt) {
  GraphNode n;
  n.label = id;
  n.id = std::move(id);
  n.kind = GraphNodeKind::File;
  n.layer = layer;
  n.source = std::move(source);
  return n;
}

inline GraphEdge edge(std::string from, std::string to, GraphEdgeKind kind, GraphLayer layer = GraphLayer::Physical,
                      DerivationClass derivation = DerivationClass::Filesystem, std::string path = "<root>") {
  GraphEdge e;
  e.from = std::move(from);
  e.to = std::move(to);
  e.kind = kind;
  e.layer = layer;
  e.derivation = derivation;
  e.source = types::RecordRef(types::RecordKind::Directory, path, path);
  return e;
}

// Nodes a and x share bucket 2, b is in 6, abc in 15; the edge keys
// "a b depends_on", "a b contains" and "abc a contains" fall in 7, 11 and 3.
inline RepositoryGraph small_graph() {
  RepositoryGraph g;
  add_node(g, node("a", GraphLayer::Physical, types::RecordRef(types::RecordKind::File, "a", "a")));
  add_node(g, node("x"));
  add_node(g, node("b", GraphLayer::Governance));
  add_node(g, node("abc"));
  add_edge(g, edge("a", "b", GraphEdgeKind::DependsOn, GraphLayer::Physical));
  add_edge(g, edge("a", "b", GraphEdgeKind::DependsOn, GraphLayer::Governance, DerivationClass::CanonicalRecord));
  add_edge(g, edge("a", "b", GraphEdgeKind::Contains));
  add_edge(g, edge("abc", "a", GraphEdgeKind::Contains));
  canonicalize_edges(g);
  return g;
}

// The findings of the store under `root` as "graph.status" lists them
// (empty when it is sound).
inline std::vector<GraphDiagnostic> verify_findings(const fs::path& root) {
  return verify_and_load(root, false).findings;
}

// Declares as the manifest's counts what its shard entries declare, the
// coverage by layer following (the difference put on its first layer): a
// test that changes a shard's lines and records them in its entry leaves a
// manifest that agrees with itself, so that only the shard is at fault.
inline void agree_counts(Manifest& m) {
  const auto agree = [](const std::vector<ShardEntry>& entries, std::uint64_t& count,
                        std::map<GraphLayer, std::uint64_t>& by_layer) {
    count = 0;
    for (const ShardEntry& entry : entries) count += entry.count;
    std::uint64_t others = 0;
    for (auto it = by_layer.begin(); it != by_layer.end(); ++it)
      if (it != by_layer.begin()) others += it->second;
    if (by_layer.empty()) by_layer[GraphLayer::Physical] = 0;
    by_layer.begin()->second = count - others;
  };
  agree(m.node_shards, m.node_count, m.coverage.nodes_by_layer);
  agree(m.edge_shards, m.edge_count, m.coverage.edges_by_layer);
}

// Every file below `dir`, by relative path, with its bytes.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(fs::symlink_status(dir))) return files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink())
      files[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      files[rel + "/"] = "";
    else
      files[rel] = graph::testing::read_file(it->path());
  }
  return files;
}

// Names in `root` that begin with "zul." (temporary or previous stores).
inline std::vector<std::string> zul_siblings(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("zul.", 0) == 0 || name.rfind(".zul", 0) == 0 || name.find(".tmp-") != std::string::npos)
      names.push_back(name);
  }
  return names;
}

using platform::FsFaults;
using platform::FsStep;

// Fails the `nth` step (counting from 0) of kind `step`, or the first step of
// that kind whose path ends with `suffix`; counts every step it sees.
class FailOne : public FsFaults {
 public:
  FailOne(FsStep step, int nth, int error, std::string suffix = "")
      : step_(step), nth_(nth), error_(error), suffix_(std::move(suffix)) {
    previous_ = platform::install_fs_faults(this);
  }
  ~FailOne() override { platform::install_fs_faults(previous_); }

  std::optional<OsError> before(FsStep step, const fs::path& path) override {
    steps_[step]++;
    if (step != step_ || fired_) return std::nullopt;
    const std::string text = path.string();
    const bool matches = suffix_.empty() ? seen_++ == nth_
                                         : text.size() >= suffix_.size() &&
                                               text.compare(text.size() - suffix_.size(), suffix_.size(), suffix_) == 0;
    if (!matches) return std::nullopt;
    fired_ = true;
    return OsError{error_};
  }
  bool fired() const { return fired_; }
  int count(FsStep step) const {
    auto it = steps_.find(step);
    return it == steps_.end() ? 0 : it->second;
  }

 private:
  FsStep step_;
  int nth_;
  int error_;
  std::string suffix_;
  int seen_ = 0;
  bool fired_ = false;
  std::map<FsStep, int> steps_;
  FsFaults* previous_ = nullptr;
};

}  // namespace vantorel::graph::store::testing
