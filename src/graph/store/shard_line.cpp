#include "graph/store/shard_line.hpp"

#include <cstdint>
#include <cstring>

#include "json/text.hpp"

namespace vantorel::graph::store {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // The literals are compile-time constants, so the comparison is inlined.
  template <std::size_t N>
  bool literal(const char (&expected)[N]) {
    constexpr std::size_t length = N - 1;
    if (s_.size() - i_ < length || std::memcmp(s_.data() + i_, expected, length) != 0) return false;
    i_ += length;
    return true;
  }
  // A string of valid UTF-8 without escapes or control characters.
  bool string(std::string_view& out) {
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const std::size_t start = ++i_;
    bool ascii = true;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(start, i_ - start);
        ++i_;
        return ascii || json::is_valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      ++i_;
    }
    return false;
  }
  bool string(std::string& out) {
    std::string_view view;
    if (!string(view)) return false;
    out.assign(view);
    return true;
  }
  bool u64(std::uint64_t& out) {
    const std::size_t start = i_;
    std::uint64_t value = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(s_[i_] - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++i_;
    }
    const std::size_t length = i_ - start;
    if (length == 0 || (length > 1 && s_[start] == '0')) return false;
    // A fraction or exponent is not the canonical form.
    if (i_ < s_.size() && (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) return false;
    out = value;
    return true;
  }
  template <class E>
  bool variant(E& out) {
    std::string_view name;
    if (!string(name)) return false;
    auto value = json::enum_from_name<E>(name);
    if (!value) return false;
    out = *value;
    return true;
  }
  bool at_end() const { return i_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool record_ref(Cursor& c, types::RecordRef& out) {
  return c.literal("{\"kind\":") && c.variant(out.kind) && c.literal(",\"id\":") && c.string(out.id) &&
         c.literal(",\"path\":") && c.string(out.path) && c.literal("}");
}

bool location(Cursor& c, GraphSourceLocation& out) {
  return c.literal("{\"start_byte\":") && c.u64(out.start_byte) && c.literal(",\"end_byte\":") &&
         c.u64(out.end_byte) && c.literal(",\"start_row\":") && c.u64(out.start_row) &&
         c.literal(",\"start_column\":") && c.u64(out.start_column) && c.literal(",\"end_row\":") &&
         c.u64(out.end_row) && c.literal(",\"end_column\":") && c.u64(out.end_column) && c.literal("}");
}

}  // namespace

std::optional<GraphNode> parse_canonical_node_line(std::string_view line) {
  Cursor c(line);
  GraphNode n;
  if (!(c.literal("{\"id\":") && c.string(n.id) && c.literal(",\"kind\":") && c.variant(n.kind) &&
        c.literal(",\"label\":") && c.string(n.label) && c.literal(",\"layer\":") && c.variant(n.layer)))
    return std::nullopt;
  if (c.literal(",\"source\":")) {
    n.source.emplace();
    if (!record_ref(c, *n.source)) return std::nullopt;
  }
  if (c.literal(",\"symbol_kind\":")) {
    n.symbol_kind.emplace();
    if (!c.variant(*n.symbol_kind)) return std::nullopt;
  }
  if (c.literal(",\"location\":")) {
    n.location.emplace();
    if (!location(c, *n.location)) return std::nullopt;
  }
  if (c.literal(",\"manifest_kind\":")) {
    n.manifest_kind.emplace();
    if (!c.variant(*n.manifest_kind)) return std::nullopt;
  }
  if (c.literal(",\"node_role\":")) {
    std::string role;
    if (!c.string(role)) return std::nullopt;
    n.node_role = NodeRole::from_stored(std::move(role));
  }
  if (!(c.literal("}") && c.at_end())) return std::nullopt;
  return n;
}

std::optional<GraphEdge> parse_canonical_edge_line(std::string_view line) {
  Cursor c(line);
  GraphEdge e;
  if (!(c.literal("{\"from\":") && c.string(e.from) && c.literal(",\"to\":") && c.string(e.to) &&
        c.literal(",\"kind\":") && c.variant(e.kind) && c.literal(",\"layer\":") && c.variant(e.layer) &&
        c.literal(",\"derivation\":") && c.variant(e.derivation) && c.literal(",\"source\":") &&
        record_ref(c, e.source)))
    return std::nullopt;
  if (c.literal(",\"location\":")) {
    e.location.emplace();
    if (!location(c, *e.location)) return std::nullopt;
  }
  if (c.literal(",\"relation_role\":")) {
    std::string role;
    if (!c.string(role)) return std::nullopt;
    e.relation_role = RelationRole::from_stored(std::move(role));
  }
  if (!(c.literal("}") && c.at_end())) return std::nullopt;
  return e;
}

}  // namespace vantorel::graph::store
