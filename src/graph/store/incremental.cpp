#include "graph/store/incremental.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "graph/projection/governance.hpp"
#include "graph/extraction/adapter.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_merge.hpp"
#include "graph/store/shard_workers.hpp"

namespace vantorel::graph::store {

namespace {

// Governance and physical facts are always projected anew; everything after
// them in the layer order comes from one file's extraction.
bool is_file_derived(GraphLayer layer) { return layer != GraphLayer::Governance && layer != GraphLayer::Physical; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

struct CollectedFacts {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::vector<std::size_t> edge_ranks;
};

using FactsByPath = std::unordered_map<std::string, CollectedFacts>;

// Sorts stored records into their files. Records come in id or (from, to)
// order, which keeps one file's records mostly together: the file of the
// previous record is tried before the table, so most records cost a string
// comparison instead of a hash and a lookup.
class FactsCollector {
 public:
  void add(GraphNode&& node) {
    if (!is_file_derived(node.layer) || !node.source) return;
    facts_for(node.source->path).nodes.push_back(std::move(node));
  }
  void add(GraphEdge&& edge) {
    if (!is_file_derived(edge.layer) || is_cross_file_relation(edge)) return;
    facts_for(edge.source.path).edges.push_back(std::move(edge));
  }
  void add(GraphEdge&& edge, std::size_t rank) {
    if (!is_file_derived(edge.layer) || is_cross_file_relation(edge)) return;
    CollectedFacts& facts = facts_for(edge.source.path);
    facts.edges.push_back(std::move(edge));
    facts.edge_ranks.push_back(rank);
  }
  FactsByPath take() && { return std::move(by_path_); }

 private:
  CollectedFacts& facts_for(const std::string& path) {
    if (last_ == nullptr || *last_path_ != path) {
      auto [it, inserted] = by_path_.try_emplace(path);
      last_path_ = &it->first;
      last_ = &it->second;
    }
    return *last_;
  }

  FactsByPath by_path_;
  // Elements of an unordered_map keep their address when it grows.
  const std::string* last_path_ = nullptr;
  CollectedFacts* last_ = nullptr;
};

// One record per stored coverage entry; a later entry of the same path gets
// what is left (nothing), and facts under paths no entry names are dropped.
BaselineFacts assign_to_entries(FactsByPath&& by_path, const SemanticCoverage& coverage) {
  BaselineFacts facts;
  for (const FileCoverageEntry& entry : coverage.per_file) {
    BaselineFile file;
    file.entry = entry;
    if (auto it = by_path.find(entry.relative_path); it != by_path.end()) {
      file.nodes = std::move(it->second.nodes);
      file.edges = std::move(it->second.edges);
      file.edge_ranks = std::move(it->second.edge_ranks);
      by_path.erase(it);
    }
    // Entries come in path order: each goes at the end.
    facts.insert_or_assign(facts.end(), entry.relative_path, std::move(file));
  }
  return facts;
}

const SemanticCoverage& coverage_or_empty(const Manifest& manifest, SemanticCoverage& empty) {
  if (manifest.semantic_coverage) return *manifest.semantic_coverage;
  empty = empty_semantic_coverage();
  return empty;
}

// The merge below, made from the back inside `reused` when its storage has
// room for `edges` too (the stored graph's relation list, of which only some
// are reused, usually has): no second list of every relation is allocated,
// and the memory touched is already mapped. Ties place the fresh relation
// first, as the forward merge does; identical relations end up side by side
// and only the first stays. Should `reused` prove out of order, the union is
// sorted instead.
void merge_into_reused(std::vector<GraphEdge>& edges, std::vector<GraphEdge>&& reused) {
  const std::size_t total = reused.size() + edges.size();
  std::size_t unplaced_reused = reused.size();
  std::size_t unplaced_fresh = edges.size();
  reused.resize(total);
  // Placed relations fill [slot, total); [unplaced_reused, slot) is free, as
  // slot == unplaced_reused + unplaced_fresh throughout.
  std::size_t slot = total;
  const GraphEdge* last_reused = nullptr;
  while (unplaced_reused > 0) {
    GraphEdge& next = reused[unplaced_reused - 1];
    if (last_reused != nullptr && graph_edge_cmp(next, *last_reused) > 0) {
      reused.erase(reused.begin() + static_cast<std::ptrdiff_t>(unplaced_reused),
                   reused.begin() + static_cast<std::ptrdiff_t>(slot));
      reused.insert(reused.end(), std::make_move_iterator(edges.begin()),
                    std::make_move_iterator(edges.begin() + static_cast<std::ptrdiff_t>(unplaced_fresh)));
      RepositoryGraph whole;
      whole.edges = std::move(reused);
      canonicalize_edges(whole);
      edges = std::move(whole.edges);
      return;
    }
    while (unplaced_fresh > 0 && graph_edge_cmp(edges[unplaced_fresh - 1], next) > 0)
      reused[--slot] = std::move(edges[--unplaced_fresh]);
    --slot;
    --unplaced_reused;
    if (slot != unplaced_reused) reused[slot] = std::move(next);
    last_reused = &reused[slot];
  }
  while (unplaced_fresh > 0) reused[--slot] = std::move(edges[--unplaced_fresh]);
  reused.erase(std::unique(reused.begin(), reused.end()), reused.end());
  edges = std::move(reused);
}

// `edges` (canonical) merged with `reused` into canonical order without
// duplicates: exactly what canonicalize_edges gives for the union, as that
// order is total and only identical relations compare equal. `reused` is
// taken as canonical when `ordered` says so and it proves to be while merged;
// otherwise everything is sorted.
void merge_reused_relations(std::vector<GraphEdge>& edges, std::vector<GraphEdge>&& reused, bool ordered) {
  if (reused.empty()) return;
  if (ordered && reused.capacity() - reused.size() >= edges.size()) {
    merge_into_reused(edges, std::move(reused));
    return;
  }
  std::vector<GraphEdge> merged;
  merged.reserve(edges.size() + reused.size());
  auto sort_all = [&](std::vector<GraphEdge>::iterator fresh, std::vector<GraphEdge>::iterator rest) {
    merged.insert(merged.end(), std::make_move_iterator(fresh), std::make_move_iterator(edges.end()));
    merged.insert(merged.end(), std::make_move_iterator(rest), std::make_move_iterator(reused.end()));
    RepositoryGraph whole;
    whole.edges = std::move(merged);
    canonicalize_edges(whole);
    edges = std::move(whole.edges);
  };
  if (!ordered) {
    sort_all(edges.begin(), reused.begin());
    return;
  }
  auto push = [&](GraphEdge&& edge) {
    if (merged.empty() || !(merged.back() == edge)) merged.push_back(std::move(edge));
  };
  auto fresh = edges.begin();
  // The reused relation last merged, still in `merged` (reserved whole, so
  // never moved) to check the order of the next one against.
  const GraphEdge* last_reused = nullptr;
  for (auto next = reused.begin(); next != reused.end(); ++next) {
    if (last_reused != nullptr && graph_edge_cmp(*last_reused, *next) > 0) {
      sort_all(fresh, next);
      return;
    }
    while (fresh != edges.end() && graph_edge_cmp(*fresh, *next) <= 0) push(std::move(*fresh++));
    push(std::move(*next));
    last_reused = &merged.back();
  }
  while (fresh != edges.end()) push(std::move(*fresh++));
  edges = std::move(merged);
}

}  // namespace

std::map<std::string, FileChange> classify_changed_files(const std::vector<FileCoverageEntry>& baseline_entries,
                                                         const SourceProjection& projection) {
  std::map<std::string, std::string_view, std::less<>> baseline_digests;
  for (const FileCoverageEntry& entry : baseline_entries)
    if (entry.source_digest) baseline_digests.insert_or_assign(entry.relative_path, *entry.source_digest);

  std::map<std::string, FileChange> changes;
  for (const SourceFileEntry& file : projection.files) {
    auto it = baseline_digests.find(file.path);
    FileChange change = FileChange::Added;
    if (it != baseline_digests.end()) change = it->second == file.digest ? FileChange::Unchanged : FileChange::Modified;
    changes.insert_or_assign(file.path, change);
  }
  for (const auto& [path, digest] : baseline_digests)
    if (!changes.contains(path)) changes.emplace(path, FileChange::Deleted);
  return changes;
}

namespace {

bool is_cross_file(std::optional<std::string_view> role, std::string_view to) {
  if (!role) return false;
  if (*role == "workspace_member" || *role == "generated_by") return true;
  // The adapters emit these two roles too, towards their own fact nodes; only
  // the cross-file rules point them at a file node.
  if (*role == "entry_point_for" || *role == "tests") return starts_with(to, "file:");
  return false;
}

}  // namespace

bool is_cross_file_relation(const GraphEdge& edge) {
  if (!edge.relation_role) return is_cross_file(std::nullopt, edge.to);
  return is_cross_file(std::string_view(edge.relation_role->as_str()), edge.to);
}

Result<BaselineFacts, GraphDiagnostic> load_baseline_file_facts(const fs::path& root, const Manifest& manifest) {
  FactsCollector collector;
  for (const ShardEntry& entry : manifest.node_shards) {
    auto nodes = read_node_shard(root, entry.shard);
    if (!nodes) return fail(std::move(nodes).error());
    for (GraphNode& node : *nodes) collector.add(std::move(node));
  }
  for (const ShardEntry& entry : manifest.edge_shards) {
    auto edges = read_edge_shard(root, entry.shard);
    if (!edges) return fail(std::move(edges).error());
    for (GraphEdge& edge : *edges) collector.add(std::move(edge));
  }
  SemanticCoverage empty;
  return assign_to_entries(std::move(collector).take(), coverage_or_empty(manifest, empty));
}

BaselineFacts baseline_facts_from_graph(RepositoryGraph&& stored, const SemanticCoverage& coverage) {
  FactsCollector collector;
  for (auto& [id, node] : stored.nodes) collector.add(std::move(node));
  stored.nodes.clear();
  // The loaded relations are in canonical order: their positions let the
  // rebuild restore that order for the ones it reuses.
  for (std::size_t rank = 0; rank < stored.edges.size(); ++rank) collector.add(std::move(stored.edges[rank]), rank);
  stored.edges.clear();
  stored.edges.shrink_to_fit();
  return assign_to_entries(std::move(collector).take(), coverage);
}

namespace {

// The ids extraction stored, with the position (in projection order) of the
// file whose extraction stored them.
using ExtractedOwners = std::unordered_map<std::string, std::size_t>;

// Where an unchanged file's stored facts come from.
class StoredFacts {
 public:
  virtual ~StoredFacts() = default;
  // The entry an unchanged file at `position` keeps, when the store has a
  // record of the file; its facts are then reused.
  virtual std::optional<FileCoverageEntry> reuse(const std::string& path, std::size_t position) = 0;
  // The facts of every reused file: nodes into `graph` as if each file's had
  // been added at its position after the extracted ones of earlier files
  // (the first node of an id stays), relations into `reused`. True when
  // those relations are believed to be in canonical order.
  virtual bool add_reused(RepositoryGraph& graph, const ExtractedOwners& owners, std::vector<GraphEdge>& reused) = 0;
  // The graph's relations (the fresh ones, in any order) joined by the
  // reused ones add_reused gave, into canonical order without duplicates.
  virtual void join_relations(RepositoryGraph& graph, std::vector<GraphEdge>&& reused, bool ordered) {
    // Only the fresh relations are sorted; the reused ones are merged in.
    canonicalize_edges(graph);
    merge_reused_relations(graph.edges, std::move(reused), ordered);
  }
};

// A reused node of the file at `position`: an id already stored stays
// unless a later file's extraction stored it.
void add_reused_node(RepositoryGraph& graph, GraphNode&& node, std::size_t position, const ExtractedOwners& owners) {
  auto it = graph.nodes.find(node.id);
  if (it == graph.nodes.end()) {
    std::string key = node.id;
    graph.nodes.emplace(std::move(key), std::move(node));
    return;
  }
  if (auto owner = owners.find(node.id); owner != owners.end() && owner->second > position)
    it->second = std::move(node);
}

// Stored facts already sorted into files.
class BaselineFactsSource final : public StoredFacts {
 public:
  explicit BaselineFactsSource(BaselineFacts& facts) : facts_(facts) {}

