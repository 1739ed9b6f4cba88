#include "graph/store/incremental.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "graph/governance.hpp"
#include "graph/semantic/adapter.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/store/reader.hpp"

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

void add_contribution(RepositoryGraph& graph, FileContribution&& contribution,
                      std::vector<FileCoverageEntry>& entries) {
  for (GraphNode& node : contribution.nodes) add_node(graph, std::move(node));
  for (GraphEdge& edge : contribution.edges) add_edge(graph, std::move(edge));
  entries.push_back(std::move(contribution.entry));
}

// The relations of unchanged files, kept apart from the fresh ones: they
// already stand in canonical order (by their stored positions), so only the
// fresh relations need sorting.
struct ReusedRelations {
  std::vector<GraphEdge> edges;
  std::vector<std::size_t> ranks;
  bool ranked = true;  // every relation has its stored position

  void take(BaselineFile& file) {
    if (file.edge_ranks.size() != file.edges.size()) ranked = false;
    for (GraphEdge& edge : file.edges) edges.push_back(std::move(edge));
    if (ranked) ranks.insert(ranks.end(), file.edge_ranks.begin(), file.edge_ranks.end());
  }
};

// `edges` (canonical) merged with the reused relations into canonical order
// without duplicates: exactly what canonicalize_edges gives for the union, as
// that order is total and only identical relations compare equal. Reused
// relations without positions, or whose positions do not give canonical
// order, are sorted with the rest instead.
void merge_reused_relations(std::vector<GraphEdge>& edges, ReusedRelations&& reused, std::size_t rank_limit) {
  if (reused.edges.empty()) return;
  auto sort_all = [&](std::vector<GraphEdge>& merged, std::vector<GraphEdge>::iterator fresh,
                      const std::size_t* order, const std::size_t* order_end) {
    merged.insert(merged.end(), std::make_move_iterator(fresh), std::make_move_iterator(edges.end()));
    for (; order != order_end; ++order) merged.push_back(std::move(reused.edges[*order]));
    RepositoryGraph whole;
    whole.edges = std::move(merged);
    canonicalize_edges(whole);
    edges = std::move(whole.edges);
  };

  std::vector<GraphEdge> merged;
  merged.reserve(edges.size() + reused.edges.size());
  std::vector<std::size_t> order;
  order.reserve(reused.edges.size());
  if (!reused.ranked) {
    for (std::size_t i = 0; i < reused.edges.size(); ++i) order.push_back(i);
    sort_all(merged, edges.begin(), order.data(), order.data() + order.size());
    return;
  }
  // Positions are distinct and below the stored count: placed, not sorted.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> at_rank(rank_limit, kNone);
  for (std::size_t i = 0; i < reused.ranks.size(); ++i) at_rank[reused.ranks[i]] = i;
  for (std::size_t index : at_rank)
    if (index != kNone) order.push_back(index);

  auto push = [&](GraphEdge&& edge) {
    if (merged.empty() || !(merged.back() == edge)) merged.push_back(std::move(edge));
  };
  auto fresh = edges.begin();
  const GraphEdge* previous_reused = nullptr;
  for (std::size_t k = 0; k < order.size(); ++k) {
    GraphEdge& next = reused.edges[order[k]];
    if (previous_reused != nullptr && graph_edge_cmp(*previous_reused, next) > 0) {
      sort_all(merged, fresh, order.data() + k, order.data() + order.size());
      return;
    }
    while (fresh != edges.end() && graph_edge_cmp(*fresh, next) <= 0) push(std::move(*fresh++));
    push(std::move(next));
    previous_reused = &merged.back();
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

bool is_cross_file_relation(const GraphEdge& edge) {
  if (!edge.relation_role) return false;
  const std::string& role = edge.relation_role->as_str();
  if (role == "workspace_member" || role == "generated_by") return true;
  // The adapters emit these two roles too, towards their own fact nodes; only
  // the cross-file rules point them at a file node.
  if (role == "entry_point_for" || role == "tests") return starts_with(edge.to, "file:");
  return false;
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

IncrementalRebuild rebuild_graph_incrementally(const repository::RepositoryContext& context,
                                               const SourceProjection& projection,
                                               const std::vector<FileCoverageEntry>& baseline_entries,
                                               BaselineFacts&& baseline) {
  const std::map<std::string, FileChange> changes = classify_changed_files(baseline_entries, projection);

  IncrementalRebuild out;
  out.graph = project_governance(context, projection);
  // The stored relations come back nearly all: room for them at once rather
  // than a vector regrown (and every relation moved) a dozen times.
  std::size_t stored_edges = 0;
  std::size_t rank_limit = 0;
  for (const auto& [path, file] : baseline) {
    stored_edges += file.edges.size();
    for (std::size_t rank : file.edge_ranks) rank_limit = std::max(rank_limit, rank + 1);
  }
  ReusedRelations reused;
  reused.edges.reserve(stored_edges);
  reused.ranks.reserve(stored_edges);
  const ResourcePolicy policy = default_resource_policy();
  std::vector<FileCoverageEntry> entries;
  entries.reserve(projection.files.size());

  // First baseline entry of each path, for an unchanged path whose facts
  // record is missing.
  std::unordered_map<std::string_view, const FileCoverageEntry*> first_entry;
  for (const FileCoverageEntry& entry : baseline_entries) first_entry.try_emplace(entry.relative_path, &entry);

  const repository::RepositoryHandle& handle = context.repository();
  auto extract = [&](const SourceFileEntry& file) {
    add_contribution(out.graph, build_file_contribution(handle, file.path, file.digest, policy), entries);
  };

  for (const SourceFileEntry& file : projection.files) {
    const FileChange change = changes.at(file.path);
    switch (change) {
      case FileChange::Unchanged: {
        ++out.files_unchanged;
        if (auto it = baseline.find(file.path); it != baseline.end()) {
          ++out.semantic_reused;
          BaselineFile& stored = it->second;
          for (GraphNode& node : stored.nodes) add_node(out.graph, std::move(node));
          reused.take(stored);
          entries.push_back(std::move(stored.entry));
          baseline.erase(it);
        } else if (auto entry = first_entry.find(file.path); entry != first_entry.end()) {
          ++out.semantic_reused;
          entries.push_back(*entry->second);
        } else {
          ++out.semantic_reparsed;
          extract(file);
        }
        break;
      }
      case FileChange::Added:
        ++out.files_added;
        ++out.semantic_reparsed;
        extract(file);
        break;
      case FileChange::Modified:
        ++out.files_modified;
        ++out.semantic_reparsed;
        extract(file);
        break;
      case FileChange::Deleted:
        break;  // never a projected path
    }
  }
  for (const auto& [path, change] : changes)
    if (change == FileChange::Deleted) ++out.files_deleted;

  add_operational_relations(out.graph, projection.files, entries);
  canonicalize_edges(out.graph);
  merge_reused_relations(out.graph.edges, std::move(reused), rank_limit);
  out.semantic_coverage = summarize_semantic_coverage(std::move(entries));
  return out;
}

}  // namespace vantorel::graph::store
