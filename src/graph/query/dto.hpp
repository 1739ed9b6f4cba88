// What query answers are made of: a node as a `FactRef`, an edge as a
// `RelationFact`, the result record of each operation, and the envelope every
// answer is wrapped in. Each record is written with its own key order; an
// absent optional key is left out, never written as null (except where the
// envelope's node-addressed result is null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/store/status.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "types/record_ref.hpp"

namespace vantorel::graph::query {

// ---- Facts -------------------------------------------------------------------

struct FactRef {
  std::string id;
  // The defaults of kind and layer only give a fresh object a defined value; from_node overwrites
  // both.
  GraphNodeKind kind = GraphNodeKind::Repository;
  std::string label;
  GraphLayer layer = GraphLayer::Governance;
  // Holds the role as text, not as the graph's own role type, so the writer needs no knowledge of
  // that type.
  std::optional<std::string> role;
  std::optional<SymbolKind> symbol_kind;
  std::optional<ManifestKind> manifest_kind;
  std::optional<types::RecordRef> source;
  std::optional<GraphSourceLocation> location;

  static FactRef from_node(const GraphNode& node);
  // Compares all members, not just the id: two facts about one node differ if, say, only their
  // locations differ.
  bool operator==(const FactRef&) const = default;
};

// The order must match the EnumNames table at the end of this header. QueryEngine::neighbors marks
// its relations Persisted, incoming ones included, because it shows them with their stored ends.
enum class RelationProvenance : std::uint8_t { Persisted, QueryDerivedInverse };

// The ends are ids, not facts. An end may be an id that has no node in the graph, in which case
// the relation is listed but no FactRef accompanies it.
struct RelationFact {
  std::string from;
  std::string to;
  GraphEdgeKind kind = GraphEdgeKind::DependsOn;
  GraphLayer layer = GraphLayer::Governance;
  std::optional<std::string> role;
  DerivationClass derivation = DerivationClass::CanonicalRecord;
  // Not optional, so a relation is written with a source whatever its derivation.
  types::RecordRef source;
  std::optional<GraphSourceLocation> location;
  RelationProvenance provenance = RelationProvenance::Persisted;

