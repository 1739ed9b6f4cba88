#include "graph/store/incremental.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "graph/extraction/adapter.hpp"
#include "graph/projection/governance.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/store/format.hpp"
#include "graph/store/shard_merge.hpp"
#include "platform/parallel.hpp"

namespace vantorel::graph::store {

namespace {

// Governance and physical facts are always projected anew; everything after
// them in the layer order comes from one file's extraction.
bool is_file_derived(GraphLayer layer) { return layer != GraphLayer::Governance && layer != GraphLayer::Physical; }

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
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

namespace {

// The ids extraction stored, with the position (in projection order) of the
// file whose extraction stored them.
using ExtractedOwners = std::unordered_map<std::string, std::size_t>;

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

const std::size_t* reused_position(const NodeLineView& line, PositionOf& position_of) {
  return is_file_derived(line.layer) && line.source_path ? position_of(*line.source_path) : nullptr;
}

// Drops the nodes not reused.
void keep_reused_nodes(std::vector<GraphNode>& nodes, PositionOf& position_of) {
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                             [&](const GraphNode& node) { return reused_position(node, position_of) == nullptr; }),
              nodes.end());
}

// Keeps the lines of the reused nodes of a shard kept as lines that the new
// store may take as they stand, when the shard is `usable` (it has a bucket
// no other shard has): each in the writer's form, in the shard's bucket and
// after the one kept before it in id order, and none the operational rules
// read (those are worked on as records). Every other reused node is
// decoded into `decoded`.
void keep_reused_node_lines(NodeShardLines& shard, bool usable, PositionOf& position_of,
                            std::vector<GraphNode>& decoded) {
  std::vector<NodeLineView>& lines = shard.lines;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const NodeLineView line = lines[i];
    if (reused_position(line, position_of) == nullptr) continue;
    if (usable && !shard.read_aside(line) && !read_by_operational_rules(line.id, line.has_manifest_kind) &&
        shard_index(line.id) == *shard.bucket && (kept == 0 || lines[kept - 1].id < line.id)) {
      lines[kept++] = line;
      continue;
    }
    read_stored_node_line(line.line, decoded.emplace_back());
  }
  lines.resize(kept);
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
// is the one kept.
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

// The verification pass's records shard by shard, not yet merged. The
// records of files not reused are dropped on the pass's threads, shard by
// shard. Reused nodes and relations kept as lines stay lines for the
// writer, but for the few the new graph must hold as records; those are
// merged into the graph with the fresh layers and extracted facts.
class StoredShards {
 public:
  StoredShards(ShardRecords& records, const SemanticCoverage& coverage) : records_(records), entries_(coverage) {}

  // The entry an unchanged file at `position` keeps, when the store has a
  // record of the file; its stored facts are then reused.
  std::optional<FileCoverageEntry> reuse(const std::string& path, std::size_t position) {
    return entries_.reuse(path, position);
  }

  // The nodes of every reused file into `graph` (or kept as lines beside
  // it) as if each file's had been added at its position after the
  // extracted ones of earlier files: a fresh node whose id a reused one has
  // too stays when it is a governance or physical one, or extracted from a
  // file listed before the reused node's (the first file's node of an id
  // stays).
  void add_reused_nodes(RepositoryGraph& graph, const ExtractedOwners& owners) {
    drop_records_not_reused();
    RepositoryGraph stored;
    std::vector<std::vector<GraphEdge>> no_relations;
    merge_shard_records(records_.nodes, no_relations, stored, records_.workers);
    records_.nodes.clear();

    PositionOf position_of(entries_.positions());
    for (auto& [id, node] : stored.nodes) {
      auto fresh = graph.nodes.lower_bound(id);
      if (fresh == graph.nodes.end() || fresh->first != id) {
        graph.nodes.emplace_hint(fresh, id, std::move(node));
      } else if (stays_reused(id, *position_of(node.source->path), owners)) {
        fresh->second = std::move(node);
      }
    }
    settle_kept_node_lines(graph, owners);
  }