  std::optional<FileCoverageEntry> reuse(const std::string& path, std::size_t position) override {
    auto it = facts_.find(path);
    if (it == facts_.end()) return std::nullopt;
    files_.emplace_back(position, &it->second);
    return std::move(it->second.entry);
  }

  bool add_reused(RepositoryGraph& graph, const ExtractedOwners& owners, std::vector<GraphEdge>& reused) override {
    std::size_t count = 0;
    std::size_t rank_limit = 0;
    bool ranked = true;
    for (const auto& [position, file] : files_) {
      count += file->edges.size();
      ranked = ranked && file->edge_ranks.size() == file->edges.size();
      for (std::size_t rank : file->edge_ranks) rank_limit = std::max(rank_limit, rank + 1);
    }
    for (const auto& [position, file] : files_)
      for (GraphNode& node : file->nodes) add_reused_node(graph, std::move(node), position, owners);
    reused.reserve(count);
    if (!ranked) {
      for (const auto& [position, file] : files_)
        for (GraphEdge& edge : file->edges) reused.push_back(std::move(edge));
      return false;
    }
    // Stored positions are distinct and below the stored count: each
    // relation is placed, not sorted.
    std::vector<GraphEdge*> at_rank(rank_limit, nullptr);
    for (const auto& [position, file] : files_)
      for (std::size_t i = 0; i < file->edges.size(); ++i) at_rank[file->edge_ranks[i]] = &file->edges[i];
    for (GraphEdge* edge : at_rank)
      if (edge != nullptr) reused.push_back(std::move(*edge));
    return true;
  }

