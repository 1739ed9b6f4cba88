#include "graph/store/incremental.hpp"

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
  for (GraphEdge& edge : stored.edges) collector.add(std::move(edge));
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
  for (const auto& [path, file] : baseline) stored_edges += file.edges.size();
  out.graph.edges.reserve(out.graph.edges.size() + stored_edges + stored_edges / 8);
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
          for (GraphEdge& edge : stored.edges) add_edge(out.graph, std::move(edge));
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
  out.semantic_coverage = summarize_semantic_coverage(std::move(entries));
  return out;
}

}  // namespace vantorel::graph::store
