/*
 * Builds facts from graph nodes and edges, and turns the answer records into JSON through one
 * overloaded write function per record type. Data first goes from a graph record into a FactRef or
 * RelationFact, is gathered in a result record, and leaves through that record's write. The small
 * helpers put a key and its value out together, and lists go through write_list, which calls back
 * into the overload for their element type. The envelope head is the exception among the writers:
 * it adds keys to an object that its caller opens and closes.
 */
#include "graph/query/dto.hpp"

namespace vantorel::graph::query {

// Copies the node's fields one by one. The id, label and role become strings of the fact's own, so
// a result can be built up without pointing back at that text in the graph.
FactRef FactRef::from_node(const GraphNode& node) {
  FactRef f;
  f.id = node.id;
  f.kind = node.kind;
  f.label = node.label;
  f.layer = node.layer;
  // A node without a role leaves the optional empty, and the writer then omits the key instead of
  // writing an empty text.
  if (node.node_role) f.role = node.node_role->as_str();
  f.symbol_kind = node.symbol_kind;
  f.manifest_kind = node.manifest_kind;
  f.source = node.source;
  f.location = node.location;
  return f;
}

// Keeps the ends as the edge stores them. They are copied into the by-value parameters, so the
// edge itself is left untouched.
RelationFact RelationFact::from_edge(const GraphEdge& edge, RelationProvenance provenance) {
  return with_endpoints(edge, edge.from, edge.to, provenance);
}

// Takes the two ends from the arguments and all other fields from the edge, so an edge a to b can
// be presented as b to a. Neither the ends nor the provenance is compared with the edge, so the
// caller must pass a provenance that fits the ends it chose.
RelationFact RelationFact::with_endpoints(const GraphEdge& edge, std::string from, std::string to,
                                          RelationProvenance provenance) {
  RelationFact r;
  r.from = std::move(from);
  r.to = std::move(to);
  r.kind = edge.kind;
  r.layer = edge.layer;
  if (edge.relation_role) r.role = edge.relation_role->as_str();
  r.derivation = edge.derivation;
  r.source = edge.source;
  r.location = edge.location;
  r.provenance = provenance;
  return r;
}

namespace {

// Writes the enum by its text from the EnumNames tables, so an enum passed here needs a
// specialization visible at the point of use.
template <class E>
void name(json::Writer& w, std::string_view key, E value) {
  w.key(key);
  w.string(json::enum_name(value));
}

void text(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

// An empty vector still produces the key, with [] as its value. Absence is reserved for optional
// fields and for keys that depend on an outcome.
template <class T>
void list(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  write_list(w, items);
}

void fact(json::Writer& w, std::string_view key, const FactRef& f) {
  w.key(key);
  write(w, f);
}

}  // namespace

// The first four keys are written unconditionally. A node with no role, symbol kind, manifest
// kind, source or location therefore gives just id, kind, label and layer.
void write(json::Writer& w, const FactRef& f) {
  w.begin_object();
  text(w, "id", f.id);
  name(w, "kind", f.kind);
  text(w, "label", f.label);
  name(w, "layer", f.layer);
  if (f.role) text(w, "role", *f.role);
  if (f.symbol_kind) name(w, "symbol_kind", *f.symbol_kind);
  if (f.manifest_kind) name(w, "manifest_kind", *f.manifest_kind);
  if (f.source) {
    w.key("source");
    types::write(w, *f.source);
  }
  if (f.location) {
    w.key("location");
    graph::write(w, *f.location);
  }
  w.end_object();
}

// Unlike a FactRef, a relation carries its source unconditionally; role and location are the keys
// that may be missing.
void write(json::Writer& w, const RelationFact& r) {
  w.begin_object();
  text(w, "from", r.from);
  text(w, "to", r.to);
  name(w, "kind", r.kind);
  name(w, "layer", r.layer);
  if (r.role) text(w, "role", *r.role);
  name(w, "derivation", r.derivation);
  w.key("source");
  types::write(w, r.source);
  if (r.location) {
    w.key("location");
    graph::write(w, *r.location);
  }
  name(w, "provenance", r.provenance);
  w.end_object();
}

void write(json::Writer& w, const NeighborsResult& r) {
  w.begin_object();
  fact(w, "node", r.node);
  list(w, "relations", r.relations);
  list(w, "neighbors", r.neighbors);
  w.end_object();
}

void write(json::Writer& w, const DependentsResult& r) {
  w.begin_object();
  fact(w, "node", r.node);
  list(w, "dependents", r.dependents);
  list(w, "nodes", r.nodes);
  w.end_object();
}

void write(json::Writer& w, const DependenciesResult& r) {
  w.begin_object();
  fact(w, "node", r.node);
  list(w, "dependencies", r.dependencies);
  list(w, "nodes", r.nodes);
  // Written for false as well, so a reader need not treat a missing key as a direct-only answer.
  w.key("transitive");
  w.boolean(r.transitive);
  w.end_object();
}

void write(json::Writer& w, const GovernanceResult& r) {
  w.begin_object();
  fact(w, "node", r.node);
  list(w, "relations", r.relations);
  list(w, "facts", r.facts);
  w.end_object();
}

void write(json::Writer& w, const TestsResult& r) {
  w.begin_object();
  fact(w, "node", r.node);
  list(w, "test_targets", r.test_targets);
  list(w, "relations", r.relations);
  w.end_object();
}

void write(json::Writer& w, const ContextResult& r) {
  w.begin_object();
  fact(w, "identity", r.identity);
  list(w, "containment", r.containment);
  list(w, "direct_relations", r.direct_relations);
  list(w, "related_nodes", r.related_nodes);
  w.end_object();
}

void write(json::Writer& w, const ImpactResult& r) {
  w.begin_object();
  fact(w, "target", r.target);
  text(w, "impact_semantics", r.impact_semantics);
  list(w, "dependents", r.dependents);
  list(w, "test_targets", r.test_targets);
  list(w, "build_package_runtime_surfaces", r.build_package_runtime_surfaces);
  list(w, "applicable_governance", r.applicable_governance);
  w.end_object();
}

// The lists depend on the outcome, not on whether they hold anything: NoPath gives
// {"outcome":"no_path"} even if nodes had been filled in, while Found with empty lists writes both
// as [].
void write(json::Writer& w, const PathOutcome& p) {
  w.begin_object();
  name(w, "outcome", p.outcome);
  if (p.outcome == PathOutcomeKind::Found) {
    list(w, "nodes", p.nodes);
    list(w, "edges", p.edges);
  }
  w.end_object();
}

// The outcome stays nested under "path", so its own "nodes" and "edges" keys cannot mix with the
// two endpoint facts.
void write(json::Writer& w, const PathResult& r) {
  w.begin_object();
  fact(w, "from", r.from);
  fact(w, "to", r.to);
  w.key("path");
  write(w, r.path);
  w.end_object();
}

void write(json::Writer& w, const SearchMatch& m) {
  w.begin_object();
  fact(w, "node", m.node);
  name(w, "rank", m.rank);
  name(w, "matched_field", m.matched_field);
  w.end_object();
}

void write(json::Writer& w, const SearchResult& r) {
  w.begin_object();
  text(w, "query", r.query);
  list(w, "matches", r.matches);
  w.end_object();
}

// The outcome decides which payload appears. The extra test on the optional keeps an Exact outcome
// without a fact from dereferencing an empty value; it then writes the outcome alone.
void write(json::Writer& w, const ResolutionOutcome& r) {
  w.begin_object();
  name(w, "outcome", r.outcome);
  if (r.outcome == ResolutionKind::Exact && r.fact) fact(w, "fact", *r.fact);
  if (r.outcome == ResolutionKind::Ambiguous) list(w, "candidates", r.candidates);
  w.end_object();
}

// The rank here is a plain number, whereas a SearchMatch writes its rank as an enum name.
void write(json::Writer& w, const NavigationHint& h) {
  w.begin_object();
  fact(w, "subject", h.subject);
  name(w, "reason", h.reason);
  w.key("rank");
  w.u64(h.rank);
  w.end_object();
}

// Resolved needs both the kind and a stored result before the flat keys are written. NotFound
// writes nothing beyond the outcome.
void write(json::Writer& w, const OrientOutcome& o) {
  w.begin_object();
  name(w, "outcome", o.outcome);
  if (o.outcome == OrientKind::Resolved && o.resolved) {
    // The result's keys sit beside "outcome", not under a key of their own.
    const OrientResult& r = *o.resolved;
    fact(w, "identity", r.identity);
    list(w, "containment", r.containment);
    list(w, "direct_dependencies", r.direct_dependencies);
    list(w, "direct_dependents", r.direct_dependents);
    list(w, "relevant_tests", r.relevant_tests);
    list(w, "build_surfaces", r.build_surfaces);
    list(w, "package_surfaces", r.package_surfaces);
    list(w, "runtime_entrypoints", r.runtime_entrypoints);
    list(w, "applicable_governance", r.applicable_governance);
    list(w, "navigation_hints", r.navigation_hints);
  }
  if (o.outcome == OrientKind::Ambiguous) list(w, "candidates", o.candidates);
  w.end_object();
}

// Expects an object to be open already and leaves it open, so that the envelope template can add
// "result" after these keys. Nothing here depends on the result type, so one function serves all
// envelopes.
void write_envelope_head(json::Writer& w, std::uint32_t query_contract_version, std::uint32_t graph_schema_version,
                         const std::string& graph_fingerprint, const store::EffectiveGraphStatus& status,
                         const std::vector<std::string>& warnings, bool truncated, std::uint64_t returned_nodes,
                         std::uint64_t returned_edges, const std::optional<std::string>& next_cursor) {
  w.key("query_contract_version");
  w.u64(query_contract_version);
  w.key("graph_schema_version");
  w.u64(graph_schema_version);
  text(w, "graph_fingerprint", graph_fingerprint);
  w.key("status");
  store::write(w, status);
  w.key("warnings");
  w.begin_array();
  for (const std::string& warning : warnings) w.string(warning);
  w.end_array();
  w.key("truncated");
  w.boolean(truncated);
  w.key("returned_nodes");
  w.u64(returned_nodes);
  w.key("returned_edges");
  w.u64(returned_edges);
  // The key appears only when there is a cursor to hand back, so its absence tells a client that
  // no further page is offered.
  if (next_cursor) text(w, "next_cursor", *next_cursor);
}

}  // namespace vantorel::graph::query
