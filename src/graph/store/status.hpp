// Graph status: can the durable graph be trusted, and for what. Combines the
// capability declaration, structural verification, the manifest and the
// current source projection into one verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/loaded_graph.hpp"
#include "json/writer.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph::store {

enum class Freshness : std::uint8_t { Absent, Fresh, WorkingOverlay, Partial, Stale, Unsupported, Corrupt };

struct GraphStatus {
  Freshness freshness = Freshness::Absent;
  CapabilityState capability_state = CapabilityState::LegacyAbsent;
  std::optional<Manifest> manifest;
  std::vector<GraphDiagnostic> diagnostics;
};

// {"freshness", "capability_state", "manifest" (null when none), "diagnostics"}.
void write(json::Writer& w, const GraphStatus& status);

// Never fails: every problem is part of the answer. The store's shards and
// the tree's sources are read on up to `workers` threads (0: one per usable
// processor; 1: everything in turn on the calling thread); the answer does
// not depend on the number.
GraphStatus graph_status(const repository::RepositoryHandle& handle, unsigned workers = 0);

// The status together with the records the verification pass read, for
// callers that query the graph next. `graph` holds the store's records, as
// lines decoded on demand, when `records_loaded` (freshness fresh, partial
// or stale).
struct StatusWithGraph {
  GraphStatus status;
  LoadedGraph graph;
  bool records_loaded = false;
};
StatusWithGraph graph_status_with_records(const repository::RepositoryHandle& handle, unsigned workers = 0);

bool has_partial_semantic_coverage(const Manifest& manifest);

// ---- The status every query answer carries ----------------------------------

enum class GraphBasis : std::uint8_t { Durable, WorkingOverlay };
enum class DurableFreshness : std::uint8_t { Absent, Fresh, Stale, Unsupported, Corrupt };
enum class GraphCoverageState : std::uint8_t { Complete, Partial };

struct EffectiveGraphStatus {
  GraphBasis basis = GraphBasis::Durable;
  DurableFreshness durable_freshness = DurableFreshness::Absent;
  GraphCoverageState coverage = GraphCoverageState::Complete;
  std::optional<std::string> baseline_fingerprint;
  std::string effective_fingerprint;
  std::uint64_t changed_path_count = 0;
  std::uint64_t overlay_generation = 0;

  bool operator==(const EffectiveGraphStatus&) const = default;
};

void write(json::Writer& w, const EffectiveGraphStatus& status);

}  // namespace vantorel::graph::store

namespace vantorel::json {

template <>
struct EnumNames<graph::store::Freshness> {
  static constexpr std::string_view names[] = {"absent", "fresh",       "working_overlay", "partial",
                                               "stale",  "unsupported", "corrupt"};
};
template <>
struct EnumNames<graph::store::GraphBasis> {
  static constexpr std::string_view names[] = {"durable", "working_overlay"};
};
template <>
struct EnumNames<graph::store::DurableFreshness> {
  static constexpr std::string_view names[] = {"absent", "fresh", "stale", "unsupported", "corrupt"};
};
template <>
struct EnumNames<graph::store::GraphCoverageState> {
  static constexpr std::string_view names[] = {"complete", "partial"};
};

}  // namespace vantorel::json
