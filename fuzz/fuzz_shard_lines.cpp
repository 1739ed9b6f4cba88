// Reads arbitrary bytes as node and edge shard text; every record read must
// write back to one line that reads back equal, and a line in the writer's
// own form must write back to exactly itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "graph/model/records.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/shard_text.hpp"

namespace {

template <class Record, class Parse>
void round_trip(const std::vector<Record>& records, Parse parse) {
  for (const Record& record : records) {
    const std::string line = vantorel::graph::to_json_text(record);
    if (line.find('\n') != std::string::npos) std::abort();
    auto back = parse(line);
    if (!back || back->size() != 1 || !((*back)[0] == record)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph::store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The fast reader of writer-shaped lines agrees with the general reader.
  if (auto fast = parse_canonical_node_line(text)) {
    auto general = vantorel::graph::read_graph_node(text);
    if (!general || !(*general == *fast)) std::abort();
  }
  if (auto fast = parse_canonical_edge_line(text)) {
    auto general = vantorel::graph::read_graph_edge(text);
    if (!general || !(*general == *fast)) std::abort();
  }
  // The views that verification takes agree with the records.
  {
    auto record = parse_canonical_node_line(text);
    auto view = view_canonical_node_line(text);
    if (record.has_value() != view.has_value()) std::abort();
    if (record && (view->id != record->id || view->source_path.has_value() != record->source.has_value() ||
                   (view->source_path && *view->source_path != record->source->path) ||
                   view->kind != record->kind || view->layer != record->layer ||
                   view->has_manifest_kind != record->manifest_kind.has_value() || view->line != text))
      std::abort();
    // What a search reads of a node without decoding it.
    auto texts = view_canonical_node_texts(text);
    if (record.has_value() != texts.has_value()) std::abort();
    if (record && (texts->id != record->id || texts->label != record->label || texts->layer != record->layer ||
                   texts->source_path != (record->source ? std::optional<std::string_view>(record->source->path)
                                                         : std::nullopt) ||
                   texts->role != (record->node_role ? std::optional<std::string_view>(record->node_role->as_str())
                                                     : std::nullopt)))
      std::abort();
  }
  {
    auto record = parse_canonical_edge_line(text);
    auto view = view_canonical_edge_line(text);
    if (record.has_value() != view.has_value()) std::abort();
    if (record && (view->line != text || view->from != record->from || view->to != record->to ||
                   view->kind != record->kind || view->layer != record->layer ||
                   view->derivation != record->derivation || view->source_kind != record->source.kind ||
                   view->source_id != record->source.id || view->source_path != record->source.path ||
                   view->relation_role.has_value() != record->relation_role.has_value() ||
                   (view->relation_role && *view->relation_role != record->relation_role->as_str())))
      std::abort();
    // Read again past its kept ends, the line gives the same view.
    if (view) {
      auto past = view_canonical_edge_line_past_ends(ends_of(*view));
      if (!past || past->line != view->line || past->from != view->from || past->to != view->to ||
          past->kind != view->kind || past->layer != view->layer || past->derivation != view->derivation ||
          past->source_kind != view->source_kind || past->source_id != view->source_id ||
          past->source_path != view->source_path || past->relation_role != view->relation_role)
        std::abort();
    }
  }
  // A line with escapes viewed through its record is exactly what the writer
  // writes for that record, and its view agrees with the record.
  {
    std::deque<vantorel::graph::GraphEdge> records;
    if (auto view = view_escaped_edge_line(text, records)) {
      // Its ends lie in the record, not the line: nothing is read past them.
      if (!view_canonical_edge_line(text) && view_canonical_edge_line_past_ends(ends_of(*view))) std::abort();
      const vantorel::graph::GraphEdge& record = records.back();
      std::string written;
      if (!append_edge_line(written, record) || written != std::string(text) + "\n" || view->line != text ||
          view->from != record.from || view->to != record.to || view->kind != record.kind ||
          view->source_kind != record.source.kind || view->source_id != record.source.id ||
          view->source_path != record.source.path ||
          view->relation_role.has_value() != record.relation_role.has_value())
        std::abort();
    }
  }
  // A line in the writer's form is exactly what the writer writes for the
  // record it holds: an update copies such lines into a new store as they
  // stand.
  if (auto record = parse_canonical_edge_line(text)) {
    std::string written;
    if (!append_edge_line(written, *record) || written.size() != text.size() + 1 ||
        std::string_view(written).substr(0, text.size()) != text || written.back() != '\n')
      std::abort();
  }
  if (auto record = parse_canonical_node_line(text)) {
    std::string written;
    if (!append_node_line(written, *record) || written != std::string(text) + "\n") std::abort();
  }
  // Shard text read line by line (fast road where it can) gives, line for
  // line, what the general reader gives.
  if (auto nodes = parse_node_shard_text(text)) {
    std::size_t at = 0;
    for_each_shard_line(text, [&](std::string_view line) {
      auto general = vantorel::graph::read_graph_node(line);
      if (at >= nodes->size() || !general || !(*general == (*nodes)[at])) std::abort();
      ++at;
      return true;
    });
    if (at != nodes->size()) std::abort();
    round_trip(*nodes, parse_node_shard_text);
  }
  if (auto edges = parse_edge_shard_text(text)) {
    std::size_t at = 0;
    for_each_shard_line(text, [&](std::string_view line) {
      auto general = vantorel::graph::read_graph_edge(line);
      if (at >= edges->size() || !general || !(*general == (*edges)[at])) std::abort();
      ++at;
      return true;
    });
    if (at != edges->size()) std::abort();
    round_trip(*edges, parse_edge_shard_text);
  }
  return 0;
}
