/*
 * Reads stored graph lines in one exact spelling, without a general JSON parse. A cursor walks the
 * line through a fixed grammar, one for nodes and one for relations, and hands what it reads to a
 * sink, which fills a whole record or keeps views into the line. A line that strays from the
 * spelling is refused; the functions that must also take other spellings then turn to the general
 * reader. The comparisons at the end order lines by their views first and decode whole records
 * just for ties. Views borrow their text, so the line or record behind them must outlive them.
 */
#include "graph/store/shard_line.hpp"

#include <cstdint>
#include <cstring>
#include <functional>

#include "graph/model/repository_graph.hpp"
#include "graph/store/format.hpp"
#include "graph/store/shard_text.hpp"
#include "json/text.hpp"

namespace vantorel::graph::store {

namespace {

// A forward reader over one line. A literal that does not match leaves the position alone, which
// is how optional keys are probed; the other readers may stop midway when they fail, so their
// failure has to end the reading of the line. The position never passes the end of the text, and
// the unsigned subtractions below rely on that.
class Cursor {
 public:
  // `at` must not exceed the text's size, or the count of remaining bytes would wrap around.
  explicit Cursor(std::string_view text, std::size_t at = 0) : s_(text), i_(at) {}

  // The literals are compile-time constants, so the comparison is inlined.
  template <std::size_t N>
  bool literal(const char (&expected)[N]) {
    // The array's size counts the terminating NUL, which the line does not hold: `,"to":` is an
    // array of 7 and 6 bytes are compared.
    constexpr std::size_t length = N - 1;
    if (s_.size() - i_ < length || std::memcmp(s_.data() + i_, expected, length) != 0) return false;
    i_ += length;
    return true;
  }
  // A string of valid UTF-8 without escapes or control characters.
  bool string(std::string_view& out) {
    // On success the view excludes both quotes and the cursor stands just after the closing one.
    // The view points into the line, so nothing is copied.
    if (i_ >= s_.size() || s_[i_] != '"') return false;
    const std::size_t start = ++i_;
    bool ascii = true;
    while (i_ < s_.size()) {
      skip_plain_words();
      // The skip may have consumed the text exactly to its end, so the bound is checked again
      // before a byte is read.
      if (i_ >= s_.size()) break;
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out = s_.substr(start, i_ - start);
        ++i_;
        // The skip stops at any byte of 0x80 or above, so such a byte always reaches the loop and
        // clears `ascii`. Pure ASCII text therefore needs no UTF-8 check.
        return ascii || json::is_valid_utf8(out);
      }
      // A backslash is refused, not decoded: the decoded text would differ from the bytes in the
      // line, and a view could not show it.
      if (c == '\\' || c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      ++i_;
    }
    return false;
  }
  // Skips whole eight-byte words of printable ASCII other than '"' and '\\':
  // most of a line is such text, and a word is tested in a few operations.
  // Whatever stops the skip is looked at byte by byte.
  void skip_plain_words() {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    while (s_.size() - i_ >= 8) {
      std::uint64_t word;
      // Copying the bytes avoids an unaligned read. Byte order does not matter, since the test
      // asks whether any byte is marked, not which one.
      std::memcpy(&word, s_.data() + i_, 8);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      // A byte's high bit is set below when it is zero (a quote or a
      // backslash once xored) or under 0x20; a borrow may mark a later byte
      // as well, which only ends the skip early. Bytes of 0x80 and above end
      // it by their own high bit.
      const std::uint64_t marked = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                                   ((word - kOnes * 0x20) & ~word) | word;
      if ((marked & kHighs) != 0) return;
      i_ += 8;
    }
  }
  // The copying form, for text that must outlive the line; `out` is untouched on failure.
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
      // Tests for overflow before multiplying. With 1844674407370955161 read so far, a digit 5
      // gives exactly UINT64_MAX and passes; for a digit 6 the limit drops to 1844674407370955160
      // and the number is refused.
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++i_;
    }
    const std::size_t length = i_ - start;
    // One spelling per number: `0` is read, while `07` and an empty run of digits (as before a
    // minus sign) are refused.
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
    // A name the enum does not know refuses the whole line, leaving the decision to the caller's
    // general reader, if it has one.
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

// The six numbers must come in this key order. On false `out` may be partly filled.
bool read_location(Cursor& c, GraphSourceLocation& out) {
  return c.literal("{\"start_byte\":") && c.u64(out.start_byte) && c.literal(",\"end_byte\":") &&
         c.u64(out.end_byte) && c.literal(",\"start_row\":") && c.u64(out.start_row) &&
         c.literal(",\"start_column\":") && c.u64(out.start_column) && c.literal(",\"end_row\":") &&
         c.u64(out.end_row) && c.literal(",\"end_column\":") && c.u64(out.end_column) && c.literal("}");
}


// The grammar of a writer-shaped line, once; what is kept of each field is
// the sink's business (a whole record, or only the parts verification checks).
template <class Sink>
bool node_grammar(std::string_view line, Sink& sink) {
  // Values go to the sink as they are read, so a line refused near its end has already filled part
  // of it. Callers use the sink's contents only when this returns true.
  Cursor c(line);
  std::string_view text;
  GraphNodeKind kind{};
  GraphLayer layer{};
  if (!(c.literal("{\"id\":") && c.string(text))) return false;
  // `text` is reused for the label next, so the id is handed over first. A sink may keep the view
  // itself, since it points into the line and not into `text`.
  sink.id(text);
  if (!(c.literal(",\"kind\":") && c.variant(kind) && c.literal(",\"label\":") && c.string(text))) return false;
  sink.kind(kind);
  sink.label(text);
  if (!(c.literal(",\"layer\":") && c.variant(layer))) return false;
  sink.layer(layer);
  // An absent optional key leaves the cursor where it is and the next key is tried there. Keys out
  // of order fail at the end: with `location` before `symbol_kind`, the location is read, no later
  // key matches, and the closing brace meets a comma.
  if (c.literal(",\"source\":")) {
    types::RecordKind ref_kind{};
    std::string_view ref_id;
    std::string_view ref_path;
    if (!(c.literal("{\"kind\":") && c.variant(ref_kind) && c.literal(",\"id\":") && c.string(ref_id) &&
          c.literal(",\"path\":") && c.string(ref_path) && c.literal("}")))
      return false;
    sink.source(ref_kind, ref_id, ref_path);
  }
  if (c.literal(",\"symbol_kind\":")) {
    SymbolKind symbol{};
    if (!c.variant(symbol)) return false;
    sink.symbol_kind(symbol);
  }
  if (c.literal(",\"location\":")) {
    GraphSourceLocation at;
    if (!read_location(c, at)) return false;
    sink.location(at);
  }
  if (c.literal(",\"manifest_kind\":")) {
    ManifestKind manifest{};
    if (!c.variant(manifest)) return false;
    sink.manifest_kind(manifest);
  }
  if (c.literal(",\"node_role\":")) {
    if (!c.string(text)) return false;
    sink.role(text);
  }
  // Nothing may follow the brace, not even a space or a line feed, so the caller passes the line
  // without its terminator.
  return c.literal("}") && c.at_end();
}

// Starts with the cursor just after the closing quote of `to`, so that a caller who already has
// both ends need not read them again. Unlike a node's, a relation's source is required.
template <class Sink>
bool edge_grammar_past_ends(Cursor& c, std::string_view from, std::string_view to, Sink& sink) {
  GraphEdgeKind kind{};
  GraphLayer layer{};
  DerivationClass derivation{};
  types::RecordKind ref_kind{};
  std::string_view ref_id;
  std::string_view ref_path;
  if (!(c.literal(",\"kind\":") && c.variant(kind) && c.literal(",\"layer\":") && c.variant(layer) &&
        c.literal(",\"derivation\":") && c.variant(derivation) && c.literal(",\"source\":") &&
        c.literal("{\"kind\":") && c.variant(ref_kind) && c.literal(",\"id\":") && c.string(ref_id) &&
        c.literal(",\"path\":") && c.string(ref_path) && c.literal("}")))
    return false;
  // Reported once all the required fields have been read; a failure before this point leaves the
  // sink untouched.
  sink.ends(from, to, kind, layer, derivation);
  sink.source(ref_kind, ref_id, ref_path);
  if (c.literal(",\"location\":")) {
    GraphSourceLocation at;
    if (!read_location(c, at)) return false;
    sink.location(at);
  }
  if (c.literal(",\"relation_role\":")) {
    std::string_view text;
    if (!c.string(text)) return false;
    sink.role(text);
  }
  return c.literal("}") && c.at_end();
}

template <class Sink>
bool edge_grammar(std::string_view line, Sink& sink) {
  Cursor c(line);
  std::string_view from;
  std::string_view to;
  return c.literal("{\"from\":") && c.string(from) && c.literal(",\"to\":") && c.string(to) &&
         edge_grammar_past_ends(c, from, to, sink);
}

// Writes through to the caller's record. Optional fields missing from the line are not cleared,
// which is why the record must start out default-constructed.
struct NodeRecordSink {
  GraphNode& n;
  void id(std::string_view v) { n.id.assign(v); }
  void kind(GraphNodeKind v) { n.kind = v; }
  void label(std::string_view v) { n.label.assign(v); }
  void layer(GraphLayer v) { n.layer = v; }
  void source(types::RecordKind k, std::string_view i, std::string_view p) {
    types::RecordRef& ref = n.source.emplace();
    ref.kind = k;
    ref.id.assign(i);
    ref.path.assign(p);
  }
  void symbol_kind(SymbolKind v) { n.symbol_kind = v; }
  void location(const GraphSourceLocation& v) { n.location = v; }
  void manifest_kind(ManifestKind v) { n.manifest_kind = v; }
  void role(std::string_view v) { n.node_role = NodeRole::from_stored(std::string(v)); }
};

struct EdgeRecordSink {
  GraphEdge& e;
  void ends(std::string_view from, std::string_view to, GraphEdgeKind kind, GraphLayer layer,
            DerivationClass derivation) {
    e.from.assign(from);
    e.to.assign(to);
    e.kind = kind;
    e.layer = layer;
    e.derivation = derivation;
  }
  void source(types::RecordKind k, std::string_view i, std::string_view p) {
    e.source.kind = k;
    e.source.id.assign(i);
    e.source.path.assign(p);
  }
  void location(const GraphSourceLocation& v) { e.location = v; }
  void role(std::string_view v) { e.relation_role = RelationRole::from_stored(std::string(v)); }
};

// Keeps views instead of copies. The line itself is not known here; view_canonical_node_line adds
// it after the grammar has succeeded.
struct NodeViewSink {
  NodeLineView v;
  void id(std::string_view x) { v.id = x; }
  void kind(GraphNodeKind x) { v.kind = x; }
  void label(std::string_view) {}
  void layer(GraphLayer x) { v.layer = x; }
  void source(types::RecordKind, std::string_view, std::string_view p) { v.source_path = p; }
  void symbol_kind(SymbolKind) {}
  void location(const GraphSourceLocation&) {}
  void manifest_kind(ManifestKind) { v.has_manifest_kind = true; }
  void role(std::string_view) {}
};

struct NodeTextsSink {
  NodeTextsView v;
  void id(std::string_view x) { v.id = x; }
  void kind(GraphNodeKind) {}
  void label(std::string_view x) { v.label = x; }
  void layer(GraphLayer x) { v.layer = x; }
  void source(types::RecordKind, std::string_view, std::string_view p) { v.source_path = p; }
  void symbol_kind(SymbolKind) {}
  void location(const GraphSourceLocation&) {}
  void manifest_kind(ManifestKind) {}
  void role(std::string_view x) { v.role = x; }
};

// The location is checked by the grammar but dropped here; whoever needs it decodes the record
// from the view's line.
struct EdgeViewSink {
  EdgeLineView v;
  void ends(std::string_view from, std::string_view to, GraphEdgeKind kind, GraphLayer layer,
            DerivationClass derivation) {
    v.from = from;
    v.to = to;
    v.kind = kind;
    v.layer = layer;
    v.derivation = derivation;
  }
  void source(types::RecordKind k, std::string_view i, std::string_view p) {
    v.source_kind = k;
    v.source_id = i;
    v.source_path = p;
  }
  void location(const GraphSourceLocation&) {}
  void role(std::string_view r) { v.relation_role = r; }
};

}  // namespace

bool parse_canonical_node_line_into(std::string_view line, GraphNode& out) {
  NodeRecordSink sink{out};
  return node_grammar(line, sink);
}

bool parse_canonical_edge_line_into(std::string_view line, GraphEdge& out) {
  EdgeRecordSink sink{out};
  return edge_grammar(line, sink);
}

// The record is local, so one left half filled by a refused line is discarded.
std::optional<GraphNode> parse_canonical_node_line(std::string_view line) {
  GraphNode node;
  if (!parse_canonical_node_line_into(line, node)) return std::nullopt;
  return node;
}

std::optional<GraphEdge> parse_canonical_edge_line(std::string_view line) {
  GraphEdge edge;
  if (!parse_canonical_edge_line_into(line, edge)) return std::nullopt;
  return edge;
}

std::optional<NodeLineView> view_canonical_node_line(std::string_view line) {
  NodeViewSink sink;
  if (!node_grammar(line, sink)) return std::nullopt;
  sink.v.line = line;
  return sink.v;
}

std::optional<NodeTextsView> view_canonical_node_texts(std::string_view line) {
  NodeTextsSink sink;
  if (!node_grammar(line, sink)) return std::nullopt;
  return sink.v;
}

std::optional<EdgeLineView> view_canonical_edge_line(std::string_view line) {
  EdgeViewSink sink;
  if (!edge_grammar(line, sink)) return std::nullopt;
  sink.v.line = line;
  return sink.v;
}

std::optional<EdgeLineView> view_canonical_edge_line_past_ends(const EdgeLineEnds& ends) {
  const std::string_view line = ends.line;
  // The ends may lie in a different buffer from the line. Built-in `<` gives no dependable order
  // for unrelated pointers, whereas std::less does.
  const std::less<const char*> before;
  // Points at the closing quote of `to` when the text lies in the line. It must come strictly
  // before the line's end, so the bounds are tested before it is dereferenced.
  const char* const to_end = ends.to.data() + ends.to.size();
  // Ends read aside (a line with escapes) do not lie in the line.
  if (before(ends.to.data(), line.data()) || !before(to_end, line.data() + line.size()) || *to_end != '"')
    return std::nullopt;
  // Resumes one past that quote. In `{"from":"a","to":"b","kind":...` the quote is at offset 19,
  // so reading starts at 20, on the comma before `kind`.
  Cursor c(line, static_cast<std::size_t>(to_end - line.data()) + 1);
  EdgeViewSink sink;
  if (!edge_grammar_past_ends(c, ends.from, ends.to, sink)) return std::nullopt;
  sink.v.line = line;
  return sink.v;
}

std::optional<EdgeLineView> view_escaped_edge_line(std::string_view line, std::deque<GraphEdge>& records) {
  auto record = read_graph_edge(line);
  if (!record) return std::nullopt;
  std::string written;
  // Writes the record back and demands the same bytes; the extra one in the size is the terminator
  // the writer appends. Different spacing or a different way of escaping the same text is thereby
  // refused.
  if (!append_edge_line(written, *record) || written.size() != line.size() + 1 ||
      std::string_view(written).substr(0, line.size()) != line)
    return std::nullopt;
  // The view is taken after the record has reached its final place, because a short string may
  // keep its characters inside the object and moving it would leave the view dangling. Appending
  // to a deque does not move the records already there.
  EdgeLineView view = view_of(records.emplace_back(std::move(record).value()));
  view.line = line;
  return view;
}

// Decides by address, not by content: an id whose bytes lie within the line was viewed in place,
// while one held by a separate record lies elsewhere.
bool NodeShardLines::read_aside(const NodeLineView& view) const {
  // A line in the writer's form is viewed in place: its id lies in it.
  const std::less_equal<const char*> not_after;
  const bool in_line = not_after(view.line.data(), view.id.data()) &&
                       not_after(view.id.data() + view.id.size(), view.line.data() + view.line.size());
  return !in_line;
}

// Only the sign of the result has meaning; its size is not normalised.
int compare_line_order(const GraphNode& node, const NodeLineView& line) {
  return std::string_view(node.id).compare(line.id);
}

NodeLineView view_of(const GraphNode& n) {
  NodeLineView v{n.id, std::nullopt, n.kind, n.layer, n.manifest_kind.has_value(), 0, {}};
  // A node without a source keeps no path, which stays distinct from a source whose path is empty.
  if (n.source) v.source_path = std::string_view(n.source->path);
  return v;
}

// `line` is left empty. compare_line_order settles ties from the line, so it must be set before
// such a view is ordered.
EdgeLineView view_of(const GraphEdge& e) {
  EdgeLineView v;
  v.from = e.from;
  v.to = e.to;
  v.kind = e.kind;
  v.layer = e.layer;
  v.derivation = e.derivation;
  v.source_kind = e.source.kind;
  v.source_id = e.source.id;
  v.source_path = e.source.path;
  if (e.relation_role) v.relation_role = e.relation_role->as_str();
  return v;
}

void read_stored_edge_line(std::string_view line, GraphEdge& out) {
  if (parse_canonical_edge_line_into(line, out)) return;
  auto escaped = read_graph_edge(line);
  // Replaces the whole record, and with it whatever the fast reader filled in before it gave up. A
  // line that neither reader accepts gives a default record, not an error.
  out = escaped ? std::move(escaped).value() : GraphEdge{};
}

void read_stored_node_line(std::string_view line, GraphNode& out) {
  if (parse_canonical_node_line_into(line, out)) return;
  auto other = read_graph_node(line);
  out = other ? std::move(other).value() : GraphNode{};
}

namespace {

// Text comparison may return any magnitude, so results are brought to -1, 0 or 1 and agree with
// the ordering overload below.
int sign(int c) { return (c > 0) - (c < 0); }

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

// The lines were read once already (by the canonical reader, or by the
// general one where they hold escapes); reading them again cannot fail.
GraphEdge record_of(const EdgeLineView& line) {
  GraphEdge edge;
  read_stored_edge_line(line.line, edge);
  return edge;
}

}  // namespace

int compare_line_order(const GraphEdge& edge, const EdgeLineView& line) {
  if (const int c = std::string_view(edge.from).compare(line.from); c != 0) return sign(c);
  if (const int c = std::string_view(edge.to).compare(line.to); c != 0) return sign(c);
  // Kinds compare by name, not by enumerator value, so reordering the enum would not change the
  // order of stored lines.
  if (const int c = edge_kind_name(edge.kind).compare(edge_kind_name(line.kind)); c != 0) return sign(c);
  // Decoding the line is the costly step, reached only when both ends and the kind are equal.
  return sign(graph_edge_cmp(edge, record_of(line)));
}

int compare_line_order(const EdgeLineView& a, const EdgeLineView& b) {
  if (const int c = a.from.compare(b.from); c != 0) return sign(c);
  if (const int c = a.to.compare(b.to); c != 0) return sign(c);
  if (const int c = edge_kind_name(a.kind).compare(edge_kind_name(b.kind)); c != 0) return sign(c);
  // Identical bytes hold the same relation, so neither line has to be decoded.
  if (a.line == b.line) return 0;
  return sign(graph_edge_cmp(record_of(a), record_of(b)));
}

EdgeLineEnds ends_of(const EdgeLineView& view) {
  return EdgeLineEnds{view.line, view.from, view.to, EdgeLineEnds::kNoNumber, EdgeLineEnds::kNoNumber};
}

std::vector<GraphEdge> edge_records_of(const EdgeShardEnds& shard) {
  // Sized up front so that each line is read straight into its own default-constructed record.
  std::vector<GraphEdge> records(shard.lines.size());
  for (std::size_t i = 0; i < shard.lines.size(); ++i) read_stored_edge_line(shard.lines[i].line, records[i]);
  return records;
}

std::vector<GraphEdge> edge_records_of(const EdgeShardLines& shard) {
  std::vector<GraphEdge> records(shard.lines.size());
  for (std::size_t i = 0; i < shard.lines.size(); ++i) {
    if (parse_canonical_edge_line_into(shard.lines[i].line, records[i])) continue;
    // The assignment overwrites the partly filled record that the fast reader left behind.
    records[i] = record_of(shard.lines[i]);
  }
  return records;
}

}  // namespace vantorel::graph::store
