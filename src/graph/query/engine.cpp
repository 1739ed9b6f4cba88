/*
 * Answers questions about a loaded graph from an index built once when the engine is constructed.
 * The index maps id text to a dense number and that number to the positions of its relations, so a
 * query touches only the edges of the node it names. A neighbours query finds the node, merges its
 * edge positions under the request's filters, cuts the list to a page, turns the page into facts
 * and wraps them in an envelope. Paging, request tuples and warnings are free functions that do
 * not depend on one operation. A cursor is tied to the digest of its request tuple, so what goes
 * into a tuple decides which requests may share one.
 */
#include "graph/query/engine.hpp"

#include <algorithm>
#include <unordered_set>

#include "json/writer.hpp"
#include "platform/parallel.hpp"
#include "types/finding_bounds.hpp"

namespace vantorel::graph::query {

// Reads through the index operator because a list may be a plain run of positions or a view of
// stored ones.
std::vector<std::uint32_t> PositionList::to_vector() const {
  std::vector<std::uint32_t> out(size_);
  for (std::size_t i = 0; i < size_; ++i) out[i] = (*this)[i];
  return out;
}

// ---- Index -------------------------------------------------------------------

GraphIndex::GraphIndex(const store::LoadedGraph& graph) : graph_(graph) {
  // The graph numbers its ids and both ends of every relation already.
  const std::size_t n = graph.id_count();
  const std::size_t edge_count = graph.edge_count();
  build_lookup();

  // An id without a node, such as one named only by a relation, is left out of the kind lists.
  // Walking ids upwards keeps each list ascending.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t node = graph.node_of_id(static_cast<DenseId>(i));
    if (node != store::LoadedGraph::kNoNode)
      by_kind_[static_cast<std::size_t>(graph.node_kind(node))].push_back(static_cast<DenseId>(i));
  }

  // One entry more than there are ids, so that start[i + 1] closes the range of the last id too.
  // Each edge is counted one place to the right of its id, which lets the running sum below turn
  // counts into starts.
  out_start_.assign(n + 1, 0);
  in_start_.assign(n + 1, 0);
  for (std::size_t p = 0; p < edge_count; ++p) {
    ++out_start_[graph.edge_from_id(p) + 1];
    ++in_start_[graph.edge_to_id(p) + 1];
  }
  // With three ids having 2, 0 and 1 outgoing edges, the counts 0,2,0,1 become 0,2,2,3: the first
  // id owns positions 0 and 1, the second none, the third position 2.
  for (std::size_t i = 0; i < n; ++i) {
    out_start_[i + 1] += out_start_[i];
    in_start_[i + 1] += in_start_[i];
  }
  in_positions_.resize(edge_count);
  // A copy of the starts serves as write cursors, since in_start_ itself must stay intact for
  // lookups. Going through the edges in order leaves each id's incoming positions ascending, which
  // merge_positions depends on.
  std::vector<std::uint32_t> fill(in_start_.begin(), in_start_.end() - 1);
  for (std::size_t p = 0; p < edge_count; ++p)
    in_positions_[fill[graph.edge_to_id(p)]++] = static_cast<std::uint32_t>(p);
}

void GraphIndex::build_lookup() {
  const std::size_t n = graph_.id_count();
  // The size is a power of two so that the mask can replace a division, and at least twice the id
  // count so that empty slots remain to end a probe. For 20 ids it grows from 16 through 32 to 64.
  std::size_t size = 16;
  while (size < n * 2) size *= 2;
  slots_.assign(size, kNoId);
  slot_mask_ = size - 1;
  // The graph keeps each id's hash: the table is filled without reading a
  // single id, in id order, so it is the same for any thread count, each
  // insertion prefetching a later one's slot.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&slots_[graph_.id_hash(static_cast<DenseId>(i + kAhead)) & slot_mask_]);
    // A taken slot sends the id to the next one, wrapping at the end. Texts are not compared here,
    // so the graph must have given each distinct id one number.
    std::size_t slot = graph_.id_hash(static_cast<DenseId>(i)) & slot_mask_;
    while (slots_[slot] != kNoId) slot = (slot + 1) & slot_mask_;
    slots_[slot] = static_cast<DenseId>(i);
  }
}

