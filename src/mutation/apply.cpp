// Application of a plan: guards before the first write, whole-repository
// validation after the last, and a rollback that puts back only what this
// apply wrote.
#include <algorithm>
#include <cerrno>
#include <set>

#include "digest/sha256.hpp"
#include "mutation/confined_ops.hpp"
#include "mutation/journal.hpp"
#include "mutation/mutation.hpp"
#include "mutation/scratch.hpp"
#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/fingerprint.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "repository/paths.hpp"
#include "validation/validation.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;

namespace {

fs::path joined(const fs::path& root, const std::string& relative) {
  return relative == repository::kRootDisplay ? root : root / relative;
}

std::optional<types::PathFingerprint> fingerprint_of(const fs::path& root, const std::string& relative) {
  return repository::path_fingerprint(root, joined(root, relative));
}

// A plain relative path: no empty, "." or ".." component.
bool is_plain_relative(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The fingerprint of a read fact's path now, as `fingerprint_of` gives it.
// The facts come sorted by path, so the files of one directory follow one
// another and each costs one name to resolve below that directory's open
// descriptor rather than a new descriptor of the root and a walk from it.
std::optional<types::PathFingerprint> current_fingerprint(const repository::ConfinedRoot& confined,
                                                          const fs::path& root, const std::string& relative) {
  if (relative != repository::kRootDisplay && is_plain_relative(relative)) return confined.fingerprint_below(relative);
  return confined.fingerprint(joined(root, relative));
}

std::string changed_during_apply(const std::string& path) {
  return "target '" + path + "' changed during apply; refusing to merge external content";
}

// The handle's identity as `RepositoryHandle::identity` gives it. The
// identity is made of the root and the git common directory alone, so only
// that directory is asked for: the whole git facts (a walk of the tree for
// nested worktrees, the worktree and tracked-path listings) would be loaded
// again right after, for the post-state check.
types::RepositoryIdentity current_identity(const repository::RepositoryHandle& handle) {
  repository::GitFacts facts(repository::TrackedPathsState::NoGitEntry, {},
                             repository::git_common_dir(handle.root()), {}, {});
  return repository::make_repository_identity(handle.root(), facts);
}

// Adds the directories above `path`, and `path` itself when `including_self`.
void add_directories(std::set<std::string>& out, const std::string& path, bool including_self) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
    out.insert(path.substr(0, slash));
  if (including_self) out.insert(path);
}

// An apply's journal holds the bytes from before of its targets (a record,
// its README, the dashboard), each refused beyond kMaxTargetBytes, and a
// head: within what the journal's readers accept, with room for the fields'
// lengths and the seal.
static_assert(3 * kMaxTargetBytes + kMaxJournalHeadBytes + (std::uint64_t{1} << 20) <= kMaxJournalBytes);

// The state of one apply between its snapshot and its return.
class Application {
 public:
  Application(const MutationPlan& plan, fs::path root, MutationOutcome& outcome, const RepositoryLock* lock)
      : plan_(plan), root_(std::move(root)), outcome_(outcome), lock_(lock) {}