 private:
  BaselineFacts& facts_;
  std::vector<std::pair<std::size_t, BaselineFile*>> files_;
};

// The position of a reused file by path, or null. Records come mostly
// grouped by file, so the previous file found is tried first; a path not
// found (a changed file's records, a few) is simply looked up again. Each
// thread has its own, and none allocates.
class PositionOf {
 public:
  explicit PositionOf(const std::unordered_map<std::string_view, std::size_t>& positions)
      : positions_(positions) {}
  const std::size_t* operator()(std::string_view path) {
    if (last_ != nullptr && last_->first == path) return &last_->second;
    auto it = positions_.find(path);
    if (it == positions_.end()) return nullptr;
    last_ = &*it;
    return &it->second;
  }

 private:
  const std::unordered_map<std::string_view, std::size_t>& positions_;
  const std::pair<const std::string_view, std::size_t>* last_ = nullptr;
};

// The position of the reused file a stored node came from, or null when the
// node is not reused (the governance and physical layers are projected
// anew, and a changed file's facts extracted anew).
const std::size_t* reused_position(const GraphNode& node, PositionOf& position_of) {
  return is_file_derived(node.layer) && node.source ? position_of(node.source->path) : nullptr;
}

bool is_reused(const GraphEdge& edge, PositionOf& position_of) {
  return is_file_derived(edge.layer) && !is_cross_file_relation(edge) && position_of(edge.source.path) != nullptr;
}

// Drops the relations not reused.
void keep_reused_records(std::vector<GraphEdge>& edges, PositionOf& position_of) {
  edges.erase(std::remove_if(edges.begin(), edges.end(),
                             [&](const GraphEdge& edge) { return !is_reused(edge, position_of); }),
              edges.end());
}

bool is_reused(const EdgeLineView& line, PositionOf& position_of) {
  return is_file_derived(line.layer) && !is_cross_file(line.relation_role, line.to) &&
         position_of(line.source_path) != nullptr;
}

// Keeps the lines of the reused relations of a shard kept as text, and
// checks that the new store may take them as they stand: each in its
// shard's bucket, and each after the one before in line order. False when
// a line fails that; the shard then holds the lines kept so far and every
// line from the failing one on, unfiltered.
bool keep_reused_lines(EdgeShardLines& shard, PositionOf& position_of) {
  std::vector<EdgeLineView>& lines = shard.lines;
  std::string key;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const EdgeLineView line = lines[i];
    if (!is_reused(line, position_of)) continue;
    edge_shard_key_into(key, line.from, line.to, line.kind);
    if (shard_index(key) != shard.bucket || (kept > 0 && compare_line_order(lines[kept - 1], line) >= 0)) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(kept), lines.begin() + static_cast<std::ptrdiff_t>(i));
      return false;
    }
    lines[kept++] = line;
  }
  lines.resize(kept);
  return true;
}

