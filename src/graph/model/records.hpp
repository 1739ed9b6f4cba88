// The vocabulary of the orientation graph: nodes, relations, source spans, the
// six enumerations and the two role identifiers, with their JSON forms.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "types/record_ref.hpp"

namespace vantorel::graph {

// Every enumeration compares by the position of its values (declaration order),
// never by name.
enum class GraphLayer : std::uint8_t { Governance, Physical, Semantic, Build, Test, Runtime, Package };

enum class GraphNodeKind : std::uint8_t {
  Repository,
  WorkItem,
  AcceptanceCriterion,
  EvidenceRun,
  Scope,
  Role,
  Decision,
  Policy,
  Contract,
  Invariant,
  FrozenSurface,
  AuditFinding,
  Directory,
  File,
  Workspace,
  ConfigurationFile,
  NestedRepository,
  Symbol,
  Manifest,
};

enum class GraphEdgeKind : std::uint8_t {
  DependsOn,
  ReverseDependency,
  Contains,
  SupportedBy,
  SupportsWorkItem,
  OwnedBy,
  Affects,
  Supersedes,
  Concerns,
  ConstrainedBy,
  Intersects,
  AppliesTo,
  Allows,
  BelongsToWorkspace,
  ConfiguredBy,
  Defines,
  Imports,
  Exports,
  Implements,
  Extends,
  References,
  Calls,
  UsesType,
};

enum class SymbolKind : std::uint8_t {
  Module,
  Function,
  Method,
  Type,
  Enum,
  Interface,
  Implementation,
  TypeAlias,
  Constant,
  Macro,
  Test,
};

enum class ManifestKind : std::uint8_t {
  CargoPackage,
  PythonProject,
  NodePackage,
  TypeScriptConfig,
  CiWorkflow,
  JsonDocument,
  TomlDocument,
  YamlDocument,
  MarkdownDocument,
};

enum class DerivationClass : std::uint8_t {
  CanonicalRecord,
  Filesystem,
  Manifest,
  Parser,
  BuildMetadata,
  Heuristic,
  Inferred,
};

template <class E>
inline constexpr bool is_graph_enum_v =
    std::is_same_v<E, GraphLayer> || std::is_same_v<E, GraphNodeKind> || std::is_same_v<E, GraphEdgeKind> ||
    std::is_same_v<E, SymbolKind> || std::is_same_v<E, ManifestKind> || std::is_same_v<E, DerivationClass>;

inline bool graph_node_kind_eq(GraphNodeKind a, GraphNodeKind b) { return a == b; }
inline bool graph_edge_kind_eq(GraphEdgeKind a, GraphEdgeKind b) { return a == b; }
inline bool symbol_kind_eq(SymbolKind a, SymbolKind b) { return a == b; }

// The span of a fact in its source file; ordered field by field.
struct GraphSourceLocation {
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::uint64_t start_row = 0;
  std::uint64_t start_column = 0;
  std::uint64_t end_row = 0;
  std::uint64_t end_column = 0;

  bool operator==(const GraphSourceLocation&) const = default;
  auto operator<=>(const GraphSourceLocation&) const = default;
};

// Identifier rule of roles: 1 to 64 bytes, a lower-case ASCII letter first,
// then only lower-case ASCII letters, digits and "_".
bool is_valid_identifier(std::string_view text);

// What a node is for beyond its kind. Roles made here always satisfy the
// identifier rule; a role read back from JSON is kept exactly as stored.
class NodeRole {
 public:
  NodeRole() = default;
  // Wraps stored text without checking it (readers of stored graphs).
  static NodeRole from_stored(std::string text) { return NodeRole(std::move(text)); }
  const std::string& as_str() const { return text_; }
  bool operator==(const NodeRole&) const = default;
  auto operator<=>(const NodeRole&) const = default;

