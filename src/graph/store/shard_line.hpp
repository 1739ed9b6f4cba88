// The store's records in their stored form: one line of shard text per
// record. A stored record is held in memory in one of three forms:
//
// - `GraphNode` / `GraphEdge` (graph/model/records.hpp), the record itself.
//   Made by extraction and projection, and from a line by the fast readers
//   below (other lines by the general JSON reader, which decides whether the
//   line is a record and words the error); the verification pass keeps them
//   shard by shard (`ShardRecords`, verified_store.hpp). Read by the merge,
//   the update's rebuild, queries and the writer, which appends each one's
//   line (shard_text.hpp).
// - `NodeLineView` / `EdgeLineView`, a line in exactly the compact form the
//   writer produces (keys in declaration order, no white space, strings
//   without escapes), as views into its text. Made by view_canonical_*_line;
//   verification also views a record read by the general reader as one.
//   Read by verification (ids, ends, recorded paths), and kept by a query's
//   loaded graph (loaded_graph.hpp) in place of its records until a query
//   decodes one from the view's line; also by the update's rebuild (which
//   stored records it reuses, and whether their lines may stand) and by the
//   writer, which copies a kept line as it stands: such a line is exactly
//   what the writer writes for the record it holds.
// - `NodeShardLines` / `EdgeShardLines`, one shard's text kept with a view
//   of each of its lines. Made by the verification pass when it keeps
//   records (relation shards only where every line is in the writer's
//   form); filtered by the update's rebuild down to the reused records whose
//   lines may stand (`KeptShardLines`) and read by the writer, which merges
//   them with the fresh records of their bucket (the others are read into
//   records). A query's loaded graph keeps node shards so, and relation
//   shards with only the line and ends of each view (`EdgeShardEnds`): it
//   needs no more until it decodes a record.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "platform/read_buffer.hpp"

namespace vantorel::graph::store {

// The fast readers: the record of a line in the writer's form, or none for
// any other line ("not mine", never an error).
std::optional<GraphNode> parse_canonical_node_line(std::string_view line);
std::optional<GraphEdge> parse_canonical_edge_line(std::string_view line);

// The same, straight into a default-constructed record (no record is moved
// around). On false `out` holds whatever was read before the line stopped
// matching and must be reset before it is used again.
bool parse_canonical_node_line_into(std::string_view line, GraphNode& out);
bool parse_canonical_edge_line_into(std::string_view line, GraphEdge& out);

// An optional view of text in two words instead of three: none is a view
// of no storage at all (a present view, even an empty one, has storage).
class OptionalTextView {
 public:
  OptionalTextView() = default;
  OptionalTextView(std::nullopt_t) {}  // NOLINT: as std::optional converts
  OptionalTextView(std::string_view text)  // NOLINT: as std::optional converts
      : text_(text.data() != nullptr ? text : std::string_view("", 0)) {}
  explicit operator bool() const { return text_.data() != nullptr; }
  bool has_value() const { return text_.data() != nullptr; }
  std::string_view operator*() const { return text_; }
  const std::string_view* operator->() const { return &text_; }
  operator std::optional<std::string_view>() const {  // NOLINT: reads as the optional it stands for
    if (!has_value()) return std::nullopt;
    return text_;
  }