// The stored coverage entries by path, and the position of each file whose
// stored facts are reused. A path the coverage names once has its facts;
// with several entries the facts go with none of them, and the last entry
// is the one kept (the rule of assign_to_entries).
class ReusableEntries {
 public:
  explicit ReusableEntries(const SemanticCoverage& coverage) {
    for (const FileCoverageEntry& entry : coverage.per_file) {
      EntryRecord& record = entries_[entry.relative_path];
      record.last = &entry;
      ++record.count;
    }
  }

  std::optional<FileCoverageEntry> reuse(const std::string& path, std::size_t position) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    if (it->second.count == 1) positions_.emplace(it->first, position);
    return *it->second.last;
  }

  const std::unordered_map<std::string_view, std::size_t>& positions() const { return positions_; }

 private:
  struct EntryRecord {
    const FileCoverageEntry* last = nullptr;
    std::size_t count = 0;
  };

  std::unordered_map<std::string_view, EntryRecord> entries_;
  std::unordered_map<std::string_view, std::size_t> positions_;
};

// The stored graph itself, as the verification pass loaded it: the facts of
// reused files are picked out in stored order, nodes moved with their map
// entries and relations kept in place, so nothing is sorted into files and
// nothing sorted again.
class StoredGraphSource final : public StoredFacts {
 public:
  StoredGraphSource(RepositoryGraph& stored, const SemanticCoverage& coverage)
      : stored_(stored), entries_(coverage) {}

