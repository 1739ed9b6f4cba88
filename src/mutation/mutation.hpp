// Work-item planning: a change to the work-item records described as a
// request, planned against the loaded repository as whole-file writes with the
// facts it depends on, then applied under guard with rollback.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/writer.hpp"
#include "repository/context.hpp"
#include "repository/fingerprint.hpp"
#include "types/path_fingerprint.hpp"
#include "types/plan_token.hpp"
#include "types/work_item.hpp"
#include "validation/context.hpp"

namespace vantorel::mutation {

// A new work item. The status is judged only when planning.
struct CreateWorkItem {
  std::string title;
  std::string status{"active"};
  std::string date;
  std::string owner_scope{"governance"};
  std::vector<std::string> affected_scopes;
  std::vector<std::string> depends_on;
  std::string provenance{types::kDefaultProvenance};
  std::vector<types::AcceptanceCriterion> acceptance_criteria;

  CreateWorkItem(std::string title_text, std::string date_text)
      : title(std::move(title_text)), date(std::move(date_text)) {}
  CreateWorkItem with_status(std::string status_text) && {
    status = std::move(status_text);
    return std::move(*this);
  }
};

// Replacements of an existing record's members; absent leaves a member as it is.
struct WorkItemEdits {
  std::optional<std::string> title;
  std::optional<std::string> owner_scope;
  std::optional<std::vector<std::string>> affected_scopes;
  std::optional<std::vector<std::string>> depends_on;
  std::optional<std::string> provenance;
  std::optional<std::vector<types::AcceptanceCriterion>> acceptance_criteria;

  static WorkItemEdits title_only(std::string new_title) {
    WorkItemEdits edits;
    edits.title = std::move(new_title);
    return edits;
  }
};

struct AmendWorkItem {
  std::string id;
  WorkItemEdits edits;
  std::string date;  // the new `updated`
};

using MutationRequest = std::variant<CreateWorkItem, AmendWorkItem>;

struct MutationDiagnostic {
  std::string code;
  std::string message;
  std::optional<std::string> path;  // repository-relative, "/" separators
  bool blocking = true;
  std::vector<std::string> related_records;

  MutationDiagnostic with_path(std::string p) && {
    path = std::move(p);
    return std::move(*this);
  }
  bool operator==(const MutationDiagnostic&) const = default;
};

// The most bytes a change reads of one of its targets (the files it writes)
// before writing it: each is read whole into its snapshot and kept in the
// journal, so a larger one is refused before anything is read or written.
// The repository's own read limit, so that every record the load reads whole
// can be changed.
inline constexpr std::uint64_t kMaxTargetBytes = repository::kMaxRepositoryFileBytes;

// A blocking diagnostic without path or related records.
MutationDiagnostic mutation_diagnostic(std::string code, std::string message);

// {code, message, path (null when absent), blocking, related_records (only when any)}.
void write(json::Writer& w, const MutationDiagnostic& d);

// One whole-file write: the repository-relative "/" path and the new content.
struct PlannedOperation {
  std::string path;
  std::string content;
  bool operator==(const PlannedOperation&) const = default;
};

struct MutationPlan {
  types::RepositoryIdentity identity;
  std::vector<types::ReadFact> read_facts;  // sorted by path, one per path
  std::string plan_token;
  std::vector<PlannedOperation> operations;  // in the order they are applied
  // What an answer lists of the plan's findings: the blocking first when not
  // all fit within types::kMaxListedFindings findings and
  // types::kMaxListedFindingBytes bytes, each with its members bounded; those
  // that block nothing first, in the order said, then the blocking ones in
  // the order of code, path (none first) and message; then, when some were
  // left out, one that does not block ("diagnostics.not-listed") saying how
  // many.
  std::vector<MutationDiagnostic> diagnostics;
  // The item directory a create makes; the apply makes it exclusively, so an
  // existing directory (and whatever it holds) is never written into. It and
  // the paths of the drafted operations (the record and the README) are the
  // new paths whose read facts the plan takes.
  std::optional<std::string> new_item_directory;
  // Nested git worktrees of the root, left out of the scratch copy.
  std::vector<std::filesystem::path> nested_worktrees;
};

struct MutationOutcome {
  bool success = false;
  // The apply wrote something of the tree, failed, and undid all of it: a
  // change refused before its first write (or by its plan) is not rolled
  // back, nor is one whose undo was incomplete.
  bool rolled_back = false;
  std::string plan_token;
  std::vector<std::string> changed_paths;
  std::vector<MutationDiagnostic> diagnostics;
};

// One entry of the frozen surface's "protected" list: its glob, and the
// reason a refusal gives.
struct FrozenEntry {
  std::string glob;
  std::string reason;
};

// A plan whose record writes are known but whose dashboard is not rendered
// yet. It holds everything the rest of planning needs, so the loaded
// repository can be released before the scratch copy is loaded: a change
// never holds two loaded repositories at once.
struct PlanDraft {
  MutationPlan plan;
  bool complete = true;  // a failed plan: its one finding, to be listed, is all it needs
  std::filesystem::path root;
  std::vector<types::ReadFact> read_facts;  // of the loaded repository
  std::vector<FrozenEntry> frozen;
  // A target larger than this refuses the plan before the scratch copy
  // (lowered by tests).
  std::uint64_t max_target_bytes = kMaxTargetBytes;
};

// The first half of `plan_mutation`: what needs the loaded repository.
PlanDraft draft_mutation(const repository::RepositoryContext& context, const MutationRequest& request);
// The second half: the refusal of a target larger than the draft's bound
// ("mutation.apply-failed", before anything is read or written), the scratch
// dashboard, the read facts of the paths a create makes, the frozen-surface
// guard and the diagnostic order. `said_first` is what the answer says
// before the plan's findings (what taking the repository's lock did or
// kept): it enters the plan's findings first, blocking nothing, so that the
// answer's one list holds it within its bounds; a notice of the plan that
// says what one of them says is given once.
MutationPlan complete_plan(PlanDraft draft, std::vector<MutationDiagnostic> said_first = {});

// Plans the request against the loaded repository. Never fails: every refusal
// is a blocking diagnostic of the returned plan. Writes nothing into the
// repository (only into a private scratch copy that it removes).
MutationPlan plan_mutation(const repository::RepositoryContext& context, const MutationRequest& request);

// True when no diagnostic of the plan is blocking.
bool plan_is_clean(const MutationPlan& plan);

struct RepositoryLock;

// What the apply's whole-repository validation is given (the graph verifier),
// and the repository's lock when the caller holds it: the apply then keeps a
// journal beside it from its first write until it is committed or rolled
// back, for the next holder to roll back an apply that never finished.
struct ApplyOptions {
  validation::ValidationOptions validation;
  const RepositoryLock* lock = nullptr;
  // A target larger than this is refused before any target is read (lowered
  // by tests).
  std::uint64_t max_target_bytes = kMaxTargetBytes;
};

// Applies a clean plan with its guards (identity, read facts, snapshot and
// target checks, post-state validation) and rolls back on failure. Never fails.
MutationOutcome apply_plan(const MutationPlan& plan, const ApplyOptions& options = {});

}  // namespace vantorel::mutation