  void run(const ApplyOptions& options) {
    if (auto problem = take_snapshot(options.max_target_bytes); problem) return roll_back(*problem);
    std::vector<std::optional<types::PathFingerprint>> expected;
    expected.reserve(plan_.operations.size());
    for (const PlannedOperation& operation : plan_.operations) expected.push_back(fingerprint_of(root_, operation.path));

    if (auto begun = begin_journal(); !begun) return roll_back("apply failed: " + begun.error().text());
    if (plan_.new_item_directory) {
      if (auto made = make_directory_exclusive(root_, *plan_.new_item_directory, &created_directories_); !made)
        return roll_back("apply failed: " + made.error().text());
      tree_written_ = true;
    }
    for (std::size_t i = 0; i < plan_.operations.size(); ++i) {
      const PlannedOperation& operation = plan_.operations[i];
      if (fingerprint_of(root_, operation.path) != expected[i]) return roll_back(changed_during_apply(operation.path));
      started_ = i + 1;
      if (auto applied = apply_operation(root_, operation, &created_directories_); !applied)
        return roll_back("apply failed: " + applied.error());
      tree_written_ = true;
      expected[i] = fingerprint_of(root_, operation.path);
    }

    types::ValidationFindings findings;
    {
      const repository::RepositoryHandle handle = repository::open_repository_handle(root_);
      // Loaded as "validate" loads it, so that both judge alike.
      const repository::RepositoryContext context =
          repository::load_repository(handle, repository::ContextUse::Judging);
      findings = validation::validate_repository(context, options.validation);
    }
    if (findings.count(types::Severity::Error) > 0) {
      // Within a bounded size, the errors named first.
      return roll_back("post-state validation failed: " + validation::named_findings(findings));
    }
    // Dropping the journal commits the apply: until it is gone, a crash
    // leaves the next request to roll all of this back.
    if (auto committed = end_journal(); !committed) return roll_back("apply failed: " + committed.error().text());
    outcome_.success = true;
    for (const PlannedOperation& operation : plan_.operations) outcome_.changed_paths.push_back(operation.path);
    std::sort(outcome_.changed_paths.begin(), outcome_.changed_paths.end());
    outcome_.changed_paths.erase(std::unique(outcome_.changed_paths.begin(), outcome_.changed_paths.end()),
                                 outcome_.changed_paths.end());
  }

 private:
  // Why the apply did not go on, and the target it concerns, if one.
  struct Refusal {
    std::string message;
    std::optional<std::string> path = std::nullopt;
  };

  // Saves every target, and refuses before the first write what a write
  // could not safely replace or a restore could not put back: a link on the
  // way, a target that is not a regular file, an unreadable one, one larger
  // than `max_bytes` (before any target is read), an item directory that
  // already exists.
  std::optional<Refusal> take_snapshot(std::uint64_t max_bytes) {
    for (const PlannedOperation& operation : plan_.operations)
      if (size_beyond_confined(root_, operation.path, max_bytes))
        return Refusal{oversized_target_message(operation.path, max_bytes), operation.path};
    for (const PlannedOperation& operation : plan_.operations) {
      auto state = read_confined(root_, operation.path, max_bytes);
      if (!state && state.error().code == EFBIG)  // grown since its size was asked
        return Refusal{oversized_target_message(operation.path, max_bytes), operation.path};
      if (!state) return Refusal{unreadable_target_message(root_, operation.path, state.error()), operation.path};
      saved_.push_back(JournalTarget{operation.path, std::move(state).value(), digest::sha256_hex(operation.content)});
    }
    if (plan_.new_item_directory) {
      auto present = read_confined(root_, *plan_.new_item_directory);
      if (!present && present.error().code != EISDIR) return Refusal{"apply failed: " + present.error().text()};
      if (!present || present->has_value()) return Refusal{"apply failed: " + platform::OsError{EEXIST}.text()};
    }
    return std::nullopt;
  }

  // The directories the apply may make: those on the way to a target or to
  // the item directory that do not exist yet.
  std::vector<std::string> missing_directories() const {
    std::set<std::string> candidates;
    for (const PlannedOperation& operation : plan_.operations) add_directories(candidates, operation.path, false);
    if (plan_.new_item_directory) add_directories(candidates, *plan_.new_item_directory, true);
    std::vector<std::string> missing;
    for (const std::string& directory : candidates) {
      auto state = read_confined(root_, directory);
      if (state && !state->has_value()) missing.push_back(directory);
    }
    return missing;
  }

  // Writes the journal, flushed, before the first write of the tree.
  Result<void, platform::OsError> begin_journal() {
    if (lock_ == nullptr) return {};
    const ApplyJournal journal{platform::process_id(), missing_directories(), saved_, {}};
    const std::string bytes = encode_journal(journal);
    // A journal beyond this bound is damage to its readers, which would
    // refuse the rollback it exists for: an apply that needs one is refused
    // before its first write instead.
    if (bytes.size() > kMaxJournalBytes) return fail(platform::OsError{EFBIG});
    VANTOREL_TRY(lock_->place.directory.replace_child(lock_->place.journal_name, bytes));
    journaled_ = true;
    return {};
  }