  std::optional<FileCoverageEntry> reuse(const std::string& path, std::size_t position) override {
    return entries_.reuse(path, position);
  }

  bool add_reused(RepositoryGraph& graph, const ExtractedOwners& owners, std::vector<GraphEdge>& reused) override {
    // The stored nodes come in id order, and so do the graph's: one walk
    // through both finds each insertion point.
    PositionOf position_of(entries_.positions());
    auto hint = graph.nodes.begin();
    for (auto it = stored_.nodes.begin(); it != stored_.nodes.end();) {
      const std::size_t* position = reused_position(it->second, position_of);
      if (position == nullptr) {
        ++it;
        continue;
      }
      while (hint != graph.nodes.end() && hint->first < it->first) ++hint;
      if (hint != graph.nodes.end() && hint->first == it->first) {
        if (auto owner = owners.find(it->first); owner != owners.end() && owner->second > *position)
          hint->second = std::move(it->second);
        ++it;
        continue;
      }
      graph.nodes.insert(hint, stored_.nodes.extract(it++));
    }

    keep_reused_records(stored_.edges, position_of);
    reused = std::move(stored_.edges);
    // The loader gives its relations in canonical order.
    return true;
  }

 private:
  RepositoryGraph& stored_;
  ReusableEntries entries_;
};

// The verification pass's records shard by shard, not yet merged: the
// records of files not reused are dropped on the pass's threads, shard by
// shard, before the rest are merged into one graph, into which the fresh
// layers and extracted facts then go (far fewer than the reused ones).
class StoredShardsSource final : public StoredFacts {
 public:
  StoredShardsSource(ShardRecords& records, const SemanticCoverage& coverage)
      : records_(records), entries_(coverage) {}

  std::optional<FileCoverageEntry> reuse(const std::string& path, std::size_t position) override {
    return entries_.reuse(path, position);
  }

