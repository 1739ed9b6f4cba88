/*
 * Holds the operations on a RepositoryGraph: filling it, ordering its relations, querying them and
 * turning the whole into JSON. Nodes go into a map keyed by id, while relations are only appended,
 * so repeats pile up until canonicalize_edges sorts them with graph_edge_cmp and removes
 * neighbours that graph_edge_eq finds equal. The queries scan the relation list linearly and
 * return pointers into it, which a later add_edge or canonicalize_edges can invalidate.
 */
#include "graph/model/repository_graph.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

namespace vantorel::graph {

GraphNode& add_node(RepositoryGraph& graph, GraphNode node) {
  auto it = graph.nodes.find(node.id);
  if (it != graph.nodes.end()) return it->second;
  std::string key = node.id;
  // The key is copied out beforehand because the node, id included, is moved in the same call. The
  // hint is end() here, so it only saves the second search when the new id sorts last.
  return graph.nodes.emplace_hint(it, std::move(key), std::move(node))->second;
}

void add_edge(RepositoryGraph& graph, GraphEdge edge) { graph.edges.push_back(std::move(edge)); }

namespace {

std::strong_ordering compare_text(const std::string& a, const std::string& b) {
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_ref(const types::RecordRef& a, const types::RecordRef& b) {
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (auto c = compare_text(a.id, b.id); c != 0) return c;
  return compare_text(a.path, b.path);
}

template <class T, class Cmp>
std::strong_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b, Cmp cmp) {
  // With a value missing on either side, false < true puts the absent one first and two absent
  // ones tie, so cmp only ever sees two present values.
  if (!a || !b) return a.has_value() <=> b.has_value();
  return cmp(*a, *b);
}

}  // namespace

std::strong_ordering graph_edge_cmp(const GraphEdge& a, const GraphEdge& b) {
  if (auto c = compare_text(a.from, b.from); c != 0) return c;
  if (auto c = compare_text(a.to, b.to); c != 0) return c;
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  if (auto c = a.layer <=> b.layer; c != 0) return c;
  if (auto c = a.derivation <=> b.derivation; c != 0) return c;
  if (auto c = compare_ref(a.source, b.source); c != 0) return c;
  if (auto c = compare_optional(a.location, b.location,
                                [](const GraphSourceLocation& x, const GraphSourceLocation& y) { return x <=> y; });
      c != 0)
    return c;
  return compare_optional(a.relation_role, b.relation_role, [](const RelationRole& x, const RelationRole& y) {
    return compare_text(x.as_str(), y.as_str());
  });
}

bool graph_edge_eq(const GraphEdge& a, const GraphEdge& b) { return a == b; }

void canonicalize_edges(RepositoryGraph& graph) {
  std::vector<GraphEdge>& edges = graph.edges;
  // Sorting positions and then moving each relation once into its place
  // costs far less than a merge sort moving whole relations (and holding a
  // buffer of half of them) at every level.
  std::vector<std::size_t> order(edges.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The comparator reads the relations through their positions, so none may move until the sort is
  // done.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return graph_edge_cmp(edges[a], edges[b]) < 0; });
  // The relation at position i is the one now at order[i]: follow each cycle
  // of the permutation once.
  std::vector<bool> placed(edges.size(), false);
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    // Held aside because its slot is the first overwritten. With order {2, 0, 1} and relations a,
    // b, c: slot 0 takes c, slot 2 takes b, then slot 1 takes a, giving c, a, b.
    GraphEdge first = std::move(edges[start]);
    std::size_t at = start;
    while (order[at] != start) {
      edges[at] = std::move(edges[order[at]]);
      placed[at] = true;
      at = order[at];
    }
    edges[at] = std::move(first);
    placed[at] = true;
  }
  // Only neighbours are compared, so a field that equality sees but graph_edge_cmp ignores could
  // leave duplicates apart and both kept.
  edges.erase(std::unique(edges.begin(), edges.end(), graph_edge_eq), edges.end());
}

std::vector<const GraphEdge*> outgoing_edges(const RepositoryGraph& graph, std::string_view node_id) {
  std::vector<const GraphEdge*> out;
  for (const GraphEdge& e : graph.edges)
    if (e.from == node_id) out.push_back(&e);
  return out;
}

std::vector<const GraphEdge*> work_item_dependency_edges(const RepositoryGraph& graph,
                                                         std::string_view work_item_id) {
  // Takes the bare id: "42" looks for relations from "work:42".
  std::string node_id = "work:";
  node_id += work_item_id;
  std::vector<const GraphEdge*> out;
  for (const GraphEdge& e : graph.edges)
    if (e.kind == GraphEdgeKind::DependsOn && e.from == node_id) out.push_back(&e);
  return out;
}

bool package_id_matches(std::optional<ManifestKind> kind, std::string_view label, std::string_view package_name) {
  if (!kind) return false;
  std::string_view prefix;
  switch (*kind) {
    case ManifestKind::CargoPackage: prefix = "cargo:"; break;
    case ManifestKind::PythonProject: prefix = "python-project:"; break;
    case ManifestKind::NodePackage: prefix = "npm:"; break;
    default: return false;
  }
  // A label shorter than the prefix yields the whole label and fails here, so the substr below
  // never starts past the end.
  if (label.substr(0, prefix.size()) != prefix) return false;
  return label.substr(prefix.size()) == package_name;
}

json::Value to_value(const RepositoryGraph& graph) {
  json::Object nodes;
  nodes.reserve(graph.nodes.size());
  for (const auto& [id, node] : graph.nodes) nodes.append_unique(id, to_value(node));
  json::Array edges;
  edges.reserve(graph.edges.size());
  for (const GraphEdge& e : graph.edges) edges.push_back(to_value(e));
  json::Object o;
  o.append_unique("nodes", json::Value(std::move(nodes)));
  o.append_unique("edges", json::Value(std::move(edges)));
  return json::Value(std::move(o));
}

// Streams the same shape as to_value without building the value first; a change to keys or order
// must be made in both.
void write(json::Writer& w, const RepositoryGraph& graph) {
  w.begin_object();
  w.key("nodes");
  w.begin_object();
  for (const auto& [id, node] : graph.nodes) {
    w.key(id);
    write(w, node);
  }
  w.end_object();
  w.key("edges");
  w.begin_array();
  for (const GraphEdge& e : graph.edges) write(w, e);
  w.end_array();
  w.end_object();
}

}  // namespace vantorel::graph