GraphIndex::DenseId GraphIndex::dense_id(std::string_view id) const {
  // The table is placed by the low half of each hash (see build_lookup).
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>()(id));
  // Follows the same probe sequence as the insertion, so reaching an empty slot proves the id
  // absent. The stored hash is compared first to avoid reading most texts; the text comparison
  // settles equal hashes.
  for (std::size_t slot = hash & slot_mask_; slots_[slot] != kNoId; slot = (slot + 1) & slot_mask_)
    if (graph_.id_hash(slots_[slot]) == hash && graph_.id_text(slots_[slot]) == id) return slots_[slot];
  return kNoId;
}

PositionList GraphIndex::outgoing(std::string_view id) const {
  const DenseId d = dense_id(id);
  if (d == kNoId) return {};
  // No position array is needed for this direction: the range is the positions themselves. This
  // holds only while the graph keeps its edges grouped by source id, in dense id order.
  return PositionList::run(out_start_[d], out_start_[d + 1] - out_start_[d]);
}

PositionList GraphIndex::incoming(std::string_view id) const {
  const DenseId d = dense_id(id);
  if (d == kNoId) return {};
  // Incoming edges are scattered over the edge list, so their positions are read from
  // in_positions_, which must outlive the use of this list.
  return PositionList::stored(
      std::span<const std::uint32_t>(in_positions_.data() + in_start_[d], in_start_[d + 1] - in_start_[d]));
}

std::span<const GraphIndex::DenseId> GraphIndex::by_kind(GraphNodeKind kind) const {
  return by_kind_[static_cast<std::size_t>(kind)];
}

std::span<const GraphIndex::DenseId> GraphIndex::by_source_path(std::string_view path) const {
  // A request names a path or two: one scan each costs less than sorting
  // every node by path first.
  auto found = by_path_.find(path);
  // The answer is cached even when no node has the path, so asking again costs a lookup and not
  // another scan. The method is const but fills by_path_ on the first request.
  if (found == by_path_.end()) {
    std::vector<DenseId> ids;
    for (std::size_t i = 0; i < graph_.id_count(); ++i) {
      const std::uint32_t node = graph_.node_of_id(static_cast<DenseId>(i));
      if (node != store::LoadedGraph::kNoNode && graph_.node_source_path(node) == path)
        ids.push_back(static_cast<DenseId>(i));
    }
    found = by_path_.emplace(std::string(path), std::move(ids)).first;
  }
  return found->second;
}

// ---- Engine ------------------------------------------------------------------

QueryEngine::QueryEngine(const store::LoadedGraph& graph, QueryGraphMetadata metadata)
    : graph_(graph), metadata_(std::move(metadata)), index_(graph) {}

// Members are initialized in declaration order, so viewed_ must be declared before graph_, and
// graph_ before index_. Keeping the wrapper on the heap gives graph_ a fixed object to refer to.
QueryEngine::QueryEngine(const RepositoryGraph& graph, QueryGraphMetadata metadata)
    : viewed_(std::make_unique<store::LoadedGraph>(store::LoadedGraph::viewing(graph))),
      graph_(*viewed_),
      metadata_(std::move(metadata)),
      index_(graph_) {}

const GraphNode* QueryEngine::find_node(std::string_view id) const {
  const GraphIndex::DenseId d = index_.dense_id(id);
  return d == GraphIndex::kNoId ? nullptr : index_.node_of(d);
}

std::optional<FactRef> QueryEngine::node(std::string_view id) const {
  const GraphNode* n = find_node(id);
  if (n == nullptr) return std::nullopt;
  return FactRef::from_node(*n);
}

namespace {

// Compares by subtraction, because a + b would already have wrapped before it could be tested.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Merges two ascending position lists, each position once, keeping those the
// filter admits and stopping once `limit` are kept.
template <class Admit>
std::vector<std::uint32_t> merge_positions(const PositionList& a, const PositionList& b, std::uint64_t limit,
                                           Admit admit) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0, j = 0;
  while ((i < a.size() || j < b.size()) && out.size() < limit) {
    std::uint32_t p;
    // The end tests come before the element reads, so neither list is read past its end. Merging
    // {1,4} with {2,4} gives 1, 2, 4: equal heads advance both lists, which is how a relation from
    // a node to itself appears once.
    if (j == b.size() || (i < a.size() && a[i] < b[j])) {
      p = a[i++];
    } else if (i == a.size() || b[j] < a[i]) {
      p = b[j++];
    } else {
      p = a[i++];
      ++j;
    }
    if (admit(p)) out.push_back(p);
  }
  return out;
}

}  // namespace

std::vector<std::uint32_t> QueryEngine::incident_edges(std::string_view id) const {
  return merge_positions(index_.outgoing(id), index_.incoming(id), UINT64_MAX, [](std::uint32_t) { return true; });
}