  // The graph's relations (the fresh ones, in any order) joined by the
  // reused ones, into canonical order without duplicates. Reused relations
  // kept as lines stay lines, which the writer places: only the fresh ones
  // are put in order. Otherwise the fresh relations go in as one more shard:
  // the merge that puts the stored shards' relations in canonical order (on
  // the pass's threads, by key range) sorts them, places them and drops
  // duplicates too.
  void join_relations(RepositoryGraph& graph) {
    if (!records_.edge_lines.empty() && records_.edges.empty()) {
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

  // The lines the writer takes as they stand; the shards left without any
  // go now.
  KeptShardLines take_kept_lines() {
    KeptShardLines kept;
    for (NodeShardLines& shard : records_.node_lines)
      if (!shard.lines.empty()) kept.nodes.push_back(std::move(shard));
    kept.edges = std::move(records_.edge_lines);
    return kept;
  }

 private:
  // Whether a reused node of `id` from the file at `position` stays over
  // the fresh node of the same id: only over one extracted from a file
  // listed after it.
  static bool stays_reused(const std::string& id, std::size_t position, const ExtractedOwners& owners) {
    auto owner = owners.find(id);
    return owner != owners.end() && owner->second > position;
  }

  // Which of a fresh node and a kept line of one id stays, on the pass's
  // threads: the line is dropped, or the fresh node afterwards.
  void settle_kept_node_lines(RepositoryGraph& graph, const ExtractedOwners& owners) {
    std::vector<std::vector<std::string_view>> fresh_dropped(records_.node_lines.size());
    platform::parallel_for(records_.node_lines.size(), records_.workers, [&](std::size_t i) {
      PositionOf position_of(entries_.positions());
      std::vector<NodeLineView>& lines = records_.node_lines[i].lines;
      std::size_t kept = 0;
      for (const NodeLineView& line : lines) {
        if (graph.nodes.find(line.id) != graph.nodes.end()) {
          if (!stays_reused(std::string(line.id), *reused_position(line, position_of), owners)) continue;
          fresh_dropped[i].push_back(line.id);
        }
        lines[kept++] = line;
      }
      lines.resize(kept);
    });
    for (const std::vector<std::string_view>& ids : fresh_dropped)
      for (std::string_view id : ids) graph.nodes.erase(graph.nodes.find(id));
  }

  void drop_records_not_reused() {
    const auto& positions = entries_.positions();
    // A shard of node lines whose bucket another shard names too has its
    // reused lines decoded: the writer takes one shard of lines a bucket.
    std::vector<std::uint8_t> usable(records_.node_lines.size(), 0);
    std::array<bool, kShardCount> seen{};
    for (std::size_t i = 0; i < usable.size(); ++i) {
      const std::optional<std::uint32_t> bucket = records_.node_lines[i].bucket;
      if (!bucket || *bucket >= kShardCount || seen[*bucket]) continue;
      seen[*bucket] = true;
      usable[i] = 1;
    }
    const std::size_t node_lines = records_.node_lines.size();
    const std::size_t node_shards = records_.nodes.size();
    records_.nodes.resize(node_shards + node_lines);
    const std::size_t edge_shards = records_.edges.size();
    std::vector<std::uint8_t> lines_unusable(records_.edge_lines.size(), 0);
    auto keep_reused = [&](std::size_t i) {
      PositionOf position_of(positions);
      if (i < node_lines) {
        keep_reused_node_lines(records_.node_lines[i], usable[i] != 0, position_of,
                               records_.nodes[node_shards + i]);
        return;
      }
      i -= node_lines;
      if (i < node_shards) {
        keep_reused_nodes(records_.nodes[i], position_of);
      } else if (i < node_shards + edge_shards) {
        keep_reused_records(records_.edges[i - node_shards], position_of);
      } else {
        const std::size_t shard = i - node_shards - edge_shards;
        if (!keep_reused_lines(records_.edge_lines[shard], position_of)) lines_unusable[shard] = 1;
      }
    };
    platform::parallel_for(node_lines + node_shards + edge_shards + records_.edge_lines.size(), records_.workers,
                           keep_reused);
    if (std::find(lines_unusable.begin(), lines_unusable.end(), 1) == lines_unusable.end()) return;
    // A store this writer did not write as it stands (a line out of its
    // bucket or out of order) has its kept lines read into records, which
    // join_relations merges into place.
    read_edge_lines_into_records(records_);
    platform::parallel_for(records_.edges.size() - edge_shards, records_.workers, [&](std::size_t i) {
      PositionOf position_of(positions);
      keep_reused_records(records_.edges[edge_shards + i], position_of);
    });
  }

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

// The contributions of the added and modified files, built ahead of the
// merge a batch at a time on the workers (the merge itself is in projection
// order, on the calling thread): an update parses as a build does.
class ChangedFilesAhead {
 public:
  ChangedFilesAhead(const repository::ConfinedRoot& root, const std::vector<SourceFileEntry>& files,
                    const std::vector<FileChange>& changes, const ResourcePolicy& policy)
      : root_(root), files_(files), policy_(policy) {
    for (std::size_t position = 0; position < files.size(); ++position)
      if (changes[position] == FileChange::Added || changes[position] == FileChange::Modified)
        positions_.push_back(position);
    workers_ = semantic_worker_count(
        root.path(), positions_.size(),
        [&](std::size_t i) -> std::string_view { return files[positions_[i]].path; }, policy);
  }

  // The contribution of the file at `position`: built with its batch when
  // the file is added or modified, else built now (an unchanged file of
  // which the store holds no record).
  FileContribution take(std::size_t position) {
    if (next_ == positions_.size() || positions_[next_] != position) {
      const SourceFileEntry& file = files_[position];
      return build_file_contribution(root_, file.path, file.digest, policy_);
    }
    if (next_ == batch_start_ + batch_.size()) {
      batch_start_ = next_;
      build_file_contributions(
          root_, std::min(kContributionBatchFiles, positions_.size() - batch_start_),
          [&](std::size_t i) -> const SourceFileEntry& { return files_[positions_[batch_start_ + i]]; }, batch_,
          workers_, policy_);
    }
    return std::move(batch_[next_++ - batch_start_]);
  }

 private:
  const repository::ConfinedRoot& root_;
  const std::vector<SourceFileEntry>& files_;
  const ResourcePolicy& policy_;
  std::vector<std::size_t> positions_;  // of the added and modified files
  unsigned workers_ = 1;
  std::size_t next_ = 0;  // in `positions_`: the first not taken
  // In `positions_`: where the files built in `batch_` start.
  std::size_t batch_start_ = 0;
  std::vector<FileContribution> batch_;
};

}  // namespace

IncrementalRebuild rebuild_incrementally(const repository::RepositoryContext& context,
                                         const SourceProjection& projection, const SemanticCoverage& coverage,
                                         ShardRecords&& records, std::optional<RepositoryGraph> governance) {
  const ProjectedChanges changes = classify_projected_files(coverage.per_file, projection);
  StoredShards stored(records, coverage);

  IncrementalRebuild out;
  out.graph = governance ? std::move(*governance) : project_governance(context, projection);
  const ResourcePolicy policy = default_resource_policy();
  std::vector<FileCoverageEntry> entries;
  entries.reserve(projection.files.size());

  const repository::ConfinedRoot root(context.repository().root());
  ChangedFilesAhead ahead(root, projection.files, changes.by_position, policy);
  ExtractedOwners owners;
  auto extract = [&](std::size_t position) {
    ++out.semantic_reparsed;
    FileContribution contribution = ahead.take(position);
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
      case FileChange::Unchanged:
        ++out.files_unchanged;
        // A file is unchanged by a stored entry's digest: the store always
        // has its entry.
        if (std::optional<FileCoverageEntry> kept = stored.reuse(file.path, position)) {
          ++out.semantic_reused;
          entries.push_back(std::move(*kept));
        } else {
          extract(position);
        }
        break;
      case FileChange::Added:
        ++out.files_added;
        extract(position);
        break;
      case FileChange::Modified:
        ++out.files_modified;
        extract(position);
        break;
      case FileChange::Deleted:
        break;  // never a projected path
    }
  }
  out.files_deleted = changes.deleted;

  stored.add_reused_nodes(out.graph, owners);
  add_operational_relations(out.graph, projection.files, entries);
  stored.join_relations(out.graph);
  out.semantic_coverage = summarize_semantic_coverage(std::move(entries));
  out.kept_lines = stored.take_kept_lines();
  records = ShardRecords{};
  return out;
}

}  // namespace vantorel::graph::store
