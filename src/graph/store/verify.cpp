#include "graph/store/verify.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>

#include "graph/store/reader.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/store_fs.hpp"
#include "graph/store/verified_store.hpp"
#include "json/text.hpp"

namespace vantorel::graph::store {

namespace {

// A set of ids held as views, open addressing with the hash beside each
// view: a lookup touches the slot array and, on a hash match, the text. The
// texts must stay in place while they are in the set.
class FlatIdSet {
 public:
  explicit FlatIdSet(std::size_t expected) { rehash(capacity_for(expected)); }

  // False when the id was already in the set.
  bool insert(std::string_view id) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
    const std::uint64_t hash = std::hash<std::string_view>{}(id);
    Slot* slot = find_slot(id, hash);
    if (slot->data != nullptr) return false;
    *slot = Slot{hash, id.data(), id.size()};
    ++count_;
    return true;
  }
  bool contains(std::string_view id) const {
    return const_cast<FlatIdSet*>(this)->find_slot(id, std::hash<std::string_view>{}(id))->data != nullptr;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* data = nullptr;  // null: empty slot
    std::size_t size = 0;
  };

  static std::size_t capacity_for(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2 && capacity < (std::size_t{1} << 40)) capacity *= 2;
    return capacity;
  }
  // The slot holding `id`, or the empty slot where it would go.
  Slot* find_slot(std::string_view id, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.data == nullptr) return &slot;
      if (slot.hash == hash && std::string_view(slot.data, slot.size) == id) return &slot;
    }
  }
  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.data == nullptr) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].data != nullptr) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// The node map of the kept shards, as the loader builds it: ascending id, and
// for an id given more than once the last one in manifest and file order.
// Each shard is already in id order (or sorted stably here), so the shards
// are merged rather than inserted one by one.
void merge_node_shards(std::vector<std::vector<GraphNode>>& shards, RepositoryGraph& graph) {
  for (auto& shard : shards) {
    if (!std::is_sorted(shard.begin(), shard.end(), [](const GraphNode& a, const GraphNode& b) { return a.id < b.id; }))
      std::stable_sort(shard.begin(), shard.end(), [](const GraphNode& a, const GraphNode& b) { return a.id < b.id; });
  }
  struct Head {
    std::size_t shard;
    std::size_t pos;
  };
  // Smallest id first; on equal ids the earlier shard first, so a later
  // one replaces it.
  auto later = [&shards](const Head& a, const Head& b) {
    const int c = shards[a.shard][a.pos].id.compare(shards[b.shard][b.pos].id);
    if (c != 0) return c > 0;
    return a.shard > b.shard;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
  for (std::size_t i = 0; i < shards.size(); ++i)
    if (!shards[i].empty()) heads.push(Head{i, 0});
  while (!heads.empty()) {
    Head head = heads.top();
    heads.pop();
    GraphNode& node = shards[head.shard][head.pos];
    if (!graph.nodes.empty() && std::prev(graph.nodes.end())->first == node.id) {
      std::prev(graph.nodes.end())->second = std::move(node);
    } else {
      std::string id = node.id;
      graph.nodes.emplace_hint(graph.nodes.end(), std::move(id), std::move(node));
    }
    if (++head.pos < shards[head.shard].size()) heads.push(head);
  }
  shards.clear();
}

// Steps a and b, and the text check of step c: the shard's bytes when its
// name, read and digest pass and they are UTF-8 text.
std::optional<std::string> checked_bytes(const fs::path& root, std::string_view directory, const ShardEntry& entry,
                                         const std::string& prefix, std::vector<GraphDiagnostic>& findings) {
  if (!is_shard_file_name(entry.shard)) {
    findings.push_back(durable_error("graph.path-unsafe", unsafe_shard_name_message(directory, entry.shard)));
    return std::nullopt;
  }
  auto bytes = read_shard_bytes(root, directory, entry.shard);
  if (!bytes) {
    findings.push_back(durable_error("graph.shard-missing", prefix + bytes.error().text()));
    return std::nullopt;
  }
  const std::string digest = json::sha256_hex(*bytes);
  if (digest != entry.sha256) {
    findings.push_back(durable_error("graph.shard-hash-mismatch", prefix + "manifest sha256 " + entry.sha256 +
                                                                      " does not match on-disk sha256 " + digest));
    return std::nullopt;
  }
  // The bytes just hashed are the ones parsed: the file is read once.
  if (!json::is_valid_utf8(*bytes)) {
    const fs::path full = zul_dir(root) / std::string(directory) / entry.shard;
    const GraphDiagnostic unreadable =
        durable_error("graph.shard-missing", full.string() + ": " + std::string(kInvalidUtf8Text));
    findings.push_back(durable_error("graph.shard-malformed", prefix + unreadable.text()));
    return std::nullopt;
  }
  return std::move(bytes).value();
}

void malformed(const std::string& prefix, std::string reader_error, std::vector<GraphDiagnostic>& findings) {
  findings.push_back(
      durable_error("graph.shard-malformed", prefix + durable_error("graph.shard-malformed", std::move(reader_error)).text()));
}

void count_check(const std::string& prefix, const ShardEntry& entry, std::size_t found,
                 std::vector<GraphDiagnostic>& findings) {
  if (found == entry.count) return;
  findings.push_back(durable_error("graph.shard-count-mismatch", prefix + "manifest declares " +
                                                                     std::to_string(entry.count) + " entries, found " +
                                                                     std::to_string(found)));
}

// What verification examines of a record, viewing text that stays in place
// for the whole pass (kept records, kept shard bytes, or records read by the
// general reader and kept aside).
struct NodeFacts {
  std::string_view id;
  std::optional<std::string_view> source_path;
};
struct EdgeFacts {
  std::string_view from;
  std::string_view to;
  DerivationClass derivation;
  std::string_view source_path;
};

NodeFacts facts_of(const GraphNode& n) {
  NodeFacts f{n.id, std::nullopt};
  if (n.source) f.source_path = n.source->path;
  return f;
}
EdgeFacts facts_of(const GraphEdge& e) { return EdgeFacts{e.from, e.to, e.derivation, e.source.path}; }

// Reads the facts of each line of a shard without building records for the
// lines in the writer's own form; other lines go through the general reader
// (which also words the error), their records kept in `aside`.
template <class Record, class View, class Facts>
std::optional<std::vector<Facts>> facts_of_lines(std::string_view text,
                                                 std::optional<View> (*view)(std::string_view),
                                                 Result<Record, std::string> (*read)(std::string_view),
                                                 Facts (*from_view)(const View&), std::deque<Record>& aside,
                                                 std::string& error) {
  std::vector<Facts> facts;
  const bool read_all = for_each_shard_line(text, [&](std::string_view line) {
    if (auto v = view(line)) {
      facts.push_back(from_view(*v));
      return true;
    }
    auto record = read(line);
    if (!record) {
      error = std::move(record).error();
      return false;
    }
    aside.push_back(std::move(record).value());
    facts.push_back(facts_of(aside.back()));
    return true;
  });
  if (!read_all) return std::nullopt;
  return facts;
}

NodeFacts node_view_facts(const NodeLineView& v) { return NodeFacts{v.id, v.source_path}; }
EdgeFacts edge_view_facts(const EdgeLineView& v) { return EdgeFacts{v.from, v.to, v.derivation, v.source_path}; }

}  // namespace

