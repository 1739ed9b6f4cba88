// Opening the durable graph for one query: whether it may be queried at all,
// and when it may, its records with the facts every answer repeats.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/store/status.hpp"

namespace vantorel::graph::query {

// Why a query does not run, in this order.
enum class QueryOpenErrorKind : std::uint8_t { Absent, SchemaUnsupported, Corrupt, Stale, CapabilityEnabledButMissing };

struct QueryOpenError {
  QueryOpenErrorKind kind = QueryOpenErrorKind::Corrupt;
  // Stale only: the fingerprint the stored graph was built from (the
  // manifest's), empty when no manifest was read.
  std::string stale_fingerprint;

  bool operator==(const QueryOpenError&) const = default;
};

// What every answer on the opened graph repeats.
struct QueryGraphMetadata {
  std::string graph_fingerprint;  // the manifest's source-projection fingerprint
  store::EffectiveGraphStatus status;
  std::uint32_t graph_schema_version = 0;
};

struct OpenedQueryGraph {
  store::LoadedGraph graph;
  QueryGraphMetadata metadata;
};

// Computes the graph status of `root` and, when the graph may be queried,
// takes the records that the status's verification pass read (so the queried
// records are exactly the verified ones). Never writes under the root.
Result<OpenedQueryGraph, QueryOpenError> load_query_graph(const std::filesystem::path& root, bool allow_stale);

// The decision and the metadata, given a computed status (with its records).
Result<OpenedQueryGraph, QueryOpenError> open_from_status(store::StatusWithGraph&& computed, bool allow_stale);
// The same, taking the records out of `computed` only when the graph opens:
// when it does not, they stay for the caller to release when it chooses.
Result<OpenedQueryGraph, QueryOpenError> open_from_status(store::StatusWithGraph& computed, bool allow_stale);

}  // namespace vantorel::graph::query
