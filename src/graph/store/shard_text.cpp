/*
 * Turns one node or edge into a line of JSON by appending literal fragments, which carry the
 * braces, commas and colons, and the field values between them. Texts pass through quoted, the one
 * step that can fail; its false travels up through record_ref to the append functions, which stop
 * at once and undo nothing. The size estimates mirror the same fields, so a field added to a line
 * belongs in its estimate too.
 */
#include "graph/store/shard_text.hpp"

#include <charconv>
#include <string_view>

#include "json/scan.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"

namespace vantorel::graph::store {

namespace {

// Most texts of a graph are plain ASCII with nothing to escape: those are
// copied whole; anything else takes the JSON writer's own escaping, after
// the same UTF-8 check the writer makes.
bool quoted(std::string& out, std::string_view text) {
  bool high = false;
  // Without the test of high, a text with nothing to escape but with non-ASCII bytes would skip
  // the UTF-8 check.
  if (json::detail::find_string_stop(text.data(), 0, text.size(), high) == text.size() && !high) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return true;
  }
  // Checked before anything is appended, so a refused text adds no bytes itself; the fields
  // written before it stay in out.
  if (!json::is_valid_utf8(text)) return false;
  json::append_quoted(out, text);
  return true;
}

void number(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars always fits and its error code needs no
  // test.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// `,"key":` for a key known to need no escaping.
void key(std::string& out, std::string_view fragment) { out.append(fragment); }

bool record_ref(std::string& out, const types::RecordRef& ref) {
  key(out, "{\"kind\":");
  if (!quoted(out, json::enum_name(ref.kind))) return false;
  key(out, ",\"id\":");
  if (!quoted(out, ref.id)) return false;
  key(out, ",\"path\":");
  if (!quoted(out, ref.path)) return false;
  out.push_back('}');
  return true;
}

// Holds numbers only, so unlike record_ref it cannot fail and returns nothing to check.
void location(std::string& out, const GraphSourceLocation& l) {
  key(out, "{\"start_byte\":");
  number(out, l.start_byte);
  key(out, ",\"end_byte\":");
  number(out, l.end_byte);
  key(out, ",\"start_row\":");
  number(out, l.start_row);
  key(out, ",\"start_column\":");
  number(out, l.start_column);
  key(out, ",\"end_row\":");
  number(out, l.end_row);
  key(out, ",\"end_column\":");
  number(out, l.end_column);
  out.push_back('}');
}

// Quotes, punctuation and key names of the fixed parts of a line.
constexpr std::size_t kNodeFrame = 160;
// Includes the source object, which every edge has; kSourceFrame is added for nodes only.
constexpr std::size_t kEdgeFrame = 170;
// The fixed characters with the leading source key come to 39, leaving 17 for the kind name.
constexpr std::size_t kSourceFrame = 56;
// Keys and punctuation take 93 characters, leaving 57 for the six numbers.
constexpr std::size_t kLocationFrame = 150;

}  // namespace

bool append_node_line(std::string& out, const GraphNode& n) {
  key(out, "{\"id\":");
  if (!quoted(out, n.id)) return false;
  key(out, ",\"kind\":");
  if (!quoted(out, name_of(n.kind))) return false;
  key(out, ",\"label\":");
  if (!quoted(out, n.label)) return false;
  key(out, ",\"layer\":");
  if (!quoted(out, name_of(n.layer))) return false;
  if (n.source) {
    key(out, ",\"source\":");
    if (!record_ref(out, *n.source)) return false;
  }
  if (n.symbol_kind) {
    key(out, ",\"symbol_kind\":");
    if (!quoted(out, name_of(*n.symbol_kind))) return false;
  }
  if (n.location) {
    key(out, ",\"location\":");
    location(out, *n.location);
  }
  if (n.manifest_kind) {
    key(out, ",\"manifest_kind\":");
    if (!quoted(out, name_of(*n.manifest_kind))) return false;
  }
  if (n.node_role) {
    key(out, ",\"node_role\":");
    if (!quoted(out, n.node_role->as_str())) return false;
  }
  out.append("}\n");
  return true;
}

bool append_edge_line(std::string& out, const GraphEdge& e) {
  key(out, "{\"from\":");
  if (!quoted(out, e.from)) return false;
  key(out, ",\"to\":");
  if (!quoted(out, e.to)) return false;
  key(out, ",\"kind\":");
  if (!quoted(out, name_of(e.kind))) return false;
  key(out, ",\"layer\":");
  if (!quoted(out, name_of(e.layer))) return false;
  key(out, ",\"derivation\":");
  if (!quoted(out, name_of(e.derivation))) return false;
  key(out, ",\"source\":");
  if (!record_ref(out, e.source)) return false;
  if (e.location) {
    key(out, ",\"location\":");
    location(out, *e.location);
  }
  if (e.relation_role) {
    key(out, ",\"relation_role\":");
    if (!quoted(out, e.relation_role->as_str())) return false;
  }
  out.append("}\n");
  return true;
}

// A node with a 10-byte id, a 5-byte label and a location, but no source or role, gives 160 + 10 +
// 5 + 150 = 325. Enum names are not measured but left to the frame.
std::size_t estimated_line_size(const GraphNode& n) {
  std::size_t size = kNodeFrame + n.id.size() + n.label.size();
  if (n.source) size += kSourceFrame + n.source->id.size() + n.source->path.size();
  if (n.location) size += kLocationFrame;
  if (n.node_role) size += n.node_role->as_str().size();
  return size;
}

std::size_t estimated_line_size(const GraphEdge& e) {
  std::size_t size = kEdgeFrame + e.from.size() + e.to.size() + e.source.id.size() + e.source.path.size();
  if (e.location) size += kLocationFrame;
  if (e.relation_role) size += e.relation_role->as_str().size();
  return size;
}

}  // namespace vantorel::graph::store