bool edge_allowed(const QueryBounds& bounds, const GraphEdge& edge) {
  return bounds.allows_layer(edge.layer) && bounds.allows_relation_kind(edge.kind);
}

// For a relation from a node to itself this gives the node's own id. The view points into the
// edge, and node_id is expected to be one of its ends.
std::string_view other_endpoint(const GraphEdge& edge, std::string_view node_id) {
  return edge.from == node_id ? std::string_view(edge.to) : std::string_view(edge.from);
}

std::string_view other_endpoint(const RelationFact& relation, std::string_view node_id) {
  return relation.from == node_id ? std::string_view(relation.to) : std::string_view(relation.from);
}

std::vector<std::string_view> distinct_other_endpoints(std::span<const GraphEdge* const> edges,
                                                       std::string_view node_id) {
  // A set rather than a scan of the kept ids: a caller may raise the page
  // size to the whole relation list of a hub.
  std::vector<std::string_view> out;
  std::unordered_set<std::string_view> seen;
  for (const GraphEdge* e : edges) {
    const std::string_view other = other_endpoint(*e, node_id);
    if (seen.insert(other).second) out.push_back(other);
  }
  return out;
}

// Ids without a node are skipped, so the output may be shorter than the input and must not be
// matched to it by index.
std::vector<FactRef> resolve_node_facts(const QueryEngine& engine, std::span<const std::string_view> ids) {
  std::vector<FactRef> out;
  out.reserve(ids.size());
  for (std::string_view id : ids) {
    if (const GraphNode* n = engine.find_node(id)) out.push_back(FactRef::from_node(*n));
  }
  return out;
}

Result<PageWindow, CursorError> page_window(const QueryEngine& engine, std::string_view operation,
                                            std::string_view request_digest_hex, const QueryBounds& bounds,
                                            std::uint64_t len) {
  std::uint64_t pos = 0;
  if (bounds.cursor) {
    auto decoded = decode_cursor(*bounds.cursor, kQueryContractVersion, engine.graph_fingerprint(), operation,
                                 request_digest_hex);
    if (!decoded) return fail(decoded.error());
    pos = *decoded;
  }
  // A page size of zero is raised to one; otherwise the next cursor would repeat the same position
  // and a client would never advance.
  const std::uint64_t page_size = std::max<std::uint64_t>(bounds.page_size, 1);
  PageWindow window;
  // With 120 relations and pages of 50, position 100 gives 100 to 120 and no cursor. A position of
  // 500 gives begin and end both 120, an empty page that is still a valid iterator range.
  window.end = std::min(saturating_add(pos, page_size), len);
  window.begin = pos < len ? pos : window.end;
  window.more = window.end < len;
  if (window.more)
    window.next_cursor = encode_cursor(kQueryContractVersion, engine.graph_fingerprint(), operation,
                                       request_digest_hex, window.end);
  return window;
}

Result<RelationPage, CursorError> page_relations(const QueryEngine& engine, std::string_view operation,
                                                 std::string_view request_tuple_json,
                                                 std::vector<const GraphEdge*> relations, const QueryBounds& bounds) {
  RelationPage out;
  // The cut comes before paging, so positions and the end of the list refer to the capped list.
  // The warning tells the client that relations beyond the cap were left out.
  if (relations.size() > bounds.max_edges) {
    const std::string cap = std::to_string(bounds.max_edges);
    out.warnings.push_back("relation count exceeds max_edges bound (" + cap + "); only the first " + cap +
                           " in stable order are considered");
    relations.resize(static_cast<std::size_t>(bounds.max_edges));
  }
  const std::string digest = request_digest(request_tuple_json);
  auto window = page_window(engine, operation, digest, bounds, relations.size());
  if (!window) return fail(window.error());
  out.page.assign(relations.begin() + static_cast<std::ptrdiff_t>(window->begin),
                  relations.begin() + static_cast<std::ptrdiff_t>(window->end));
  out.next_cursor = std::move(window->next_cursor);
  out.more = window->more;
  return out;
}

// Holds what shapes the relation list: node, direction and filters. The page size and max_edges
// are left out, so a client may change either between pages and keep its cursor.
std::string neighbors_request_tuple(std::string_view node_id, Direction direction, const QueryBounds& bounds) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  w.string(node_id);
  w.string(json::enum_name(direction));
  write_allow_list(w, bounds.layers);
  write_allow_list(w, bounds.relation_kinds);
  w.end_array();
  // The node id came from the request's JSON, so the text is valid UTF-8.
  return std::move(w.buffer());
}