std::optional<std::string> check_recorded_path(std::string_view path) {
  if (path == "<root>") return std::nullopt;
  if ((!path.empty() && path[0] == '/') || (path.size() >= 2 && path[1] == ':'))
    return "absolute path recorded in durable graph: " + std::string(path);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component == "..") return "path escape recorded in durable graph: " + std::string(path);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

VerifiedStore verify_and_load(const fs::path& root, bool keep_records) {
  VerifiedStore result;
  std::vector<GraphDiagnostic>& findings = result.findings;

  auto read = read_manifest(root);
  if (!read) {
    findings.push_back(std::move(read).error());
    return result;
  }
  if (!read->has_value()) {
    findings.push_back(durable_error("graph.absent", "no zul/manifest.json present"));
    return result;
  }
  result.manifest = std::move(**read);
  const Manifest& manifest = *result.manifest;
  if (!is_supported_schema_version(manifest.graph_schema_version)) {
    findings.push_back(durable_error("graph.schema-unsupported",
                                     "durable graph declares schema version " +
                                         std::to_string(manifest.graph_schema_version) +
                                         " but this implementation supports only " +
                                         std::string(kSupportedSchemaVersionsText)));
    return result;
  }

  FlatIdSet ids(static_cast<std::size_t>(std::min<std::uint64_t>(manifest.node_count, 1u << 24)));
  std::vector<std::vector<GraphNode>> kept_nodes;
  std::vector<std::vector<GraphEdge>> kept_edges;
  // Without records, the node shards' bytes (and the few records read aside)
  // stay for the pass: the id set views them.
  std::deque<std::string> node_bytes;
  std::deque<GraphNode> nodes_aside;

  std::uint64_t node_total = 0;
  for (const ShardEntry& entry : manifest.node_shards) {
    const std::string prefix = std::string(kNodesDirName) + "/" + entry.shard + ": ";
    auto bytes = checked_bytes(root, kNodesDirName, entry, prefix, findings);
    if (!bytes) continue;
    std::vector<NodeFacts> facts;
    std::string error;
    if (keep_records) {
      auto records = parse_node_shard_text(*bytes);
      if (!records) {
        malformed(prefix, std::move(records).error(), findings);
        continue;
      }
      kept_nodes.push_back(std::move(records).value());
      facts.reserve(kept_nodes.back().size());
      for (const GraphNode& n : kept_nodes.back()) facts.push_back(facts_of(n));
    } else {
      node_bytes.push_back(std::move(*bytes));
      auto read = facts_of_lines<GraphNode, NodeLineView, NodeFacts>(node_bytes.back(), view_canonical_node_line,
                                                                     read_graph_node, node_view_facts, nodes_aside,
                                                                     error);
      if (!read) {
        node_bytes.pop_back();
        malformed(prefix, std::move(error), findings);
        continue;
      }
      facts = std::move(*read);
    }
    count_check(prefix, entry, facts.size(), findings);
    const NodeFacts* previous = nullptr;
    for (const NodeFacts& node : facts) {
      if (previous != nullptr && previous->id > node.id)
        findings.push_back(durable_error("graph.non-canonical-order", prefix + std::string(node.id) +
                                                                          " is out of canonical order after " +
                                                                          std::string(previous->id)));
      previous = &node;
      if (!ids.insert(node.id))
        findings.push_back(durable_error("graph.duplicate-node", "duplicate node id: " + std::string(node.id)));
      if (node.source_path) {
        if (auto unsafe = check_recorded_path(*node.source_path))
          findings.push_back(durable_error("graph.path-unsafe", "node " + std::string(node.id) + ": " + *unsafe));
      }
    }
    node_total += facts.size();
  }
  if (node_total != manifest.node_count) {
    findings.push_back(durable_error("graph.manifest-count-mismatch",
                                     "manifest declares node_count " + std::to_string(manifest.node_count) +
                                         " but shards contain " + std::to_string(node_total)));
  }

  std::uint64_t edge_total = 0;
  std::string_view last_from;
  bool has_last_from = false;
  bool last_from_known = false;
  for (const ShardEntry& entry : manifest.edge_shards) {
    const std::string prefix = std::string(kEdgesDirName) + "/" + entry.shard + ": ";
    auto bytes = checked_bytes(root, kEdgesDirName, entry, prefix, findings);
    if (!bytes) continue;
    std::vector<EdgeFacts> facts;
    std::deque<GraphEdge> edges_aside;  // the views of this shard's facts point here or into `bytes`
    std::string error;
    if (keep_records) {
      auto records = parse_edge_shard_text(*bytes);
      if (!records) {
        malformed(prefix, std::move(records).error(), findings);
        continue;
      }
      kept_edges.push_back(std::move(records).value());
      facts.reserve(kept_edges.back().size());
      for (const GraphEdge& e : kept_edges.back()) facts.push_back(facts_of(e));
    } else {
      auto read = facts_of_lines<GraphEdge, EdgeLineView, EdgeFacts>(*bytes, view_canonical_edge_line, read_graph_edge,
                                                                     edge_view_facts, edges_aside, error);
      if (!read) {
        malformed(prefix, std::move(error), findings);
        continue;
      }
      facts = std::move(*read);
    }
    count_check(prefix, entry, facts.size(), findings);
    has_last_from = false;  // the views of the previous shard are gone
    for (const EdgeFacts& edge : facts) {
      // A relation drawn from a governance record may name a record that does
      // not exist (a dependency on an unrecorded work item): the projection
      // keeps it, so it is no defect of the store.
      const bool may_dangle = edge.derivation == DerivationClass::CanonicalRecord;
      if (!may_dangle) {
        // Edges of a shard run grouped by `from`: its answer is asked once per run.
        if (!has_last_from || edge.from != last_from) {
          has_last_from = true;
          last_from = edge.from;
          last_from_known = ids.contains(edge.from);
        }
        auto dangling = [&](std::string_view missing) {
          findings.push_back(durable_error("graph.dangling-edge", "edge from " + std::string(edge.from) + " -> " +
                                                                      std::string(edge.to) + " references missing node " +
                                                                      std::string(missing)));
        };
        if (!last_from_known) dangling(edge.from);
        if (!ids.contains(edge.to)) dangling(edge.to);
      }
      if (auto problem = check_recorded_path(edge.source_path))
        findings.push_back(durable_error("graph.path-unsafe", "edge " + std::string(edge.from) + " -> " +
                                                                  std::string(edge.to) + ": " + *problem));
    }
    edge_total += facts.size();
  }
  if (edge_total != manifest.edge_count) {
    findings.push_back(durable_error("graph.manifest-count-mismatch",
                                     "manifest declares edge_count " + std::to_string(manifest.edge_count) +
                                         " but shards contain " + std::to_string(edge_total)));
  }
  if (keep_records) {
    merge_node_shards(kept_nodes, result.graph);
    result.graph.edges = merge_edge_shards(kept_edges);
  }
  return result;
}

std::vector<GraphDiagnostic> verify_durable_graph(const fs::path& root) {
  return verify_and_load(root, false).findings;
}

}  // namespace vantorel::graph::store