 private:
  std::string_view text_;
};

// What the store reads of a line without building the record, as views into
// the line: the same acceptance as the readers above.
struct NodeLineView {
  std::string_view id;
  OptionalTextView source_path;
  GraphNodeKind kind{};
  GraphLayer layer{};
  bool has_manifest_kind = false;
  // The low half of the id's std::hash where a verification that keeps the
  // line took it (the loaded graph's lookup reuses it), else 0. It fills
  // what would be padding.
  std::uint32_t id_hash = 0;
  std::string_view line;  // the whole line, without its terminator
};
struct EdgeLineView {
  std::string_view line;  // the whole line, without its terminator
  std::string_view from;
  std::string_view to;
  GraphEdgeKind kind{};
  GraphLayer layer{};
  DerivationClass derivation = DerivationClass::CanonicalRecord;
  types::RecordKind source_kind{};
  std::string_view source_id;
  std::string_view source_path;
  std::optional<std::string_view> relation_role;
};
std::optional<NodeLineView> view_canonical_node_line(std::string_view line);
// A record already read (by the general reader, or kept whole) viewed as the
// line verification checks. The views hold while the record stays in place;
// the view has no line text.
NodeLineView view_of(const GraphNode& n);
EdgeLineView view_of(const GraphEdge& e);
// The texts a search of nodes reads, and the layer it filters on, as views
// into a line in the writer's form (none for any other line).
struct NodeTextsView {
  std::string_view id;
  std::string_view label;
  GraphLayer layer{};
  std::optional<std::string_view> source_path;
  std::optional<std::string_view> role;
};
std::optional<NodeTextsView> view_canonical_node_texts(std::string_view line);
std::optional<EdgeLineView> view_canonical_edge_line(std::string_view line);

// A relation line the writer wrote whose strings hold escapes (an import's
// text spanning lines, say): the view cannot view the decoded texts in the
// line, so the record is read by the general reader into `records` (which
// must stay in place while the view is used) and viewed there, `line` being
// the line itself. None unless the line is exactly what the writer writes
// for that record.
std::optional<EdgeLineView> view_escaped_edge_line(std::string_view line, std::deque<GraphEdge>& records);

// What a query's loaded graph keeps of a relation line until a query
// decodes it: the line and its two ends, a third of a whole view, and a
// number for each end. Verification looks every end up among the node ids
// and gives its node's number (the node's place in the kept node shards, in
// shard then line order), or kNoNumber for an id no node has; the loaded
// graph then renumbers both ends to their places in its list of ids, so that
// ordering and indexing the relations compare numbers, not texts.
struct EdgeLineEnds {
  static constexpr std::uint32_t kNoNumber = UINT32_MAX;
  std::string_view line;  // the whole line, without its terminator
  std::string_view from;
  std::string_view to;
  std::uint32_t from_number = kNoNumber;
  std::uint32_t to_number = kNoNumber;
};
EdgeLineEnds ends_of(const EdgeLineView& view);
// The view of a line in the writer's form from its kept ends, the ends not
// read again: the rest of the line is read from where `to` ends. None where
// the ends do not lie in the line (a line with escapes, whose record
// decides) or the rest is not in the writer's form.
std::optional<EdgeLineView> view_canonical_edge_line_past_ends(const EdgeLineEnds& ends);

// One relation shard's text and a view of each of its lines (each in the
// writer's form, without its terminator): whole views, or only the ends.
// The text is shared so that copies of the views stay valid wherever the
// shard goes; it is read into memory that is not cleared first.
template <class LineView>
struct RelationShardText {
  std::uint32_t bucket = 0;  // the shard's bucket, from its name
  std::shared_ptr<const platform::ReadBuffer> text;
  std::vector<LineView> lines;
  // The records that the views of lines with escapes view (see
  // view_escaped_edge_line); none when no line has any.
  std::shared_ptr<const std::deque<GraphEdge>> escaped;
};
using EdgeShardLines = RelationShardText<EdgeLineView>;
using EdgeShardEnds = RelationShardText<EdgeLineEnds>;

// One node shard's text with a view of each of its lines. Lines in another
// form than the writer's are read by the general reader into `aside`, which
// their views view (the line itself stays the line). Both are shared, so
// that copies of the views stay valid wherever the shard goes.
struct NodeShardLines {
  std::shared_ptr<const platform::ReadBuffer> text;
  std::vector<NodeLineView> lines;
  std::shared_ptr<const std::deque<GraphNode>> aside;
  // The bucket the shard's name gives, if it is a shard name.
  std::optional<std::uint32_t> bucket;

  // True when the line's view is one of `aside`'s records: the line is not
  // in the writer's form.
  bool read_aside(const NodeLineView& view) const;
};

// The stored lines an update's rebuild reuses as they stand, for the writer
// to merge with the fresh records of their buckets: shards of node lines and
// of relation lines, each shard with a bucket of its own, each line in it
// in the writer's form, in its bucket and in line order.
struct KeptShardLines {
  std::vector<NodeShardLines> nodes;
  std::vector<EdgeShardLines> edges;
};

// The order of lines within a relation shard: by `from`, `to` and the kind's
// name, then in the graph's canonical order. Negative, zero or positive as
// the first comes before, is the same relation as, or comes after the
// second. Lines that tie on the first three are read in full.
int compare_line_order(const GraphEdge& edge, const EdgeLineView& line);
int compare_line_order(const EdgeLineView& a, const EdgeLineView& b);
// Node lines are in id order.
int compare_line_order(const GraphNode& node, const NodeLineView& line);

// The records of a shard's lines, in line order.
std::vector<GraphEdge> edge_records_of(const EdgeShardLines& shard);
std::vector<GraphEdge> edge_records_of(const EdgeShardEnds& shard);
// The record of a line in either form the store reads: the writer's form,
// or the writer's form with escapes.
void read_stored_edge_line(std::string_view line, GraphEdge& out);
// The record of a node line verification read: by the fast reader where
// the line is in the writer's form, else by the general one.
void read_stored_node_line(std::string_view line, GraphNode& out);

// Calls `fn` with every line of shard text that holds something, in order:
// lines end at a line feed (a carriage return just before it is dropped), a
// last line without one counts, empty lines are skipped. Stops when `fn`
// returns false; returns whether it went through.
template <class Fn>
bool for_each_shard_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(pos, end - pos);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !fn(line)) return false;
    if (newline == std::string_view::npos) return true;
    pos = newline + 1;
  }
}

}  // namespace vantorel::graph::store