  Result<void, platform::OsError> end_journal() {
    if (!journaled_) return {};
    VANTOREL_TRY(lock_->place.directory.remove_child(lock_->place.journal_name));
    journaled_ = false;
    return lock_->place.directory.flush();
  }

  void roll_back(const Refusal& refusal) {
    MutationDiagnostic failed = mutation_diagnostic("mutation.apply-failed", refusal.message);
    failed.path = refusal.path;
    outcome_.diagnostics.push_back(std::move(failed));
    roll_back_writes();
  }
  void roll_back(const std::string& message) { roll_back(Refusal{message}); }

  void roll_back_writes() {
    std::optional<std::string> first_failure;
    auto note = [&](std::string text) {
      if (!first_failure) first_failure = std::move(text);
    };
    // Every step runs whatever the others did; only this apply's own writes
    // are undone, and content someone else put at a target is left alone.
    for (std::size_t i = started_; i-- > 0;) {
      auto undone = undo_target(root_, saved_[i]);
      if (!undone) {
        note(undone.error().text());
      } else if (*undone == TargetUndo::Foreign) {
        note(changed_during_apply(saved_[i].path));
      } else if (*undone == TargetUndo::Restored) {
        tree_written_ = true;  // a write that failed half-way, say
      }
    }
    // Whatever of them this apply made, it wrote.
    if (!created_directories_.empty()) tree_written_ = true;
    std::vector<std::string> directories = created_directories_;
    order_deepest_first(directories);
    for (const std::string& directory : directories) {
      auto removed = remove_empty_directory_confined(root_, directory);
      // A directory that now holds someone else's entry stays with it.
      if (!removed && removed.error().code != ENOTEMPTY && removed.error().code != EEXIST &&
          removed.error().code != ENOENT)
        note(removed.error().text());
    }
    if (first_failure) {
      // The journal stays: the next request tries the rollback again.
      outcome_.diagnostics.push_back(mutation_diagnostic("mutation.rollback-failed", *first_failure));
    } else {
      // Rolled back means written and undone: a change refused before its
      // first write of the tree changed nothing, and says so.
      outcome_.rolled_back = tree_written_;
      // A journal that cannot be dropped now costs the next request only a
      // rollback that finds every target as it was.
      (void)end_journal();
    }
  }

  const MutationPlan& plan_;
  fs::path root_;
  MutationOutcome& outcome_;
  const RepositoryLock* lock_;
  std::vector<JournalTarget> saved_;
  std::vector<std::string> created_directories_;
  std::size_t started_ = 0;     // operations whose write was attempted
  bool tree_written_ = false;  // something of the tree was written (or made)
  bool journaled_ = false;     // the journal is in place
};

}  // namespace

MutationOutcome apply_plan(const MutationPlan& plan, const ApplyOptions& options) {
  MutationOutcome outcome;
  outcome.plan_token = plan.plan_token;
  outcome.diagnostics = plan.diagnostics;
  if (!plan_is_clean(plan)) return outcome;

  const repository::RepositoryHandle handle = repository::open_repository_handle(plan.identity.root);
  if (current_identity(handle) != plan.identity) {
    outcome.diagnostics.push_back(
        mutation_diagnostic("mutation.repository-identity", "repository identity changed since planning"));
    return outcome;
  }
  const fs::path& root = handle.root();
  const repository::ConfinedRoot confined(root);  // one descriptor of the root for every fact
  for (const types::ReadFact& fact : plan.read_facts) {
    if (current_fingerprint(confined, root, fact.path) != fact.fingerprint) {
      outcome.diagnostics.push_back(
          mutation_diagnostic("mutation.plan-stale",
                              "plan read fact for '" + fact.path + "' no longer matches; re-plan before apply")
              .with_path(fact.path));
      return outcome;
    }
  }
  Application(plan, root, outcome, options.lock).run(options);
  return outcome;
}

}  // namespace vantorel::mutation
