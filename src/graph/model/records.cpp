/*
 * Converts graph nodes, edges and source spans to JSON text and back, and checks the text of new
 * roles. Writing exists in two parallel forms: the to_value functions build a value tree, while
 * the write functions stream keys directly into a writer. compact_text tries the stream first and
 * falls back to the tree, so both forms must give the same keys in the same order. Reading hands
 * over to the typed readers of the json namespace and reduces their errors to plain text.
 */
#include "graph/model/records.hpp"

#include <utility>

namespace vantorel::graph {

bool is_valid_identifier(std::string_view text) {
  // Rejecting empty text here also makes the access to text[0] below valid. The limit counts
  // bytes, which equals characters for accepted text, as only ASCII passes.
  if (text.empty() || text.size() > 64) return false;
  if (text[0] < 'a' || text[0] > 'z') return false;
  // Explicit ranges keep the rule independent of the locale. "ci_2" passes, while "2ci", "_ci" and
  // "Ci" fail, the first two because of their first character.
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Text that breaks the rule gives none rather than a repaired role, so a caller that assigns the
// result directly to an optional field leaves that field empty.
std::optional<NodeRole> node_role_new(std::string_view text) {
  if (!is_valid_identifier(text)) return std::nullopt;
  return NodeRole::from_stored(std::string(text));
}

std::optional<RelationRole> relation_role_new(std::string_view text) {
  if (!is_valid_identifier(text)) return std::nullopt;
  return RelationRole::from_stored(std::string(text));
}

// ---- Writing ---------------------------------------------------------------

json::Value to_value(const GraphSourceLocation& l) {
  // The keys and their order mirror the write overload for spans; change both together.
  json::Object o;
  o.reserve(6);
  o.append_unique("start_byte", json::Value(l.start_byte));
  o.append_unique("end_byte", json::Value(l.end_byte));
  o.append_unique("start_row", json::Value(l.start_row));
  o.append_unique("start_column", json::Value(l.start_column));
  o.append_unique("end_row", json::Value(l.end_row));
  o.append_unique("end_column", json::Value(l.end_column));
  return json::Value(std::move(o));
}

// A role is a bare JSON string, not an object.
json::Value to_value(const NodeRole& r) { return json::Value(r.as_str()); }
json::Value to_value(const RelationRole& r) { return json::Value(r.as_str()); }

json::Value to_value(const GraphNode& n) {
  json::Object o;
  // Room for the largest case: three plain fields and the layer are always written, and up to five
  // optional ones follow.
  o.reserve(9);
  o.append_unique("id", json::Value(n.id));
  o.append_unique("kind", to_value(n.kind));
  o.append_unique("label", json::Value(n.label));
  o.append_unique("layer", to_value(n.layer));
  // A node without a source has no "source" key here, rather than a null one.
  if (n.source) o.append_unique("source", types::to_value(*n.source));
  if (n.symbol_kind) o.append_unique("symbol_kind", to_value(*n.symbol_kind));
  if (n.location) o.append_unique("location", to_value(*n.location));
  if (n.manifest_kind) o.append_unique("manifest_kind", to_value(*n.manifest_kind));
  if (n.node_role) o.append_unique("node_role", to_value(*n.node_role));
  return json::Value(std::move(o));
}

// The tree counterpart of the streamed edge. Unlike a node's source, an edge's source is written
// unconditionally; only location and relation_role can be left out.
json::Value to_value(const GraphEdge& e) {
  json::Object o;
  o.reserve(8);
  o.append_unique("from", json::Value(e.from));
  o.append_unique("to", json::Value(e.to));
  o.append_unique("kind", to_value(e.kind));
  o.append_unique("layer", to_value(e.layer));
  o.append_unique("derivation", to_value(e.derivation));
  o.append_unique("source", types::to_value(e.source));
  if (e.location) o.append_unique("location", to_value(*e.location));
  if (e.relation_role) o.append_unique("relation_role", to_value(*e.relation_role));
  return json::Value(std::move(o));
}

// Each key call must be followed by exactly one value, and the caller's writer is left open so
// that a span can be nested inside a node or edge.
void write(json::Writer& w, const GraphSourceLocation& l) {
  w.begin_object();
  w.key("start_byte");
  w.u64(l.start_byte);
  w.key("end_byte");
  w.u64(l.end_byte);
  w.key("start_row");
  w.u64(l.start_row);
  w.key("start_column");
  w.u64(l.start_column);
  w.key("end_row");
  w.u64(l.end_row);
  w.key("end_column");
  w.u64(l.end_column);
  w.end_object();
}

// A new field must be added here, in to_value and in the JSON reader of GraphNode; otherwise it is
// lost in one form or on reading back.
void write(json::Writer& w, const GraphNode& n) {
  w.begin_object();
  w.key("id");
  w.string(n.id);
  w.key("kind");
  // Takes the name from the same name_of function that to_value uses for enumerations, so the two
  // forms cannot differ in spelling.
  w.string(name_of(n.kind));
  w.key("label");
  w.string(n.label);
  w.key("layer");
  w.string(name_of(n.layer));
  if (n.source) {
    w.key("source");
    types::write(w, *n.source);
  }
  if (n.symbol_kind) {
    w.key("symbol_kind");
    w.string(name_of(*n.symbol_kind));
  }
  if (n.location) {
    w.key("location");
    // Resolves to the span overload above, which writes a complete object as the value of
    // "location".
    write(w, *n.location);
  }
  if (n.manifest_kind) {
    w.key("manifest_kind");
    w.string(name_of(*n.manifest_kind));
  }
  if (n.node_role) {
    w.key("node_role");
    w.string(n.node_role->as_str());
  }
  w.end_object();
}

void write(json::Writer& w, const GraphEdge& e) {
  w.begin_object();
  w.key("from");
  w.string(e.from);
  w.key("to");
  w.string(e.to);
  w.key("kind");
  w.string(name_of(e.kind));
  w.key("layer");
  w.string(name_of(e.layer));
  w.key("derivation");
  w.string(name_of(e.derivation));
  w.key("source");
  types::write(w, e.source);
  // The test encloses the key as well as the value, so an absent field leaves no dangling key
  // behind.
  if (e.location) {
    w.key("location");
    write(w, *e.location);
  }
  if (e.relation_role) {
    w.key("relation_role");
    w.string(e.relation_role->as_str());
  }
  w.end_object();
}

namespace {

// The streaming writer refuses ill-formed UTF-8; the value writer repairs it,
// so text that the fast road cannot encode is still written.
template <class T>
std::string compact_text(const T& record) {
  json::Writer w(json::Style::Compact);
  write(w, record);
  // Success is known only once the writer is finished. On failure the partial text is dropped and
  // the whole record is written again from its value tree, so callers see no error.
  Result<std::string, std::string> text = std::move(w).finish();
  if (text) return std::move(text).value();
  return json::write_compact(to_value(record));
}

// Keeps the value but turns a json::Error into its text, so callers of the graph functions need
// not handle the json error type.
template <class T>
Result<T, std::string> read_text(std::string_view text) {
  Result<T, json::Error> r = json::from_text<T>(text);
  if (!r) return fail(r.error().text());
  return std::move(r).value();
}

// The same reduction for input that is already parsed; it starts from a value and not from text.
template <class T>
Result<T, std::string> read_value(const json::Value& v) {
  Result<T, json::Error> r = json::from_value<T>(v);
  if (!r) return fail(r.error().text());
  return std::move(r).value();
}

}  // namespace

std::string to_json_text(const GraphSourceLocation& l) { return compact_text(l); }
std::string to_json_text(const GraphNode& n) { return compact_text(n); }
std::string to_json_text(const GraphEdge& e) { return compact_text(e); }
// Roles have no streaming overload in this namespace, so they go directly through the value
// writer.
std::string to_json_text(const NodeRole& r) { return json::write_compact(to_value(r)); }
std::string to_json_text(const RelationRole& r) { return json::write_compact(to_value(r)); }

// ---- Reading ---------------------------------------------------------------

Result<GraphNode, std::string> read_graph_node(std::string_view text) { return read_text<GraphNode>(text); }
Result<GraphEdge, std::string> read_graph_edge(std::string_view text) { return read_text<GraphEdge>(text); }
Result<GraphSourceLocation, std::string> read_graph_source_location(std::string_view text) {
  return read_text<GraphSourceLocation>(text);
}

// The accepted names come from the EnumNames tables, whose entries must stay in the declaration
// order of the enumerations.
Result<GraphLayer, std::string> graph_layer_from_value(const json::Value& v) { return read_value<GraphLayer>(v); }
Result<GraphEdgeKind, std::string> graph_edge_kind_from_value(const json::Value& v) {
  return read_value<GraphEdgeKind>(v);
}
Result<SymbolKind, std::string> symbol_kind_from_value(const json::Value& v) { return read_value<SymbolKind>(v); }

}  // namespace vantorel::graph
