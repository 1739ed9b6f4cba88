#include "rebuild_oracle.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "graph/projection/governance.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/store/reader.hpp"

namespace vantorel::graph::store::testing {

namespace {

bool is_file_derived(GraphLayer layer) { return layer != GraphLayer::Governance && layer != GraphLayer::Physical; }

struct CollectedFacts {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

using FactsByPath = std::unordered_map<std::string, CollectedFacts>;

void collect(FactsByPath& by_path, GraphNode&& node) {
  if (!is_file_derived(node.layer) || !node.source) return;
  const std::string path = node.source->path;
  by_path[path].nodes.push_back(std::move(node));
}

void collect(FactsByPath& by_path, GraphEdge&& edge) {
  if (!is_file_derived(edge.layer) || is_cross_file_relation(edge)) return;
  const std::string path = edge.source.path;
  by_path[path].edges.push_back(std::move(edge));
}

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
    facts.insert_or_assign(entry.relative_path, std::move(file));
  }
  return facts;
}

}  // namespace

Result<BaselineFacts, GraphDiagnostic> load_baseline_file_facts(const std::filesystem::path& root,
                                                                const Manifest& manifest) {
  FactsByPath by_path;
  for (const ShardEntry& entry : manifest.node_shards) {
    auto nodes = read_node_shard(root, entry.shard);
    if (!nodes) return fail(std::move(nodes).error());
    for (GraphNode& node : *nodes) collect(by_path, std::move(node));
  }
  for (const ShardEntry& entry : manifest.edge_shards) {
    auto edges = read_edge_shard(root, entry.shard);
    if (!edges) return fail(std::move(edges).error());
    for (GraphEdge& edge : *edges) collect(by_path, std::move(edge));
  }
  const SemanticCoverage coverage =
      manifest.semantic_coverage ? *manifest.semantic_coverage : empty_semantic_coverage();
  return assign_to_entries(std::move(by_path), coverage);
}

BaselineFacts baseline_facts_from_graph(RepositoryGraph&& stored, const SemanticCoverage& coverage) {
  FactsByPath by_path;
  for (auto& [id, node] : stored.nodes) collect(by_path, std::move(node));
  for (GraphEdge& edge : stored.edges) collect(by_path, std::move(edge));
  stored = RepositoryGraph{};
  return assign_to_entries(std::move(by_path), coverage);
}

IncrementalRebuild rebuild_graph_incrementally(const repository::RepositoryContext& context,
                                               const SourceProjection& projection,
                                               const std::vector<FileCoverageEntry>& baseline_entries,
                                               BaselineFacts&& baseline) {
  const std::map<std::string, FileChange> changes = classify_changed_files(baseline_entries, projection);
  IncrementalRebuild out;
  out.graph = project_governance(context, projection);
  const ResourcePolicy policy = default_resource_policy();
  std::vector<FileCoverageEntry> entries;
  auto add_facts = [&](std::vector<GraphNode>& nodes, std::vector<GraphEdge>& edges) {
    for (GraphNode& node : nodes) add_node(out.graph, std::move(node));
    for (GraphEdge& edge : edges) add_edge(out.graph, std::move(edge));
  };
  for (const SourceFileEntry& file : projection.files) {
    const FileChange change = changes.at(file.path);
    out.files_unchanged += change == FileChange::Unchanged;
    out.files_added += change == FileChange::Added;
    out.files_modified += change == FileChange::Modified;
    if (change == FileChange::Unchanged) {
      if (auto stored = baseline.find(file.path); stored != baseline.end()) {
        ++out.semantic_reused;
        entries.push_back(stored->second.entry);
        add_facts(stored->second.nodes, stored->second.edges);
        continue;
      }
      auto first = std::find_if(baseline_entries.begin(), baseline_entries.end(),
                                [&](const FileCoverageEntry& e) { return e.relative_path == file.path; });
      if (first != baseline_entries.end()) {
        ++out.semantic_reused;
        entries.push_back(*first);
        continue;
      }
    }
    ++out.semantic_reparsed;
    FileContribution contribution =
        build_file_contribution(context.repository(), file.path, file.digest, policy);
    add_facts(contribution.nodes, contribution.edges);
    entries.push_back(std::move(contribution.entry));
  }
  for (const auto& [path, change] : changes) out.files_deleted += change == FileChange::Deleted;
  add_operational_relations(out.graph, projection.files, entries);
  canonicalize_edges(out.graph);
  out.semantic_coverage = summarize_semantic_coverage(std::move(entries));
  return out;
}

ShardRecords shard_records_of(const RepositoryGraph& stored, unsigned workers) {
  ShardRecords records;
  std::vector<GraphNode>& nodes = records.nodes.emplace_back();
  for (const auto& [id, node] : stored.nodes) nodes.push_back(node);
  records.edges.push_back(stored.edges);
  records.workers = workers;
  return records;
}

void join_kept_edge_lines(IncrementalRebuild& rebuilt, unsigned workers) {
  ShardRecords records;
  records.edges.push_back(std::move(rebuilt.graph.edges));
  records.edge_lines = std::move(rebuilt.kept_edge_lines);
  records.workers = workers;
  rebuilt.graph.edges = load_shard_records(std::move(records)).edges;
  rebuilt.kept_edge_lines.clear();
}

}  // namespace vantorel::graph::store::testing
