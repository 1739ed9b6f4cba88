// Relation shards kept as the text they are stored in. An update reuses most
// stored relations unchanged: their lines go into the new store as they
// stand, instead of being read into records, merged and written out again.
// Only lines in the writer's own form are kept this way, and a line in that
// form is exactly what the writer writes for the record it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/store/shard_line.hpp"

namespace vantorel::graph::store {

// One relation shard's text and a view of each of its lines (in the writer's
// form, each without its terminator). The text is shared so that copies of
// the views stay valid wherever the shard goes.
struct EdgeShardLines {
  std::uint32_t bucket = 0;  // the shard's bucket, from its name
  std::shared_ptr<const std::string> text;
  std::vector<EdgeLineView> lines;
};

// The order of lines within a relation shard: by `from`, `to` and the kind's
// name, then in the graph's canonical order. Negative, zero or positive as
// the first comes before, is the same relation as, or comes after the
// second. Lines that tie on the first three are read in full.
int compare_line_order(const GraphEdge& edge, const EdgeLineView& line);
int compare_line_order(const EdgeLineView& a, const EdgeLineView& b);

// The records of a shard's lines, in line order.
std::vector<GraphEdge> edge_records_of(const EdgeShardLines& shard);

}  // namespace vantorel::graph::store
