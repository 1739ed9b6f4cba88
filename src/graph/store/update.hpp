// "graph.update": bring the durable graph up to date with the working tree at
// the lowest safe cost — nothing, an incremental rebuild that re-extracts only
// changed files, or a full rebuild when the stored graph cannot serve as a
// baseline. A graph of a schema version this engine does not know is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "graph/store/format.hpp"
#include "graph/store/status.hpp"
#include "graph/store/with_warnings.hpp"
#include "json/writer.hpp"
#include "repository/context.hpp"

namespace vantorel::graph::store {

enum class UpdateMode : std::uint8_t { NoOp, Incremental, FullFallback };

struct UpdateResult {
  UpdateMode mode = UpdateMode::NoOp;
  std::optional<std::string> baseline_fingerprint;
  std::string current_fingerprint;
  std::uint64_t files_added = 0;
  std::uint64_t files_modified = 0;
  std::uint64_t files_deleted = 0;
  std::uint64_t files_unchanged = 0;
  std::uint64_t semantic_reparsed = 0;
  std::uint64_t semantic_reused = 0;
  std::uint64_t semantic_skipped = 0;
  std::optional<std::string> fallback_reason;
  std::uint64_t final_node_count = 0;
  std::uint64_t final_edge_count = 0;
  Freshness freshness = Freshness::Fresh;

  bool operator==(const UpdateResult&) const = default;
};

// The fourteen keys in order, all written (absent texts as null).
void write(json::Writer& w, const UpdateResult& result);
Result<std::string, std::string> update_result_compact_text(const UpdateResult& result);

// Why a full rebuild was chosen.
inline constexpr std::string_view kReasonGraphAbsent = "graph_absent";
inline constexpr std::string_view kReasonCorruptBaseline = "corrupt_baseline_full_rebuild";
inline constexpr std::string_view kReasonSchemaV1 = "schema_v1_upgrade";
inline constexpr std::string_view kReasonMetadataAbsent = "incremental_metadata_absent";
inline constexpr std::string_view kReasonCompatibilityMismatch = "semantic_compatibility_mismatch";

// The refusal of a graph whose schema version is outside the supported set.
GraphDiagnostic schema_unsupported_refusal();

// Verifies the store and decides: refusal, full rebuild, no-op or
// incremental. Every road but the refusal first appends the store's missing
// ".gitattributes" lines, so that an update and a build of one tree give the
// same store. The result comes with what an update that went on must say (a
// first store's ignore check that git did not answer, as for a build).
Result<WithWarnings<UpdateResult>, GraphDiagnostic> update_graph(const repository::RepositoryContext& context);

// A complete projection written as the new store, of the tree with the
// store's ".gitattributes" lines in place, as a build projects it. Without a
// store on disk (`graph_absent`), the ignore check of a build runs first, so
// that the update never enables a store git ignores.
Result<WithWarnings<UpdateResult>, GraphDiagnostic> full_rebuild_update(
    const repository::RepositoryContext& context, std::optional<std::string> baseline_fingerprint,
    std::string_view reason);

}  // namespace vantorel::graph::store

namespace vantorel::json {

template <>
struct EnumNames<graph::store::UpdateMode> {
  static constexpr std::string_view names[] = {"no_op", "incremental", "full_fallback"};
};

}  // namespace vantorel::json