  bool add_reused(RepositoryGraph& graph, const ExtractedOwners& owners, std::vector<GraphEdge>& reused) override {
    const auto& positions = entries_.positions();
    const std::size_t node_shards = records_.nodes.size();
    const std::size_t edge_shards = records_.edges.size();
    std::vector<std::uint8_t> lines_unusable(records_.edge_lines.size(), 0);
    platform::parallel_for(node_shards + edge_shards + records_.edge_lines.size(), records_.workers, [&](std::size_t i) {
      PositionOf position_of(positions);
      if (i < node_shards) {
        std::vector<GraphNode>& nodes = records_.nodes[i];
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                                   [&](const GraphNode& node) { return reused_position(node, position_of) == nullptr; }),
                    nodes.end());
      } else if (i < node_shards + edge_shards) {
        keep_reused_records(records_.edges[i - node_shards], position_of);
      } else {
        const std::size_t shard = i - node_shards - edge_shards;
        if (!keep_reused_lines(records_.edge_lines[shard], position_of)) lines_unusable[shard] = 1;
      }
    });
    // A store this writer did not write as it stands (a line out of its
    // bucket or out of order) has its kept lines read into records, which
    // the merge below puts in place.
    if (std::find(lines_unusable.begin(), lines_unusable.end(), 1) != lines_unusable.end()) {
      read_edge_lines_into_records(records_);
      platform::parallel_for(records_.edges.size() - edge_shards, records_.workers, [&](std::size_t i) {
        PositionOf position_of(positions);
        keep_reused_records(records_.edges[edge_shards + i], position_of);
      });
    }
    // The nodes are merged now; the relations wait for the fresh ones.
    RepositoryGraph stored;
    std::vector<std::vector<GraphEdge>> no_relations;
    merge_shard_records(records_.nodes, no_relations, stored, records_.workers);
    records_.nodes.clear();

    // A fresh node whose id a reused one has too: a governance or physical
    // one always stays; an extracted one stays unless its file comes after
    // the reused node's (the first file's node of an id stays).
    PositionOf position_of(positions);
    for (auto it = graph.nodes.begin(); it != graph.nodes.end();) {
      auto at = stored.nodes.lower_bound(it->first);
      if (at == stored.nodes.end() || at->first != it->first) {
        stored.nodes.insert(at, graph.nodes.extract(it++));
        continue;
      }
      bool keep_reused = false;
      if (auto owner = owners.find(it->first); owner != owners.end())
        keep_reused = owner->second > *position_of(at->second.source->path);
      if (!keep_reused) at->second = std::move(it->second);
      ++it;
    }
    graph.nodes = std::move(stored.nodes);
    return true;
  }

  // The fresh relations go in as one more shard: the merge that puts the
  // stored shards' relations in canonical order (on the pass's threads, by
  // key range) sorts them, places them and drops duplicates too.
  void join_relations(RepositoryGraph& graph, std::vector<GraphEdge>&& reused, bool) override {
    if (!records_.edge_lines.empty() && records_.edges.empty()) {
      // The reused relations stay lines, which the writer places; only the
      // fresh ones are put in order.
      canonicalize_edges(graph);
      return;
    }
    read_edge_lines_into_records(records_);
    records_.edges.push_back(std::move(graph.edges));
    RepositoryGraph joined;
    std::vector<std::vector<GraphNode>> no_nodes;
    merge_shard_records(no_nodes, records_.edges, joined, records_.workers);
    records_.edges.clear();
    graph.edges = std::move(joined.edges);
  }

 private:
  ShardRecords& records_;
  ReusableEntries entries_;
};

// What classify_changed_files says of each projected file, by position,
// and how many stored paths it calls deleted. Both lists come sorted by path
// (the projection's strictly): one walk through both replaces a tree of every
// path and a lookup per file. An unsorted baseline takes the tree.
struct ProjectedChanges {
  std::vector<FileChange> by_position;
  std::uint64_t deleted = 0;
};