  static RelationFact from_edge(const GraphEdge& edge, RelationProvenance provenance);
  // Takes the ends by value so that they can be moved into the fact; from_edge is this call with
  // the edge's own ends.
  static RelationFact with_endpoints(const GraphEdge& edge, std::string from, std::string to,
                                     RelationProvenance provenance);
  bool operator==(const RelationFact&) const = default;
};

// Which relations of a node "graph.neighbors" follows; read, never written.
enum class Direction : std::uint8_t { Outgoing, Incoming, Both };

// ---- Result records of the node-addressed operations ---------------------------

struct NeighborsResult {
  FactRef node;
  // One page of the node's relations, not necessarily the whole list.
  std::vector<RelationFact> relations;
  // The distinct other ends of the relations on this page, in order of first appearance. It can be
  // shorter than relations: two edges to the same node give one entry, and an id without a node
  // gives none. A relation from the node to itself puts the node in its own list.
  std::vector<FactRef> neighbors;
};

struct DependentsResult {
  FactRef node;
  // Relations here, but plain facts under the same key in ImpactResult; a reader of the JSON must
  // tell the two apart by operation.
  std::vector<RelationFact> dependents;
  std::vector<FactRef> nodes;
};

struct DependenciesResult {
  FactRef node;
  std::vector<RelationFact> dependencies;
  std::vector<FactRef> nodes;
  // The flag is also part of the request tuple, so a cursor issued for a direct listing does not
  // match a transitive one.
  bool transitive = false;
};

struct GovernanceResult {
  FactRef node;
  std::vector<RelationFact> relations;
  std::vector<FactRef> facts;
};

// Targets before relations, unlike the others.
struct TestsResult {
  FactRef node;
  std::vector<FactRef> test_targets;
  std::vector<RelationFact> relations;
};

struct ContextResult {
  FactRef identity;
  std::vector<RelationFact> containment;
  std::vector<RelationFact> direct_relations;
  std::vector<FactRef> related_nodes;
};

struct ImpactResult {
  FactRef target;
  // Free text written as it stands, not an enum name.
  std::string impact_semantics;
  std::vector<FactRef> dependents;
  std::vector<FactRef> test_targets;
  // One combined list, where OrientResult keeps build surfaces, package surfaces and runtime
  // entrypoints under separate keys.
  std::vector<FactRef> build_package_runtime_surfaces;
  std::vector<FactRef> applicable_governance;
};

enum class PathOutcomeKind : std::uint8_t { Found, NoPath, SearchTruncatedBeforeProof };

struct PathOutcome {
  // A default-constructed outcome is already complete and writes as "no_path"; code that finds a
  // path must set Found, or its nodes and edges are not written.
  PathOutcomeKind outcome = PathOutcomeKind::NoPath;
  std::vector<FactRef> nodes;       // found only
  std::vector<RelationFact> edges;  // found only
};

struct PathResult {
  FactRef from;
  FactRef to;
  PathOutcome path;
};

// ---- Search ------------------------------------------------------------------

enum class SearchRank : std::uint8_t { Exact, ExactNormalized, Prefix, Substring };
enum class SearchField : std::uint8_t { StableId, RepositoryRelativePath, Label, NodeRole };

struct SearchMatch {
  FactRef node;
  SearchRank rank = SearchRank::Exact;
  SearchField matched_field = SearchField::StableId;
};

struct SearchResult {
  std::string query;
  std::vector<SearchMatch> matches;
};

// ---- Outcomes ----------------------------------------------------------------

enum class ResolutionKind : std::uint8_t { Exact, Ambiguous, NotFound };

// The outcome and its payload are set separately, so whoever fills this has to keep them in step;
// the writer follows the outcome and drops a payload that does not belong to it.
struct ResolutionOutcome {
  ResolutionKind outcome = ResolutionKind::NotFound;
  std::optional<FactRef> fact;    // exact only
  std::vector<FactRef> candidates;  // ambiguous only
};

// A new reason needs its name at the same place in the EnumNames table below, otherwise the later
// reasons are paired with the wrong text.
enum class HintReason : std::uint8_t {
  TargetSource,
  OwningManifest,
  DirectDependency,
  DirectDependent,
  RelevantTest,
  RuntimeEntrypoint,
  ApplicableGovernance,
};

struct NavigationHint {
  FactRef subject;
  HintReason reason = HintReason::TargetSource;
  std::uint32_t rank = 0;
};

// These members are written into the same object as "outcome", so a member added here must not use
// that key or "candidates".
struct OrientResult {
  FactRef identity;
  std::vector<RelationFact> containment;
  std::vector<RelationFact> direct_dependencies;
  std::vector<RelationFact> direct_dependents;
  std::vector<FactRef> relevant_tests;
  std::vector<FactRef> build_surfaces;
  std::vector<FactRef> package_surfaces;
  std::vector<FactRef> runtime_entrypoints;
  std::vector<FactRef> applicable_governance;
  std::vector<NavigationHint> navigation_hints;
};

enum class OrientKind : std::uint8_t { Resolved, Ambiguous, NotFound };

struct OrientOutcome {
  OrientKind outcome = OrientKind::NotFound;
  std::optional<OrientResult> resolved;  // resolved only, written flat
  std::vector<FactRef> candidates;       // ambiguous only
};

// ---- Envelope ----------------------------------------------------------------

// The common answer of every query. `result` is absent only in the
// node-not-found and invalid-cursor answers of the node-addressed operations.
template <class R>
struct QueryEnvelope {
  // The literal equals kQueryContractVersion from cursor.hpp, which this header does not include,
  // so the two have to change together.
  std::uint32_t query_contract_version = 1;
  std::uint32_t graph_schema_version = 0;
  std::string graph_fingerprint;
  store::EffectiveGraphStatus status;
  std::vector<std::string> warnings;
  bool truncated = false;
  std::uint64_t returned_nodes = 0;
  std::uint64_t returned_edges = 0;
  std::optional<std::string> next_cursor;
  // When absent, the key is still written, with null, so a reader finds "result" in every
  // envelope.
  std::optional<R> result;
};

// ---- Writing -----------------------------------------------------------------

void write(json::Writer& w, const FactRef& f);
void write(json::Writer& w, const RelationFact& r);
void write(json::Writer& w, const NeighborsResult& r);
void write(json::Writer& w, const DependentsResult& r);
void write(json::Writer& w, const DependenciesResult& r);
void write(json::Writer& w, const GovernanceResult& r);
void write(json::Writer& w, const TestsResult& r);
void write(json::Writer& w, const ContextResult& r);
void write(json::Writer& w, const ImpactResult& r);
void write(json::Writer& w, const PathOutcome& p);
void write(json::Writer& w, const PathResult& r);
void write(json::Writer& w, const SearchMatch& m);
void write(json::Writer& w, const SearchResult& r);
void write(json::Writer& w, const ResolutionOutcome& r);
void write(json::Writer& w, const NavigationHint& h);
void write(json::Writer& w, const OrientOutcome& o);

// The write call is looked up when the template is instantiated, through the namespace of T, so
// element types may have their overload declared after this point.
template <class T>
void write_list(json::Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) write(w, item);
  w.end_array();
}

