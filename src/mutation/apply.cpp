// Application of a plan: guards before the first write, whole-repository
// validation after the last, and a rollback that puts back only what this
// apply wrote.
#include <algorithm>
#include <cerrno>

#include "mutation/confined_ops.hpp"
#include "mutation/mutation.hpp"
#include "mutation/scratch.hpp"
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

std::size_t component_count(const std::string& path) {
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) + 1;
}

// The handle's identity as `RepositoryHandle::identity` gives it. The
// identity is made of the root and the git common directory alone, so only
// that directory is asked for: the whole git facts (a walk of the tree for
// nested worktrees, the worktree and tracked-path listings) would be loaded
// again right after, for the post-state check.
types::RepositoryIdentity current_identity(const repository::RepositoryHandle& handle) {
  repository::GitFacts facts(repository::TrackedPathsState::NoGitEntry, {},
                             repository::git_common_dir(handle.root(), handle.git()), {}, {});
  return repository::make_repository_identity(handle.root(), facts);
}

// One write target as it stood before the first write: absent or these bytes.
struct SavedTarget {
  std::string path;
  std::optional<std::string> bytes;
};

// The state of one apply between its snapshot and its return.
class Application {
 public:
  Application(const MutationPlan& plan, fs::path root, MutationOutcome& outcome)
      : plan_(plan), root_(std::move(root)), outcome_(outcome) {}

  void run(const ApplyOptions& options) {
    if (auto problem = take_snapshot(); problem) return roll_back(*problem);
    std::vector<std::optional<types::PathFingerprint>> expected;
    expected.reserve(plan_.operations.size());
    for (const PlannedOperation& operation : plan_.operations) expected.push_back(fingerprint_of(root_, operation.path));

    if (plan_.new_item_directory) {
      if (auto made = make_directory_exclusive(root_, *plan_.new_item_directory, &created_directories_); !made)
        return roll_back("apply failed: " + made.error().text());
    }
    for (std::size_t i = 0; i < plan_.operations.size(); ++i) {
      const PlannedOperation& operation = plan_.operations[i];
      if (fingerprint_of(root_, operation.path) != expected[i]) return roll_back(changed_during_apply(operation.path));
      started_ = i + 1;
      if (auto applied = apply_operation(root_, operation, &created_directories_); !applied)
        return roll_back("apply failed: " + applied.error());
      expected[i] = fingerprint_of(root_, operation.path);
    }

    std::vector<types::Diagnostic> findings;
    {
      const repository::RepositoryHandle handle = repository::open_repository_handle(root_);
      const repository::RepositoryContext context = load_for_judging(handle);
      findings = validation::validate_repository(context, options.validation);
    }
    if (types::has_errors(findings)) {
      std::string joined_messages;
      for (std::size_t i = 0; i < findings.size(); ++i) {
        if (i > 0) joined_messages += "; ";
        joined_messages += findings[i].message;
      }
      return roll_back("post-state validation failed: " + joined_messages);
    }
    outcome_.success = true;
    for (const PlannedOperation& operation : plan_.operations) outcome_.changed_paths.push_back(operation.path);
    std::sort(outcome_.changed_paths.begin(), outcome_.changed_paths.end());
    outcome_.changed_paths.erase(std::unique(outcome_.changed_paths.begin(), outcome_.changed_paths.end()),
                                 outcome_.changed_paths.end());
  }

 private:
  // Saves every target, and refuses before the first write what a write
  // could not safely replace or a restore could not put back: a link on the
  // way, a target that is not a regular file, an unreadable one, an item
  // directory that already exists.
  std::optional<std::string> take_snapshot() {
    for (const PlannedOperation& operation : plan_.operations) {
      auto state = read_confined(root_, operation.path);
      if (!state) return "apply failed: " + state.error().text();
      saved_.push_back(SavedTarget{operation.path, std::move(state).value()});
    }
    if (plan_.new_item_directory) {
      auto present = read_confined(root_, *plan_.new_item_directory);
      if (!present && present.error().code != EISDIR) return "apply failed: " + present.error().text();
      if (!present || present->has_value()) return "apply failed: " + platform::OsError{EEXIST}.text();
    }
    return std::nullopt;
  }

  void roll_back(const std::string& message) {
    outcome_.diagnostics.push_back(mutation_diagnostic("mutation.apply-failed", message));
    std::optional<std::string> first_failure;
    auto note = [&](std::string text) {
      if (!first_failure) first_failure = std::move(text);
    };
    // Every step runs whatever the others did; only this apply's own writes
    // are undone, and content someone else put at a target is left alone.
    for (std::size_t i = started_; i-- > 0;) {
      const PlannedOperation& operation = plan_.operations[i];
      const SavedTarget& saved = saved_[i];
      auto current = read_confined(root_, operation.path);
      if (!current) {
        note(current.error().text());
        continue;
      }
      if (*current == saved.bytes) continue;
      if (!current->has_value() || **current != operation.content) {
        note(changed_during_apply(operation.path));
        continue;
      }
      auto restored = saved.bytes ? replace_confined(root_, operation.path, *saved.bytes)
                                  : remove_confined(root_, operation.path);
      if (!restored) note(restored.error().text());
    }
    std::vector<std::string> directories = created_directories_;
    std::stable_sort(directories.begin(), directories.end(), [](const std::string& a, const std::string& b) {
      return component_count(a) > component_count(b);
    });
    for (const std::string& directory : directories) {
      auto removed = remove_empty_directory_confined(root_, directory);
      // A directory that now holds someone else's entry stays with it.
      if (!removed && removed.error().code != ENOTEMPTY && removed.error().code != EEXIST &&
          removed.error().code != ENOENT)
        note(removed.error().text());
    }
    if (first_failure) {
      outcome_.diagnostics.push_back(mutation_diagnostic("mutation.rollback-failed", *first_failure));
    } else {
      outcome_.rolled_back = true;
    }
  }

  const MutationPlan& plan_;
  fs::path root_;
  MutationOutcome& outcome_;
  std::vector<SavedTarget> saved_;
  std::vector<std::string> created_directories_;
  std::size_t started_ = 0;  // operations whose write was attempted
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
  Application(plan, root, outcome).run(options);
  return outcome;
}

}  // namespace vantorel::mutation
