/*
 * Compares relations in shard line order and turns a shard's kept text back into records. Both
 * comparisons work on the views' fields and decode a line only when endpoints and kind name tie,
 * so merging kept lines seldom needs a full parse.
 */
#include "graph/store/edge_lines.hpp"

#include "graph/model/repository_graph.hpp"
#include "graph/store/format.hpp"

namespace vantorel::graph::store {

namespace {

int sign(int c) { return (c > 0) - (c < 0); }

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

// The lines were read by the canonical reader once already; reading them
// again cannot fail.
GraphEdge record_of(const EdgeLineView& line) {
  GraphEdge edge;
  (void)parse_canonical_edge_line_into(line.line, edge);
  return edge;
}

}  // namespace

int compare_line_order(const GraphEdge& edge, const EdgeLineView& line) {
  if (const int c = std::string_view(edge.from).compare(line.from); c != 0) return sign(c);
  if (const int c = std::string_view(edge.to).compare(line.to); c != 0) return sign(c);
  // Compares the kind's name, not its enumerator value, because line order is defined on the
  // written text.
  if (const int c = edge_kind_name(edge.kind).compare(edge_kind_name(line.kind)); c != 0) return sign(c);
  return sign(graph_edge_cmp(edge, record_of(line)));
}

int compare_line_order(const EdgeLineView& a, const EdgeLineView& b) {
  if (const int c = a.from.compare(b.from); c != 0) return sign(c);
  if (const int c = a.to.compare(b.to); c != 0) return sign(c);
  if (const int c = edge_kind_name(a.kind).compare(edge_kind_name(b.kind)); c != 0) return sign(c);
  // Identical text holds the same record, so two parses are saved.
  if (a.line == b.line) return 0;
  return sign(graph_edge_cmp(record_of(a), record_of(b)));
}


std::vector<GraphEdge> edge_records_of(const EdgeShardLines& shard) {
  // Sized up front so that records[i] is the record of lines[i].
  std::vector<GraphEdge> records(shard.lines.size());
  for (std::size_t i = 0; i < shard.lines.size(); ++i)
    (void)parse_canonical_edge_line_into(shard.lines[i].line, records[i]);
  return records;
}

}  // namespace vantorel::graph::store
