// Reading and writing graph-shaped JSON lines, in bytes per second.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::json {
namespace {

// A shard-like block of node and edge lines.
std::vector<std::string> graph_lines(int count) {
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string path = "src/module_" + std::to_string(i % 97) + "/file_" + std::to_string(i) + ".rs";
    // Even lines are nodes and odd lines are edges, so both shapes take turns. An edge's target is
    // the file of its own odd index, which has no node line in the block; the lines are read one
    // by one, so nothing looks it up.
    if (i % 2 == 0) {
      lines.push_back(R"({"id":"file:)" + path + R"(","kind":"file","label":"file_)" + std::to_string(i) +
                      R"(.rs","layer":"physical","source":{"kind":"file","id":")" + path + R"(","path":")" + path +
                      R"("}})");
    } else {
      // The directory number is computed as in path, so the edge starts at the folder that holds
      // its target. For i = 99 the byte range is 1287 to 1327.
      lines.push_back(R"({"from":"dir:src/module_)" + std::to_string(i % 97) + R"(","to":"file:)" + path +
                      R"(","kind":"contains","layer":"physical","derivation":"structural","source":{"kind":"directory","id":"src","path":"src"},"location":{"start_byte":)" +
                      std::to_string(i * 13) + R"(,"end_byte":)" + std::to_string(i * 13 + 40) +
                      R"(,"start_row":3,"start_column":4,"end_row":5,"end_column":1}})");
    }
  }
  return lines;
}

// The lines as values, and their size in bytes with line feeds.
std::vector<Value> graph_values(std::size_t& bytes) {
  std::vector<Value> values;
  // Whatever the caller passed in is overwritten, so the total covers just these lines.
  bytes = 0;
  for (const auto& l : graph_lines(10000)) {
    values.push_back(*parse(l));
    bytes += l.size() + 1;
  }
  return values;
}

void BM_ReadLines(benchmark::State& state) {
  // Built before the timed loop, so generating the text does not count towards the reading rate.
  auto lines = graph_lines(10000);
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  for (auto _ : state) {
    for (const auto& l : lines) {
      // The value dies at the end of each pass, so the measured time includes freeing it as well
      // as parsing.
      auto v = parse(l);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadLines);

// The same lines read as records, as store shards are: a node or an edge
// with its record reference and location.
struct SourceRef {
  std::string kind, id, path;
};
struct Location {
  std::uint64_t start_byte = 0, end_byte = 0, start_row = 0, start_column = 0, end_row = 0, end_column = 0;
};
// One struct takes both shapes: a node fills id and label, an edge fills from, to and derivation,
// and the strings a line lacks stay empty.
struct Line {
  std::string id, kind, label, layer, from, to, derivation;
  std::optional<SourceRef> source;
  std::optional<Location> location;
};

}  // namespace

// The unnamed namespace is closed around the Reader specializations because they must be declared
// in the template's own namespace. They also have to come before from_text<Line> first needs them.
template <>
struct Reader<SourceRef> {
  static Status read(Deserializer& d, SourceRef& o) {
    return read_record(d, "struct SourceRef", o, required("kind", &SourceRef::kind),
                       required("id", &SourceRef::id), required("path", &SourceRef::path));
  }
};
template <>
struct Reader<Location> {
  static Status read(Deserializer& d, Location& o) {
    using L = Location;
    return read_record(d, "struct Location", o,
                       required("start_byte", &L::start_byte), required("end_byte", &L::end_byte),
                       required("start_row", &L::start_row), required("start_column", &L::start_column),
                       required("end_row", &L::end_row), required("end_column", &L::end_column));
  }
};
template <>
struct Reader<Line> {
  static Status read(Deserializer& d, Line& o) {
    // Only kind and layer occur in both shapes, so only they are required. Requiring id would
    // refuse every edge, and requiring from would refuse every node; location is optional because
    // nodes carry none.
    return read_record(d, "struct Line", o, defaulted("id", &Line::id),
                       required("kind", &Line::kind), defaulted("label", &Line::label),
                       required("layer", &Line::layer), defaulted("from", &Line::from), defaulted("to", &Line::to),
                       defaulted("derivation", &Line::derivation), optional("source", &Line::source),
                       optional("location", &Line::location));
  }
};

namespace {

void BM_ReadRecordLines(benchmark::State& state) {
  auto lines = graph_lines(10000);
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  for (auto _ : state) {
    for (const auto& l : lines) {
      auto r = from_text<Line>(l);
      // A line that does not fit the record marks the benchmark as failed, so a mismatch between
      // graph_lines and the readers shows as an error and not as a rate.
      if (!r) state.SkipWithError(r.error().text().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadRecordLines);

void BM_WriteLines(benchmark::State& state) {
  std::size_t bytes = 0;
  auto values = graph_values(bytes);
  for (auto _ : state) {
    // A new string each iteration, so the cost of growing the output buffer is part of the figure.
    std::string out;
    for (const auto& v : values) {
      out += write_compact(v);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteLines);

void BM_WriteCanonical(benchmark::State& state) {
  std::size_t bytes = 0;
  auto values = graph_values(bytes);
  for (auto _ : state) {
    // Each result is dropped at once, so unlike BM_WriteLines this has no joined output to grow.
    for (const auto& v : values) benchmark::DoNotOptimize(write_canonical(v));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteCanonical);

}  // namespace
}  // namespace vantorel::json