ProjectedChanges classify_projected_files(const std::vector<FileCoverageEntry>& baseline_entries,
                                          const SourceProjection& projection) {
  ProjectedChanges out;
  out.by_position.reserve(projection.files.size());
  const auto by_path = [](const FileCoverageEntry& a, const FileCoverageEntry& b) {
    return a.relative_path < b.relative_path;
  };
  const auto not_before = [](const SourceFileEntry& a, const SourceFileEntry& b) { return !(a.path < b.path); };
  if (!std::is_sorted(baseline_entries.begin(), baseline_entries.end(), by_path) ||
      std::adjacent_find(projection.files.begin(), projection.files.end(), not_before) != projection.files.end()) {
    const std::map<std::string, FileChange> changes = classify_changed_files(baseline_entries, projection);
    for (const SourceFileEntry& file : projection.files) out.by_position.push_back(changes.at(file.path));
    for (const auto& [path, change] : changes)
      if (change == FileChange::Deleted) ++out.deleted;
    return out;
  }
  // The digest a stored path is compared by: its last entry that has one.
  auto next_stored = baseline_entries.begin();
  const auto end = baseline_entries.end();
  auto take_stored_path = [&](std::string_view& path) -> const std::string* {
    path = next_stored->relative_path;
    const std::string* digest = nullptr;
    for (; next_stored != end && next_stored->relative_path == path; ++next_stored)
      if (next_stored->source_digest) digest = &*next_stored->source_digest;
    return digest;
  };
  std::size_t position = 0;
  const std::size_t files = projection.files.size();
  while (position < files || next_stored != end) {
    if (next_stored == end || (position < files && projection.files[position].path < next_stored->relative_path)) {
      out.by_position.push_back(FileChange::Added);
      ++position;
      continue;
    }
    std::string_view path;
    const std::string* digest = take_stored_path(path);
    const bool projected = position < files && projection.files[position].path == path;
    if (digest == nullptr) {
      // Never unchanged, modified or deleted: a projected file is new.
      if (projected) {
        out.by_position.push_back(FileChange::Added);
        ++position;
      }
      continue;
    }
    if (!projected) {
      ++out.deleted;
      continue;
    }
    out.by_position.push_back(*digest == projection.files[position].digest ? FileChange::Unchanged
                                                                          : FileChange::Modified);
    ++position;
  }
  return out;
}

IncrementalRebuild rebuild(const repository::RepositoryContext& context, const SourceProjection& projection,
                           const std::vector<FileCoverageEntry>& baseline_entries, StoredFacts& stored,
                           std::optional<RepositoryGraph> governance) {
  const ProjectedChanges changes = classify_projected_files(baseline_entries, projection);

  IncrementalRebuild out;
  out.graph = governance ? std::move(*governance) : project_governance(context, projection);
  const ResourcePolicy policy = default_resource_policy();
  std::vector<FileCoverageEntry> entries;
  entries.reserve(projection.files.size());

  // First baseline entry of each path, for an unchanged path whose facts
  // record is missing.
  std::unordered_map<std::string_view, const FileCoverageEntry*> first_entry;
  for (const FileCoverageEntry& entry : baseline_entries) first_entry.try_emplace(entry.relative_path, &entry);

  const repository::RepositoryHandle& handle = context.repository();
  ExtractedOwners owners;
  auto extract = [&](const SourceFileEntry& file, std::size_t position) {
    FileContribution contribution = build_file_contribution(handle, file.path, file.digest, policy);
    for (GraphNode& node : contribution.nodes) {
      if (out.graph.nodes.contains(node.id)) continue;
      owners.emplace(node.id, position);
      add_node(out.graph, std::move(node));
    }
    for (GraphEdge& edge : contribution.edges) add_edge(out.graph, std::move(edge));
    entries.push_back(std::move(contribution.entry));
  };

  for (std::size_t position = 0; position < projection.files.size(); ++position) {
    const SourceFileEntry& file = projection.files[position];
    switch (changes.by_position[position]) {
      case FileChange::Unchanged: {
        ++out.files_unchanged;
        if (std::optional<FileCoverageEntry> kept = stored.reuse(file.path, position)) {
          ++out.semantic_reused;
          entries.push_back(std::move(*kept));
        } else if (auto entry = first_entry.find(file.path); entry != first_entry.end()) {
          ++out.semantic_reused;
          entries.push_back(*entry->second);
        } else {
          ++out.semantic_reparsed;
          extract(file, position);
        }
        break;
      }
      case FileChange::Added:
        ++out.files_added;
        ++out.semantic_reparsed;
        extract(file, position);
        break;
      case FileChange::Modified:
        ++out.files_modified;
        ++out.semantic_reparsed;
        extract(file, position);
        break;
      case FileChange::Deleted:
        break;  // never a projected path
    }
  }
  out.files_deleted = changes.deleted;

  std::vector<GraphEdge> reused;
  const bool ordered = stored.add_reused(out.graph, owners, reused);
  add_operational_relations(out.graph, projection.files, entries);
  stored.join_relations(out.graph, std::move(reused), ordered);
  out.semantic_coverage = summarize_semantic_coverage(std::move(entries));
  return out;
}

}  // namespace

