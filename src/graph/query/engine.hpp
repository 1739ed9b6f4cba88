// The query engine: one opened durable graph with its lookup index, the
// relation helpers every operation shares, the envelope builders and the
// "graph.neighbors" operation.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "graph/query/bounds.hpp"
#include "graph/query/cursor.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/open.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/store/loaded_graph.hpp"

namespace vantorel::graph::query {

// Ascending positions in the graph's edge list: either one contiguous run or
// a stored list. A read-only view into the index.
class PositionList {
 public:
  PositionList() = default;
  static PositionList run(std::uint32_t first, std::uint32_t count) { return PositionList(nullptr, first, count); }
  static PositionList stored(std::span<const std::uint32_t> list) {
    return PositionList(list.data(), 0, list.size());
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint32_t operator[](std::size_t i) const {
    return list_ != nullptr ? list_[i] : static_cast<std::uint32_t>(first_ + i);
  }
  std::vector<std::uint32_t> to_vector() const;

 private:
  PositionList(const std::uint32_t* list, std::uint32_t first, std::size_t size)
      : list_(list), first_(first), size_(size) {}
  const std::uint32_t* list_ = nullptr;
  std::uint32_t first_ = 0;
  std::size_t size_ = 0;
};

// Lookup lists of one graph, built once and never changed. Every id that names
// a node or an edge endpoint has one dense number (the graph's own), in byte
// order of the ids, so id order is number order. Outgoing positions are a contiguous run of the
// canonical edge list (it sorts by `from` first); incoming positions come from
// one counting sort; both ascending. The graph must outlive the index.
class GraphIndex {
 public:
  using DenseId = std::uint32_t;
  static constexpr DenseId kNoId = UINT32_MAX;

  explicit GraphIndex(const store::LoadedGraph& graph);

  // Edges whose `from` is the id (index_lookup) and whose `to` is the id
  // (index_lookup_second); empty for an unknown id.
  PositionList outgoing(std::string_view id) const;
  PositionList incoming(std::string_view id) const;
  // Ids of the nodes whose source has exactly this path (index_lookup_third),
  // and of the nodes of one kind (index_lookup_by_kind); ascending.
  std::span<const DenseId> by_source_path(std::string_view path) const;
  std::span<const DenseId> by_kind(GraphNodeKind kind) const;

  DenseId dense_id(std::string_view id) const;
  std::string_view id_text(DenseId id) const { return graph_.id_text(id); }
  // The node of a dense id (decoded on first use); null for an endpoint
  // that has no node.
  const GraphNode* node_of(DenseId id) const {
    const std::uint32_t node = graph_.node_of_id(id);
    return node == store::LoadedGraph::kNoNode ? nullptr : &graph_.node(node);
  }
  std::size_t id_count() const { return graph_.id_count(); }

 private:
  // Open addressing over the graph's ids: no allocation per id, one probe
  // run per lookup.
  void build_lookup();

  const store::LoadedGraph& graph_;
  std::vector<DenseId> slots_;  // kNoId marks an empty slot; size a power of two
  std::size_t slot_mask_ = 0;
  std::vector<std::uint32_t> out_start_;  // per id, plus one end
  std::vector<std::uint32_t> in_start_;   // per id, plus one end
  std::vector<std::uint32_t> in_positions_;
  // One list per node kind, in the kinds' declaration order.
  std::array<std::vector<DenseId>, std::size(json::EnumNames<GraphNodeKind>::names)> by_kind_;
  // Only the selector lookups need the source paths: the ids of a path are
  // found on first use, ascending.
  mutable std::map<std::string, std::vector<DenseId>, std::less<>> by_path_;
};

// The edges of one page cut from a capped relation list.
struct RelationPage {
  std::vector<const GraphEdge*> page;
  std::vector<std::string> warnings;
  std::optional<std::string> next_cursor;
  bool more = false;
};

// The window of one page over a list of `len` items.
struct PageWindow {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool more = false;
  std::optional<std::string> next_cursor;
};

// Reads the graph from one thread at a time (see store::LoadedGraph).
class QueryEngine {
 public:
  // Borrows `graph` for the engine's life.
  QueryEngine(const store::LoadedGraph& graph, QueryGraphMetadata metadata);
  // The same over a graph in memory, borrowed as well.
  QueryEngine(const RepositoryGraph& graph, QueryGraphMetadata metadata);

  const store::LoadedGraph& graph() const { return graph_; }
  const GraphIndex& index() const { return index_; }
  const std::string& graph_fingerprint() const { return metadata_.graph_fingerprint; }
  const store::EffectiveGraphStatus& status() const { return metadata_.status; }
  std::uint32_t graph_schema_version() const { return metadata_.graph_schema_version; }

  // The stored node of exactly this id, or null.
  const GraphNode* find_node(std::string_view id) const;
  std::optional<FactRef> node(std::string_view id) const;

