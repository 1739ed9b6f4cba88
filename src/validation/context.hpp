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

#include "base/function_ref.hpp"
#include "json/value.hpp"
#include "repository/context.hpp"
#include "repository/git_facts.hpp"
#include "repository/governance_loader.hpp"
#include "repository/handle.hpp"
#include "schema/authority.hpp"
#include "schema/regex.hpp"
#include "types/diagnostic.hpp"
#include "types/held_findings.hpp"
#include "types/work_item.hpp"

namespace vantorel::validation {

// One finding of the durable graph store's structural verification: its code
// (for example "graph.schema-unsupported") and message, in the store's words.
struct GraphFinding {
  std::string code;
  std::string message;
  bool operator==(const GraphFinding&) const = default;
};

// Runs the store's structural verification on a repository root and gives
// its findings to `report` one at a time, in the store's own order: exactly
// one "graph.absent" finding when there is no store, nothing when it is
// sound. The store lists its findings within `bounds` (the answer's) and
// only counts the rest: their number is returned, none of them reported. It
// never fails.
using GraphVerifier = std::function<std::uint64_t(const std::filesystem::path& root, types::ListBounds bounds,
                                                  FunctionRef<void(GraphFinding)> report)>;

// Findings about the repository's state beside its records (a change that a
// crash cut short, say), in the caller's words: those listed within
// `bounds`, and how many more warnings there are that are not.
struct StateFindings {
  std::vector<types::Diagnostic> listed;
  std::uint64_t warnings_not_listed = 0;
};
// Asked once; its findings are appended after the checks.
using StateNotices = std::function<StateFindings(const std::filesystem::path& root, types::ListBounds bounds)>;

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
  // The bounds of the answer's list of findings, lowered by tests.
  types::ListBounds bounds;
};

// What a check's lookup of a record, or of a file's text, finds.
enum class Presence : std::uint8_t {
  Present,
  Absent,
  // Not among what the load read, but possibly among the documents its bound
  // kept from being read (see repository::kMaxLoadedBytes and
  // repository::kFixedFileShare): present for every check, and unread. A
  // check says nothing of it: the document's one "load.bound-met" error is
  // all that is said.
  Unread,
};

// The ids of one kind of record, as the checks look them up: the one place
// where a lookup learns that an id it does not hold may be that of a
// document the load's bound left unread.
class RecordIds {
 public:
  RecordIds(const repository::GovernanceRecords& records, types::RecordKind kind) : records_(&records), kind_(kind) {}
  // Adds an id; false when it was there already.
  bool insert(std::string id) { return ids_.insert(std::move(id)).second; }
  Presence find(std::string_view id) const;
  // True only when the id is surely absent: neither read nor possibly unread.
  bool absent(std::string_view id) const { return find(id) == Presence::Absent; }
  const std::set<std::string, std::less<>>& ids() const { return ids_; }

 private:
  const repository::GovernanceRecords* records_;
  types::RecordKind kind_;
  std::set<std::string, std::less<>> ids_;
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
  // What the run found: counted whole, held as far as an answer lists them.
  types::ValidationFindings diagnostics;
  std::vector<WorkRecord> work_records;
  // The ids of the evidence runs read, and of the work items check 9 accepts.
  RecordIds evidence_run_ids{records, types::RecordKind::EvidenceRun};
  RecordIds work_item_ids{records, types::RecordKind::WorkItem};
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

// Adds one diagnostic: the one door of a run's findings (see
// types::ValidationFindings). Checks never take one back.
void push_diagnostic(ValidationContext& context, types::Diagnostic diagnostic);
// Validates `value` against the named schema and adds every diagnostic of
// it, one at a time as the validator finds them.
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
// JSON parsed and reads as a work item; none for a record the load's bound
// kept from being read.
std::vector<WorkRecord> collect_work_records(const repository::GovernanceRecords& records);

// The root joined with a layout path ("governance/owners.json"), as the loader
// forms the keys of its texts.
std::filesystem::path layout_path(const ValidationContext& context, std::string_view relative);
// The text the loader read for `root/relative`, or null.
const std::string* loaded_text(const ValidationContext& context, std::string_view relative);
// Whether the load holds a text for `path` (as the loader forms it), or
// whether its bound kept the file from being read (see Presence).
Presence text_presence(const ValidationContext& context, const std::filesystem::path& path);
// Whether the fixed file `root/relative`, read as text only, is there but
// its text could not be taken; when so, reports it once as the error `code`
// ("VERSION could not be read as UTF-8 text; nothing in it was checked"), so
// that a check that finds no text never passes the file in silence.
bool report_unreadable_text(ValidationContext& context, std::string_view relative, std::string code);
// The document of a record, or null after reporting the record's error as
// `code` with `message` (the loader's error text when empty) at the record's
// path; a record the load's bound kept from being read is null with nothing
// reported (its own "load.bound-met" error says so).
const json::Value* judged_document(ValidationContext& context, const repository::SourceRecord& record,
                                   std::string_view code, std::string message = {});

}  // namespace vantorel::validation
