/*
 * Rebuilds a graph file by file from stored facts and fresh extraction, and converts between
 * graphs and the records the verification pass keeps. Stored nodes and relations go through the
 * collect overloads, which group them by source path, and assign_to_entries hands each group to
 * its coverage entry. The rebuild empties that map while it walks the projection, and adds
 * cross-file relations once the files are in. The last functions give a graph the shape of shard
 * records, or turn kept lines back into records, so that whole graphs can be compared.
 */
#include "rebuild_oracle.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include "graph/projection/governance.hpp"
#include "graph/semantic/catalog.hpp"
#include "graph/semantic/operational_relations.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_text.hpp"

namespace vantorel::graph::store::testing {

namespace {

// Governance and physical facts are left out because the rebuild makes them afresh through
// project_governance.
bool is_file_derived(GraphLayer layer) { return layer != GraphLayer::Governance && layer != GraphLayer::Physical; }

struct CollectedFacts {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

using FactsByPath = std::unordered_map<std::string, CollectedFacts>;

void collect(FactsByPath& by_path, GraphNode&& node) {
  if (!is_file_derived(node.layer) || !node.source) return;
  // Copied before the move, since the path lives inside the node that is moved away on the next
  // line.
  const std::string path = node.source->path;
  by_path[path].nodes.push_back(std::move(node));
}

void collect(FactsByPath& by_path, GraphEdge&& edge) {
  // A cross-file relation cannot be carried over with one file, as a change in another file may
  // alter it; add_operational_relations makes these again after the files are in.
  if (!is_file_derived(edge.layer) || is_cross_file_relation(edge)) return;
  const std::string path = edge.source.path;
  by_path[path].edges.push_back(std::move(edge));
}

// Goes by the coverage entries, not by the groups: an entry without facts still gets a record, and
// groups whose path no entry names are dropped with the map.
BaselineFacts assign_to_entries(FactsByPath&& by_path, const SemanticCoverage& coverage) {
  BaselineFacts facts;
  for (const FileCoverageEntry& entry : coverage.per_file) {
    BaselineFile file;
    file.entry = entry;
    if (auto it = by_path.find(entry.relative_path); it != by_path.end()) {
      file.nodes = std::move(it->second.nodes);
      file.edges = std::move(it->second.edges);
      // Removes the group whose vectors were just moved out, so a second entry for the same path
      // finds nothing to take.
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
    // The first failing shard ends the load, and the facts collected so far are dropped.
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
  // The loops leave moved-from nodes and relations behind; resetting the graph keeps the caller
  // from reading such husks.
  stored = RepositoryGraph{};
  return assign_to_entries(std::move(by_path), coverage);
}

IncrementalRebuild rebuild_graph_incrementally(const repository::RepositoryContext& context,
                                               const SourceProjection& projection,
                                               const std::vector<FileCoverageEntry>& baseline_entries,
                                               BaselineFacts&& baseline) {
  // Covers the projected files as well as baseline files that are gone, which is why deletions can
  // be counted from it at the end. The lookup by at() below throws if a projected path has no
  // class.
  const std::map<std::string, FileChange> changes = classify_changed_files(baseline_entries, projection);
  IncrementalRebuild out;
  out.graph = project_governance(context, projection);
  const ResourcePolicy policy = default_resource_policy();
  std::vector<FileCoverageEntry> entries;
  // Moves the facts out of its arguments, so a given set of vectors can be added once.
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
      // An unchanged file has three ways: a facts record gives entry and facts, a baseline entry
      // alone gives just the entry, and with neither the code falls through and extracts the file
      // like a changed one.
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
  // Needs the nodes and entries of all files, so it follows the loop; it adds relations, so it
  // precedes the canonical ordering. The entries are moved away after it.
  add_operational_relations(out.graph, projection.files, entries);
  canonicalize_edges(out.graph);
  out.semantic_coverage = summarize_semantic_coverage(std::move(entries));
  return out;
}

// Copies the records, so the stored graph stays whole for the caller.
ShardRecords shard_records_of(const RepositoryGraph& stored, unsigned workers) {
  ShardRecords records;
  std::vector<GraphNode>& nodes = records.nodes.emplace_back();
  for (const auto& [id, node] : stored.nodes) nodes.push_back(node);
  records.edges.push_back(stored.edges);
  records.workers = workers;
  return records;
}

ShardRecords node_lines_of(const std::vector<std::vector<GraphNode>>& shards) {
  // The buckets hold pointers into the caller's shards, so sorting moves no nodes.
  std::array<std::vector<const GraphNode*>, kShardCount> buckets;
  for (const std::vector<GraphNode>& shard : shards)
    for (const GraphNode& node : shard) buckets[shard_index(node.id)].push_back(&node);
  ShardRecords records;
  for (std::uint32_t bucket = 0; bucket < kShardCount; ++bucket) {
    std::vector<const GraphNode*>& nodes = buckets[bucket];
    // An empty bucket adds no shard, so a shard's place in node_lines is not its bucket number;
    // the bucket field carries that.
    if (nodes.empty()) continue;
    std::sort(nodes.begin(), nodes.end(), [](const GraphNode* a, const GraphNode* b) { return a->id < b->id; });
    std::string text;
    for (const GraphNode* node : nodes) append_node_line(text, *node);
    // The line views point into this buffer. It must be filled before they are made, and is shared
    // with the shard so that it outlives this function.
    auto buffer = std::make_shared<platform::ReadBuffer>();
    buffer->assign(text);
    // A deque, because adding at its end leaves earlier elements where they are; views into a
    // vector's nodes would dangle once it grew.
    auto aside = std::make_shared<std::deque<GraphNode>>();
    NodeShardLines& kept = records.node_lines.emplace_back();
    kept.bucket = bucket;
    for_each_shard_line(buffer->view(), [&](std::string_view line) {
      if (auto view = view_canonical_node_line(line)) {
        kept.lines.push_back(*view);
      } else {
        // A line that cannot be viewed in place is decoded into a node kept aside and viewed
        // there, while its text still points into the buffer.
        NodeLineView aside_view = view_of(aside->emplace_back(*read_graph_node(line)));
        aside_view.line = line;
        kept.lines.push_back(aside_view);
      }
      return true;
    });
    kept.text = std::move(buffer);
    kept.aside = std::move(aside);
  }
  return records;
}

// A kept node replaces one of the same id in the graph. Relations are not placed one by one: the
// graph's own and the kept lines go through load_shard_records together, which returns the merged
// list.
void join_kept_lines(IncrementalRebuild& rebuilt, unsigned workers) {
  for (const NodeShardLines& shard : rebuilt.kept_lines.nodes)
    for (const NodeLineView& line : shard.lines) {
      GraphNode node;
      read_stored_node_line(line.line, node);
      rebuilt.graph.nodes.insert_or_assign(node.id, std::move(node));
    }
  ShardRecords records;
  records.edges.push_back(std::move(rebuilt.graph.edges));
  records.edge_lines = std::move(rebuilt.kept_lines.edges);
  records.workers = workers;
  rebuilt.graph.edges = load_shard_records(std::move(records)).edges;
  // Cleared after the merge, so a second call does not bring the same lines in again.
  rebuilt.kept_lines = KeptShardLines{};
}

}  // namespace vantorel::graph::store::testing