  // Outgoing then incoming positions, ascending, each once (a self-loop once).
  std::vector<std::uint32_t> incident_edges(std::string_view id) const;
  const GraphEdge& edge_at(std::uint32_t position) const { return graph_.edge(position); }

  QueryEnvelope<NeighborsResult> neighbors(std::string_view node_id, Direction direction,
                                           const QueryBounds& bounds) const;

 private:
  // Only with a graph in memory: the view of it that `graph_` names.
  std::unique_ptr<store::LoadedGraph> viewed_;
  const store::LoadedGraph& graph_;
  QueryGraphMetadata metadata_;
  GraphIndex index_;
};

// ---- Relation helpers --------------------------------------------------------

// The layer is tested first, then the kind.
bool edge_allowed(const QueryBounds& bounds, const GraphEdge& edge);
// The relation's `to` when its `from` is the node id, else its `from`.
std::string_view other_endpoint(const GraphEdge& edge, std::string_view node_id);
std::string_view other_endpoint(const RelationFact& relation, std::string_view node_id);
// The other endpoints in list order, each kept at its first occurrence.
std::vector<std::string_view> distinct_other_endpoints(std::span<const GraphEdge* const> edges,
                                                       std::string_view node_id);
// The facts of the ids that name nodes, in order; the others are skipped.
std::vector<FactRef> resolve_node_facts(const QueryEngine& engine, std::span<const std::string_view> ids);

// The paging rule: the cursor (when given) decoded against this engine, the
// operation and the request digest; a page size of 0 acts as 1; the end never
// overflows; a next cursor exactly when items remain.
Result<PageWindow, CursorError> page_window(const QueryEngine& engine, std::string_view operation,
                                            std::string_view request_digest_hex, const QueryBounds& bounds,
                                            std::uint64_t len);

// Caps `relations` at `max_edges` (with the warning), then cuts the page.
// `request_tuple_json` is the request tuple as compact JSON.
Result<RelationPage, CursorError> page_relations(const QueryEngine& engine, std::string_view operation,
                                                 std::string_view request_tuple_json,
                                                 std::vector<const GraphEdge*> relations, const QueryBounds& bounds);

// The request tuples of the four paged operations, as compact JSON. Only
// these values bind a cursor; the other bounds may change between pages.
// [node id, direction name, layers, relation kinds]
std::string neighbors_request_tuple(std::string_view node_id, Direction direction, const QueryBounds& bounds);
// [node id, "dependents"]
std::string dependents_request_tuple(std::string_view node_id);
// [node id, transitive, relation kinds, max depth]
std::string dependencies_request_tuple(std::string_view node_id, bool transitive, const QueryBounds& bounds);
// [search text as trimmed by the operation, layers]
std::string search_request_tuple(std::string_view trimmed_text, const QueryBounds& bounds);

// ---- Envelopes ---------------------------------------------------------------

// The status warnings, in this order, after the operation's own.
void append_status_warnings(const store::EffectiveGraphStatus& status, std::vector<std::string>& warnings);

template <class R>
QueryEnvelope<R> build_envelope(const QueryEngine& engine, std::optional<R> result, std::vector<std::string> warnings,
                                bool truncated, std::uint64_t returned_nodes, std::uint64_t returned_edges,
                                std::optional<std::string> next_cursor) {
  QueryEnvelope<R> e;
  e.query_contract_version = kQueryContractVersion;
  e.graph_schema_version = engine.graph_schema_version();
  e.graph_fingerprint = engine.graph_fingerprint();
  e.status = engine.status();
  e.warnings = std::move(warnings);
  append_status_warnings(e.status, e.warnings);
  e.truncated = truncated;
  e.returned_nodes = returned_nodes;
  e.returned_edges = returned_edges;
  e.next_cursor = std::move(next_cursor);
  e.result = std::move(result);
  return e;
}

template <class R>
QueryEnvelope<R> node_not_found_envelope(const QueryEngine& engine, std::string warning) {
  std::vector<std::string> warnings;
  warnings.push_back(std::move(warning));
  return build_envelope<R>(engine, std::nullopt, std::move(warnings), false, 0, 0, std::nullopt);
}

template <class R>
QueryEnvelope<R> invalid_cursor_envelope(const QueryEngine& engine, CursorError rejection) {
  return node_not_found_envelope<R>(engine, "invalid cursor: " + std::string(cursor_error_text(rejection)));
}

// The warning for a node id that no node bears. The id is the request's and
// may be megabytes long: the warning keeps what a finding's message keeps.
std::string node_not_found_warning(std::string_view id);
// A text of the request that an answer repeats (the search text), cut as a
// finding's path or field is (types::kMaxMemberBytes).
std::string echoed_request_text(std::string_view text);

}  // namespace vantorel::graph::query