void write_envelope_head(json::Writer& w, std::uint32_t query_contract_version, std::uint32_t graph_schema_version,
                         const std::string& graph_fingerprint, const store::EffectiveGraphStatus& status,
                         const std::vector<std::string>& warnings, bool truncated, std::uint64_t returned_nodes,
                         std::uint64_t returned_edges, const std::optional<std::string>& next_cursor);

// The head comes first and the result last, inside one object. R needs a write overload of its
// own, which is picked at instantiation.
template <class R>
void write(json::Writer& w, const QueryEnvelope<R>& e) {
  w.begin_object();
  write_envelope_head(w, e.query_contract_version, e.graph_schema_version, e.graph_fingerprint, e.status, e.warnings,
                      e.truncated, e.returned_nodes, e.returned_edges, e.next_cursor);
  w.key("result");
  if (e.result)
    write(w, *e.result);
  else
    w.null();
  w.end_object();
}

// The envelope as compact JSON text, or the writer's error text.
template <class R>
Result<std::string, std::string> envelope_text(const QueryEnvelope<R>& e) {
  // Compact style leaves out layout whitespace, so the text can go straight into a response.
  json::Writer w(json::Style::Compact);
  write(w, e);
  // The write functions return nothing, so an error met on the way surfaces only here. The call
  // consumes the writer, which must not be used afterwards.
  return std::move(w).finish();
}

}  // namespace vantorel::graph::query

namespace vantorel::json {

// Specializations have to live in the namespace of the primary template, hence the reopened json
// namespace. Each table follows the enumerator order, so value 0 is "persisted" and value 1
// "query_derived_inverse".
template <>
struct EnumNames<graph::query::RelationProvenance> {
  static constexpr std::string_view names[] = {"persisted", "query_derived_inverse"};
};
template <>
struct EnumNames<graph::query::Direction> {
  // neighbors_request_tuple writes these names into the digested text, so renaming one makes
  // cursors issued earlier for that direction fail the request check.
  static constexpr std::string_view names[] = {"outgoing", "incoming", "both"};
};
template <>
struct EnumNames<graph::query::PathOutcomeKind> {
  static constexpr std::string_view names[] = {"found", "no_path", "search_truncated_before_proof"};
};
template <>
struct EnumNames<graph::query::SearchRank> {
  static constexpr std::string_view names[] = {"exact", "exact_normalized", "prefix", "substring"};
};
template <>
struct EnumNames<graph::query::SearchField> {
  static constexpr std::string_view names[] = {"stable_id", "repository_relative_path", "label", "node_role"};
};
template <>
struct EnumNames<graph::query::ResolutionKind> {
  static constexpr std::string_view names[] = {"exact", "ambiguous", "not_found"};
};
template <>
struct EnumNames<graph::query::HintReason> {
  // Seven names for seven reasons; "runtime_entrypoint" sits at index 5 because RuntimeEntrypoint
  // has the value 5.
  static constexpr std::string_view names[] = {"target_source",  "owning_manifest",    "direct_dependency",
                                               "direct_dependent", "relevant_test",    "runtime_entrypoint",
                                               "applicable_governance"};
};
template <>
struct EnumNames<graph::query::OrientKind> {
  static constexpr std::string_view names[] = {"resolved", "ambiguous", "not_found"};
};

}  // namespace vantorel::json
