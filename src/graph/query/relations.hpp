// Who depends on a node, what it depends on (directly or by a breadth-first
// walk), and the governance relations that touch it. These follow fixed edge
// kinds: the bounds' layer and relation-kind allow-lists do not filter them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/engine.hpp"

namespace vantorel::graph::query {

// The ten governance kinds (supported_by ... allows); nothing else.
bool is_governance_kind(GraphEdgeKind kind);

// One dependent of a node: the stored edge it comes from, the dependent's id
// and whether the edge was read inverted (a `depends_on` ending at the node)
// or is the stored `reverse_dependency` leaving it.
struct DependentEdge {
  const GraphEdge* edge = nullptr;
  std::string_view dependent;
  RelationProvenance provenance = RelationProvenance::Persisted;

  // The relation dependent -> node, as the answers show it.
  RelationFact relation(std::string_view node_id) const;
};

// Every dependent once, in byte order of its id; a stored
// `reverse_dependency` wins over the inverse of a `depends_on`. No bound.
std::vector<DependentEdge> collect_dependents(const QueryEngine& engine, std::string_view node_id);

struct DependencyWalk {
  std::vector<std::uint32_t> positions;  // edges walked, in walk order
  std::vector<std::string_view> reached;  // each reached id once, the start excluded
  bool cut = false;
};

// Breadth first along outgoing edges of `kind`, at most `max_edges` edges and
// `max_nodes` reached ids, expanding nodes above `max_depth` only. An edge
// back to a visited node is recorded and counted but adds no node.
DependencyWalk transitive_dependencies(const QueryEngine& engine, std::string_view node_id, GraphEdgeKind kind,
                                       const QueryBounds& bounds);

// "graph.dependents", paged; the cursor binds the node id alone.
QueryEnvelope<DependentsResult> dependents(const QueryEngine& engine, std::string_view node_id,
                                           const QueryBounds& bounds);
// "graph.dependencies", direct or transitive, paged; every page carries the
// same `nodes`.
QueryEnvelope<DependenciesResult> dependencies(const QueryEngine& engine, std::string_view node_id, bool transitive,
                                               const QueryBounds& bounds);
// "graph.governance": cut at `max_edges` with a warning, never paged.
QueryEnvelope<GovernanceResult> governance(const QueryEngine& engine, std::string_view node_id,
                                           const QueryBounds& bounds);

}  // namespace vantorel::graph::query
