#include "graph/store/verify.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <queue>

#include "graph/store/reader.hpp"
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

// The node ids seen so far. With records kept the set views the ids inside
// the kept shards' records (which stay in place until the pass ends);
// otherwise it views copies of the ids alone, so no record outlives its shard.
class NodeIds {
 public:
  NodeIds(bool keep, std::uint64_t expected)
      : keep_(keep), set_(static_cast<std::size_t>(std::min<std::uint64_t>(expected, 1u << 24))) {}
  // False when the id was already seen. With records kept, `id` must stay
  // where it is until the pass ends.
  bool add(const std::string& id) {
    if (keep_) return set_.insert(id);
    if (set_.contains(id)) return false;
    owned_.push_back(id);
    return set_.insert(owned_.back());
  }
  bool contains(const std::string& id) const { return set_.contains(id); }

 private:
  bool keep_;
  FlatIdSet set_;
  std::deque<std::string> owned_;  // never moves its elements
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

// Steps a to d for one shard: the records when the shard passed its name,
// read, digest and parse checks, with the findings of those checks added.
template <class Record>
std::optional<std::vector<Record>> checked_shard(const fs::path& root, std::string_view directory,
                                                 const ShardEntry& entry,
                                                 Result<std::vector<Record>, std::string> (*parse)(std::string_view),
                                                 std::vector<GraphDiagnostic>& findings) {
  const std::string prefix = std::string(directory) + "/" + entry.shard + ": ";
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
  std::optional<GraphDiagnostic> unreadable;
  if (!json::is_valid_utf8(*bytes)) {
    const fs::path full = zul_dir(root) / std::string(directory) / entry.shard;
    unreadable = durable_error("graph.shard-missing", full.string() + ": " + std::string(kInvalidUtf8Text));
  }
  std::optional<std::vector<Record>> records;
  if (!unreadable) {
    auto parsed = parse(*bytes);
    if (parsed) {
      records = std::move(parsed).value();
    } else {
      unreadable = durable_error("graph.shard-malformed", std::move(parsed).error());
    }
  }
  if (unreadable) {
    findings.push_back(durable_error("graph.shard-malformed", prefix + unreadable->text()));
    return std::nullopt;
  }
  if (records->size() != entry.count) {
    findings.push_back(durable_error("graph.shard-count-mismatch", prefix + "manifest declares " +
                                                                       std::to_string(entry.count) +
                                                                       " entries, found " +
                                                                       std::to_string(records->size())));
  }
  return records;
}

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

  NodeIds ids(keep_records, manifest.node_count);
  std::vector<std::vector<GraphNode>> kept_nodes;
  std::vector<std::vector<GraphEdge>> kept_edges;
  std::uint64_t node_total = 0;
  for (const ShardEntry& entry : manifest.node_shards) {
    auto nodes = checked_shard<GraphNode>(root, kNodesDirName, entry, &parse_node_shard_text, findings);
    if (!nodes) continue;
    const std::string prefix = std::string(kNodesDirName) + "/" + entry.shard + ": ";
    const GraphNode* previous = nullptr;
    for (GraphNode& node : *nodes) {
      if (previous != nullptr && previous->id > node.id)
        findings.push_back(durable_error("graph.non-canonical-order",
                                         prefix + node.id + " is out of canonical order after " + previous->id));
      previous = &node;
      std::optional<std::string> unsafe;
      if (node.source) unsafe = check_recorded_path(node.source->path);
      if (!ids.add(node.id)) findings.push_back(durable_error("graph.duplicate-node", "duplicate node id: " + node.id));
      if (unsafe) findings.push_back(durable_error("graph.path-unsafe", "node " + node.id + ": " + *unsafe));
    }
    node_total += nodes->size();
    if (keep_records) kept_nodes.push_back(std::move(*nodes));
  }
  if (node_total != manifest.node_count) {
    findings.push_back(durable_error("graph.manifest-count-mismatch",
                                     "manifest declares node_count " + std::to_string(manifest.node_count) +
                                         " but shards contain " + std::to_string(node_total)));
  }

  std::uint64_t edge_total = 0;
  std::optional<std::string> last_from;
  bool last_from_known = false;
  for (const ShardEntry& entry : manifest.edge_shards) {
    auto edges = checked_shard<GraphEdge>(root, kEdgesDirName, entry, &parse_edge_shard_text, findings);
    if (!edges) continue;
    for (GraphEdge& edge : *edges) {
      // A relation drawn from a governance record may name a record that does
      // not exist (a dependency on an unrecorded work item): the projection
      // keeps it, so it is no defect of the store.
      const bool may_dangle = edge.derivation == DerivationClass::CanonicalRecord;
      // Edges of a shard run grouped by `from`: its answer is asked once per run.
      if (!may_dangle && (!last_from || edge.from != *last_from)) {
        last_from = edge.from;
        last_from_known = ids.contains(edge.from);
      }
      for (const std::string* end : {&edge.from, &edge.to}) {
        const bool known = end == &edge.from ? last_from_known : ids.contains(*end);
        if (!may_dangle && !known)
          findings.push_back(durable_error("graph.dangling-edge", "edge from " + edge.from + " -> " + edge.to +
                                                                      " references missing node " + *end));
      }
      if (auto problem = check_recorded_path(edge.source.path))
        findings.push_back(
            durable_error("graph.path-unsafe", "edge " + edge.from + " -> " + edge.to + ": " + *problem));
    }
    edge_total += edges->size();
    if (keep_records) kept_edges.push_back(std::move(*edges));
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