// No bounds enter this tuple: for node "a" it is ["a","dependents"] whatever the filters.
std::string dependents_request_tuple(std::string_view node_id) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  w.string(node_id);
  w.string("dependents");
  w.end_array();
  return std::move(w.buffer());
}

// The depth is included because another depth can give another list, in which an old position
// would point at something else.
std::string dependencies_request_tuple(std::string_view node_id, bool transitive, const QueryBounds& bounds) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  w.string(node_id);
  w.boolean(transitive);
  write_allow_list(w, bounds.relation_kinds);
  w.u64(bounds.max_depth);
  w.end_array();
  return std::move(w.buffer());
}

// Expects text already trimmed, so requests that differ only in outer spaces share one digest.
std::string search_request_tuple(std::string_view trimmed_text, const QueryBounds& bounds) {
  json::Writer w(json::Style::Compact);
  w.begin_array();
  w.string(trimmed_text);
  write_allow_list(w, bounds.layers);
  w.end_array();
  return std::move(w.buffer());
}

std::string node_not_found_warning(std::string_view id) {
  return std::move(types::TextCut(types::kMaxMessageBytes).append("node not found: ").append(id)).finish();
}

std::string echoed_request_text(std::string_view text) {
  return std::move(types::TextCut(types::kMaxMemberBytes).append(text)).finish();
}

// The three checks are independent, so a status can add up to three warnings, in this order, after
// those already in the list.
void append_status_warnings(const store::EffectiveGraphStatus& status, std::vector<std::string>& warnings) {
  if (status.durable_freshness == store::DurableFreshness::Stale) warnings.emplace_back("stale durable graph");
  if (status.coverage == store::GraphCoverageState::Partial)
    warnings.emplace_back("partial semantic coverage: some supported files were not fully processed");
  if (status.basis == store::GraphBasis::WorkingOverlay)
    warnings.emplace_back(
        "basis is working_overlay: uncommitted working-tree changes contribute to this answer");
}

QueryEnvelope<NeighborsResult> QueryEngine::neighbors(std::string_view node_id, Direction direction,
                                                      const QueryBounds& bounds) const {
  const GraphNode* node = find_node(node_id);
  if (node == nullptr) return node_not_found_envelope<NeighborsResult>(*this, node_not_found_warning(node_id));

  const bool out = direction == Direction::Outgoing || direction == Direction::Both;
  const bool in = direction == Direction::Incoming || direction == Direction::Both;
  // One more than the cap is enough to know the cap was exceeded.
  const std::uint64_t limit = saturating_add(bounds.max_edges, 1);
  // Filtering happens during the merge, so the limit counts admitted relations and not those the
  // filters drop. A direction that was not asked for takes part as an empty list.
  std::vector<std::uint32_t> positions =
      merge_positions(out ? index_.outgoing(node_id) : PositionList(), in ? index_.incoming(node_id) : PositionList(),
                      limit, [&](std::uint32_t p) { return edge_allowed(bounds, graph_.edge(p)); });
  std::vector<const GraphEdge*> relations;
  relations.reserve(positions.size());
  for (std::uint32_t p : positions) relations.push_back(&graph_.edge(p));

  auto page = page_relations(*this, "graph.neighbors", neighbors_request_tuple(node_id, direction, bounds),
                             std::move(relations), bounds);
  // The cursor is checked after the node lookup, so an unknown node is reported as not found even
  // if the cursor is bad too.
  if (!page) return invalid_cursor_envelope<NeighborsResult>(*this, page.error());

  NeighborsResult result;
  result.node = FactRef::from_node(*node);
  result.relations.reserve(page->page.size());
  for (const GraphEdge* e : page->page) result.relations.push_back(RelationFact::from_edge(*e, RelationProvenance::Persisted));
  // Taken from the page and not from the full relation list, so the neighbours match the relations
  // returned beside them.
  const std::vector<std::string_view> others = distinct_other_endpoints(page->page, node_id);
  result.neighbors = resolve_node_facts(*this, others);
  // Read before the call below, because result is moved there and the order in which arguments are
  // evaluated is not fixed.
  const std::uint64_t returned_edges = result.relations.size();
  return build_envelope<NeighborsResult>(*this, std::move(result), std::move(page->warnings), page->more, 1,
                                         returned_edges, std::move(page->next_cursor));
}

}  // namespace vantorel::graph::query