 private:
  explicit NodeRole(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// What a relation is for beyond its kind; same rule as NodeRole.
class RelationRole {
 public:
  RelationRole() = default;
  static RelationRole from_stored(std::string text) { return RelationRole(std::move(text)); }
  const std::string& as_str() const { return text_; }
  bool operator==(const RelationRole&) const = default;
  auto operator<=>(const RelationRole&) const = default;

 private:
  explicit RelationRole(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A role holding `text`, or none when the text breaks the identifier rule.
std::optional<NodeRole> node_role_new(std::string_view text);
std::optional<RelationRole> relation_role_new(std::string_view text);
inline const std::string& node_role_as_str(const NodeRole& r) { return r.as_str(); }
inline const std::string& relation_role_as_str(const RelationRole& r) { return r.as_str(); }

// One fact of the graph.
struct GraphNode {
  std::string id;
  GraphNodeKind kind = GraphNodeKind::Repository;
  std::string label;
  GraphLayer layer = GraphLayer::Governance;
  std::optional<types::RecordRef> source;
  std::optional<SymbolKind> symbol_kind;
  std::optional<GraphSourceLocation> location;
  std::optional<ManifestKind> manifest_kind;
  std::optional<NodeRole> node_role;

  bool operator==(const GraphNode&) const = default;
};

// One directed relation between two node ids; its source is required.
struct GraphEdge {
  std::string from;
  std::string to;
  GraphEdgeKind kind = GraphEdgeKind::DependsOn;
  GraphLayer layer = GraphLayer::Governance;
  DerivationClass derivation = DerivationClass::CanonicalRecord;
  types::RecordRef source;
  std::optional<GraphSourceLocation> location;
  std::optional<RelationRole> relation_role;

  bool operator==(const GraphEdge&) const = default;
};

inline GraphNode graph_node_clone(const GraphNode& n) { return n; }
inline GraphEdge graph_edge_clone(const GraphEdge& e) { return e; }

// ---- Writing ---------------------------------------------------------------
// Keys in declaration order; absent optional fields leave no key at all.

template <class E, std::enable_if_t<is_graph_enum_v<E>, int> = 0>
std::string_view name_of(E value);

json::Value to_value(const GraphSourceLocation& l);
json::Value to_value(const NodeRole& r);
json::Value to_value(const RelationRole& r);
json::Value to_value(const GraphNode& n);
json::Value to_value(const GraphEdge& e);
template <class E, std::enable_if_t<is_graph_enum_v<E>, int> = 0>
json::Value to_value(E value) {
  return json::Value(name_of(value));
}

void write(json::Writer& w, const GraphSourceLocation& l);
void write(json::Writer& w, const GraphNode& n);
void write(json::Writer& w, const GraphEdge& e);

// Compact JSON text (one shard line each).
std::string to_json_text(const GraphSourceLocation& l);
std::string to_json_text(const GraphNode& n);
std::string to_json_text(const GraphEdge& e);
std::string to_json_text(const NodeRole& r);
std::string to_json_text(const RelationRole& r);
template <class E, std::enable_if_t<is_graph_enum_v<E>, int> = 0>
std::string to_json_text(E value) {
  return json::write_compact(to_value(value));
}

// ---- Reading ---------------------------------------------------------------
// One record per call from JSON text; the error is the reader's text with
// " at line L column C" appended.

Result<GraphNode, std::string> read_graph_node(std::string_view text);
Result<GraphEdge, std::string> read_graph_edge(std::string_view text);
Result<GraphSourceLocation, std::string> read_graph_source_location(std::string_view text);

// Enumerations read from an in-memory value (query parameters); no position.
Result<GraphLayer, std::string> graph_layer_from_value(const json::Value& v);
Result<GraphEdgeKind, std::string> graph_edge_kind_from_value(const json::Value& v);
Result<SymbolKind, std::string> symbol_kind_from_value(const json::Value& v);

}  // namespace vantorel::graph

namespace vantorel::json {

template <>
struct EnumNames<graph::GraphLayer> {
  static constexpr std::string_view names[] = {"governance", "physical", "semantic", "build",
                                               "test",       "runtime",  "package"};
};
template <>
struct EnumNames<graph::GraphNodeKind> {
  static constexpr std::string_view names[] = {
      "repository", "work_item",      "acceptance_criterion", "evidence_run", "scope",
      "role",       "decision",       "policy",               "contract",     "invariant",
      "frozen_surface", "audit_finding", "directory",          "file",         "workspace",
      "configuration_file", "nested_repository", "symbol",    "manifest"};
};
template <>
struct EnumNames<graph::GraphEdgeKind> {
  static constexpr std::string_view names[] = {
      "depends_on", "reverse_dependency", "contains",   "supported_by", "supports_work_item",
      "owned_by",   "affects",            "supersedes", "concerns",     "constrained_by",
      "intersects", "applies_to",         "allows",     "belongs_to_workspace", "configured_by",
      "defines",    "imports",            "exports",    "implements",   "extends",
      "references", "calls",              "uses_type"};
};
template <>
struct EnumNames<graph::SymbolKind> {
  static constexpr std::string_view names[] = {"module",   "function",       "method",     "type",
                                               "enum",     "interface",      "implementation",
                                               "type_alias", "constant",     "macro",      "test"};
};
template <>
struct EnumNames<graph::ManifestKind> {
  static constexpr std::string_view names[] = {"cargo_package",  "python_project", "node_package",
                                               "type_script_config", "ci_workflow", "json_document",
                                               "toml_document",  "yaml_document",  "markdown_document"};
};
template <>
struct EnumNames<graph::DerivationClass> {
  static constexpr std::string_view names[] = {"canonical_record", "filesystem", "manifest", "parser",
                                               "build_metadata",   "heuristic",  "inferred"};
};

// Roles are any JSON string when read; the identifier rule is not applied.
template <>
struct Reader<graph::NodeRole> {
  static Status read(Deserializer& d, graph::NodeRole& out) {
    std::string text;
    Status s = d.read_string(text, "a string");
    if (s) out = graph::NodeRole::from_stored(std::move(text));
    return s;
  }
};
template <>
struct Reader<graph::RelationRole> {
  static Status read(Deserializer& d, graph::RelationRole& out) {
    std::string text;
    Status s = d.read_string(text, "a string");
    if (s) out = graph::RelationRole::from_stored(std::move(text));
    return s;
  }
};

template <>
struct Reader<graph::GraphSourceLocation> {
  static Status read(Deserializer& d, graph::GraphSourceLocation& out) {
    using L = graph::GraphSourceLocation;
    return read_record(d, "struct GraphSourceLocation", out,
                       required("start_byte", &L::start_byte), required("end_byte", &L::end_byte),
                       required("start_row", &L::start_row), required("start_column", &L::start_column),
                       required("end_row", &L::end_row), required("end_column", &L::end_column));
  }
};

// `source` may be null but an array must reach it; the four later optional
// fields may be left off an array's end.
template <>
struct Reader<graph::GraphNode> {
  static Status read(Deserializer& d, graph::GraphNode& out) {
    using N = graph::GraphNode;
    return read_record(d, "struct GraphNode", out, required("id", &N::id),
                       required("kind", &N::kind), required("label", &N::label), defaulted("layer", &N::layer),
                       optional("source", &N::source), defaulted("symbol_kind", &N::symbol_kind),
                       defaulted("location", &N::location), defaulted("manifest_kind", &N::manifest_kind),
                       defaulted("node_role", &N::node_role));
  }
};

template <>
struct Reader<graph::GraphEdge> {
  static Status read(Deserializer& d, graph::GraphEdge& out) {
    using E = graph::GraphEdge;
    return read_record(d, "struct GraphEdge", out, required("from", &E::from),
                       required("to", &E::to), required("kind", &E::kind), defaulted("layer", &E::layer),
                       defaulted("derivation", &E::derivation), required("source", &E::source),
                       defaulted("location", &E::location), defaulted("relation_role", &E::relation_role));
  }
};

}  // namespace vantorel::json

namespace vantorel::graph {

template <class E, std::enable_if_t<is_graph_enum_v<E>, int>>
std::string_view name_of(E value) {
  return json::enum_name(value);
}

}  // namespace vantorel::graph
