// Reads arbitrary bytes as node and edge shard text; every record read must
// write back to one line that reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "graph/records.hpp"
#include "graph/store/reader.hpp"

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
  if (auto nodes = parse_node_shard_text(text)) round_trip(*nodes, parse_node_shard_text);
  if (auto edges = parse_edge_shard_text(text)) round_trip(*edges, parse_edge_shard_text);
  return 0;
}