IncrementalRebuild rebuild_graph_incrementally(const repository::RepositoryContext& context,
                                               const SourceProjection& projection,
                                               const std::vector<FileCoverageEntry>& baseline_entries,
                                               BaselineFacts&& baseline) {
  BaselineFactsSource stored(baseline);
  return rebuild(context, projection, baseline_entries, stored, std::nullopt);
}

IncrementalRebuild rebuild_graph_from_stored(const repository::RepositoryContext& context,
                                             const SourceProjection& projection, const SemanticCoverage& coverage,
                                             RepositoryGraph&& stored) {
  StoredGraphSource source(stored, coverage);
  IncrementalRebuild out = rebuild(context, projection, coverage.per_file, source, std::nullopt);
  stored = RepositoryGraph{};
  return out;
}

IncrementalRebuild rebuild_keeping_edge_lines(const repository::RepositoryContext& context,
                                              const SourceProjection& projection, const SemanticCoverage& coverage,
                                              ShardRecords&& stored, std::optional<RepositoryGraph> governance) {
  StoredShardsSource source(stored, coverage);
  IncrementalRebuild out = rebuild(context, projection, coverage.per_file, source, std::move(governance));
  out.kept_edge_lines = std::move(stored.edge_lines);
  out.edge_line_workers = stored.workers;
  stored = ShardRecords{};
  return out;
}

void join_kept_edge_lines(IncrementalRebuild& rebuilt) {
  if (rebuilt.kept_edge_lines.empty()) return;
  ShardRecords records;
  records.edge_lines = std::move(rebuilt.kept_edge_lines);
  records.workers = rebuilt.edge_line_workers;
  read_edge_lines_into_records(records);
  records.edges.push_back(std::move(rebuilt.graph.edges));
  RepositoryGraph joined;
  std::vector<std::vector<GraphNode>> no_nodes;
  merge_shard_records(no_nodes, records.edges, joined, records.workers);
  rebuilt.graph.edges = std::move(joined.edges);
  rebuilt.kept_edge_lines.clear();
}

IncrementalRebuild rebuild_graph_from_shards(const repository::RepositoryContext& context,
                                             const SourceProjection& projection, const SemanticCoverage& coverage,
                                             ShardRecords&& stored, std::optional<RepositoryGraph> governance) {
  IncrementalRebuild out =
      rebuild_keeping_edge_lines(context, projection, coverage, std::move(stored), std::move(governance));
  join_kept_edge_lines(out);
  return out;
}

IncrementalRebuild rebuild_graph_from_stored(const repository::RepositoryContext& context,
                                             const SourceProjection& projection, const SemanticCoverage& coverage,
                                             RepositoryGraph&& stored, RepositoryGraph&& governance) {
  StoredGraphSource source(stored, coverage);
  IncrementalRebuild out = rebuild(context, projection, coverage.per_file, source, std::move(governance));
  stored = RepositoryGraph{};
  return out;
}

}  // namespace vantorel::graph::store
