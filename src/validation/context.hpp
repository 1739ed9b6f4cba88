// The working record of one validation entry call, and the builders every
// check uses to report a finding.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "repository/context.hpp"
#include "repository/git_facts.hpp"
#include "repository/governance_loader.hpp"
#include "repository/handle.hpp"
#include "schema/authority.hpp"
#include "schema/regex.hpp"
#include "types/diagnostic.hpp"
#include "types/work_item.hpp"

namespace vantorel::validation {

// One finding of the durable graph store's structural verification: its code
// (for example "graph.schema-unsupported") and message, in the store's words.
struct GraphFinding {
  std::string code;
  std::string message;
  bool operator==(const GraphFinding&) const = default;
};

// Runs the store's structural verification on a repository root and returns
// its findings in the store's own order: exactly one "graph.absent" finding
// when there is no store, nothing when it is sound. It never fails.
using GraphVerifier = std::function<std::vector<GraphFinding>(const std::filesystem::path& root)>;

// Findings about the repository's state beside its records (a change that a
// crash cut short, say), in the caller's words; appended after the checks.
using StateNotices = std::function<std::vector<types::Diagnostic>(const std::filesystem::path& root)>;

// The finding of a repository without a durable graph store.
inline constexpr std::string_view kGraphAbsentCode = "graph.absent";

// The steps that all searches of one validation run share whose patterns or
// texts come from the repository (the patterns of schemas, those of the
// research metadata, and the documents both search): about a second of
// searching. Past it every further search fails, as a search past its own
// limits does, and the check that ran it reports a problem.
inline constexpr std::uint64_t kRepositorySearchSteps = 50'000'000;

// What a caller of the validation entries supplies besides the repository.
struct ValidationOptions {
  // The durable store's verification; when empty the repository is judged as
  // one without a store.
  GraphVerifier verify_graph;
  // Asked once, its findings sorted in with those of the checks; when
  // empty, nothing is added.
  StateNotices state_notices;
};

// One work-item record as validation sees it.
struct WorkRecord {
  // The absolute path of its "work-item.json".
  std::filesystem::path path;
  // Present when the record's JSON parsed and reads as a work item.
  std::optional<types::WorkItem> item;
};

// Lives for one entry call. It borrows the loaded records and git facts
// read-only (checks cannot change what the loader returned) and owns what the
// run accumulates.
struct ValidationContext {
  const repository::GitFacts& git;
  const repository::GovernanceRecords& records;
  repository::RepositoryHandle repository;
  schema::SchemaAuthority schemas;
  // Every schema text compiled during this call, so many records of one kind
  // compile their schema once.
  schema::SchemaCache schema_cache;
  std::vector<types::Diagnostic> diagnostics;
  std::vector<WorkRecord> work_records;
  std::set<std::string> evidence_run_ids;
  std::set<std::string> work_item_ids;
  // A fixed date "YYYY-MM-DD" standing in for today; no entry sets it.
  std::optional<std::string> today;
  GraphVerifier verify_graph;
  // Shared by every search of the run (see kRepositorySearchSteps).
  schema::SearchBudget searches{kRepositorySearchSteps};

  const std::filesystem::path& root() const { return repository.root(); }
  // The fixed `today` when set, else today's UTC date.
  std::string today_or_now() const;
};

// A new context for `repository`, borrowing its records and git facts.
ValidationContext load_validation_context(const repository::RepositoryContext& repository,
                                          ValidationOptions options = {});
// The context borrows: a temporary repository would leave it dangling.
ValidationContext load_validation_context(const repository::RepositoryContext&& repository,
                                          ValidationOptions options = {}) = delete;

// Appends one diagnostic; checks never remove or reorder them.
void push_diagnostic(ValidationContext& context, types::Diagnostic diagnostic);
// Validates `value` against the named schema and appends every diagnostic of it.
void validate_against_schema(ValidationContext& context, const json::Value& value, std::string_view schema_name,
                             const std::filesystem::path& record_path);

// The display form of `path`: repository-relative with "/", "<root>" for the
// root, the normalised absolute "/" form outside the root.
std::string diagnostic_display_path(const ValidationContext& context, const std::filesystem::path& path);
// A diagnostic of that severity whose path is the display path of `path`.
types::Diagnostic error_at(const ValidationContext& context, std::string code, std::string message,
                           const std::filesystem::path& path);
types::Diagnostic warning_at(const ValidationContext& context, std::string code, std::string message,
                             const std::filesystem::path& path);
types::Diagnostic info_at(const ValidationContext& context, std::string code, std::string message,
                          const std::filesystem::path& path);

// One record per work-item record, in record order, with the item when its
// JSON parsed and reads as a work item.
std::vector<WorkRecord> collect_work_records(const repository::GovernanceRecords& records);

// The root joined with a layout path ("governance/owners.json"), as the loader
// forms the keys of its texts.
std::filesystem::path layout_path(const ValidationContext& context, std::string_view relative);
// The text the loader read for `root/relative`, or null.
const std::string* loaded_text(const ValidationContext& context, std::string_view relative);
// True when the load's bound kept `path` (as the loader forms it) from being
// read or parsed: its own finding says so, and no other finding may rest on
// its absence or its error.
bool beyond_load_bound(const ValidationContext& context, const std::filesystem::path& path);
bool beyond_load_bound(const ValidationContext& context, std::string_view relative);

}  // namespace vantorel::validation
