// The in-memory graph: nodes keyed by id (first insertion wins) and the list of
// relations, brought once into canonical order without duplicates.
#pragma once

#include <compare>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {

struct RepositoryGraph {
  // Ascending id order, byte by byte; the key always equals the node's id.
  std::map<std::string, GraphNode, std::less<>> nodes;
  // Insertion order until canonicalised, canonical order afterwards.
  std::vector<GraphEdge> edges;

  bool operator==(const RepositoryGraph&) const = default;
};

// Stores `node` under its id unless that id is taken; the stored node is never
// replaced. Returns the node now stored under the id.
GraphNode& add_node(RepositoryGraph& graph, GraphNode node);
// Appends `edge`; duplicates stay until canonicalisation.
void add_edge(RepositoryGraph& graph, GraphEdge edge);

// The canonical order of relations: from, to, kind, layer, derivation, source,
// location (absent first), relation role (absent first).
std::strong_ordering graph_edge_cmp(const GraphEdge& a, const GraphEdge& b);
bool graph_edge_eq(const GraphEdge& a, const GraphEdge& b);

// Sorts the relations canonically (stable) and drops each one equal to the one
// kept before it.
void canonicalize_edges(RepositoryGraph& graph);

// Relations leaving `node_id`, in list order.
std::vector<const GraphEdge*> outgoing_edges(const RepositoryGraph& graph, std::string_view node_id);
// The depends_on relations leaving the node of work item `work_item_id` (bare id).
std::vector<const GraphEdge*> work_item_dependency_edges(const RepositoryGraph& graph,
                                                         std::string_view work_item_id);
// True when `label`, less the prefix of the manifest kind ("cargo:",
// "python-project:", "npm:"), equals `package_name`; false for other kinds.
bool package_id_matches(std::optional<ManifestKind> kind, std::string_view label, std::string_view package_name);

// {"nodes": {id: node, ...}, "edges": [edge, ...]}.
json::Value to_value(const RepositoryGraph& graph);
void write(json::Writer& w, const RepositoryGraph& graph);

}  // namespace vantorel::graph
