// What the engine knows about a repository from git: its common directory,
// the worktrees inside it, the tracked paths and the commits that added
// evidence-run files; and the repository identity condensed from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "repository/git.hpp"
#include "repository/git_directory.hpp"
#include "repository/git_history.hpp"
#include "repository/handle.hpp"
#include "types/plan_token.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

using types::RepositoryIdentity;

enum class TrackedPathsState : std::uint8_t {
  NoGitEntry,  // the root is in no repository (git_directory.hpp): nothing is tracked
  Failed,      // the query failed, timed out or exited non-zero, or git would refuse the repository
  Known,       // the set below is what git listed
};

// The tracked paths as one query found them.
struct TrackedPaths {
  TrackedPathsState state = TrackedPathsState::NoGitEntry;
  std::set<std::string> paths;  // Known: what git listed
  GitUnanswered unanswered;     // Failed: why, and the way out

  bool operator==(const TrackedPaths&) const = default;
};

using WorktreeSet = std::set<fs::path>;

class GitFacts {
 public:
  // Computes the evidence recordings when they are first asked for.
  using EvidenceLoader = std::function<EvidenceFacts()>;

  // The facts of a root without a ".git" entry.
  GitFacts() = default;
  GitFacts(TrackedPathsState tracked_state, std::set<std::string> tracked_paths, std::optional<fs::path> common_dir,
           WorktreeSet worktrees, EvidenceRecordings evidence_recordings)
      : eager_tracked_{tracked_state, std::move(tracked_paths), {}},
        common_dir_(std::move(common_dir)),
        worktrees_(std::move(worktrees)),
        evidence_(std::make_shared<LazyEvidence>(std::move(evidence_recordings))) {}
  // Facts whose evidence recordings come from `load_evidence`, run once, on
  // the first call that reads them (copies of the facts share the result).
  static GitFacts with_deferred_evidence(TrackedPathsState tracked_state, std::set<std::string> tracked_paths,
                                         std::optional<fs::path> common_dir, WorktreeSet worktrees,
                                         EvidenceLoader load_evidence) {
    GitFacts facts(tracked_state, std::move(tracked_paths), std::move(common_dir), std::move(worktrees),
                   EvidenceRecordings());
    facts.evidence_ = std::make_shared<LazyEvidence>(std::move(load_evidence));
    return facts;
  }

  // Computes the tracked paths when they are first asked for.
  using TrackedPathsLoader = std::function<TrackedPaths()>;
  // These facts with the tracked paths from `load_tracked`, run once, on the
  // first call that reads them (copies of the facts share the result).
  GitFacts with_deferred_tracked_paths(TrackedPathsLoader load_tracked) && {
    eager_tracked_ = {};
    deferred_tracked_ = std::make_shared<LazyTracked>(std::move(load_tracked));
    return std::move(*this);
  }

  // These facts with `tracked` as their tracked paths.
  GitFacts with_tracked_paths(TrackedPaths tracked) && {
    eager_tracked_ = std::move(tracked);
    deferred_tracked_ = nullptr;
    return std::move(*this);
  }

  // The tracked paths, each the name it is (not quoted), when known;
  // otherwise null.
  const std::set<std::string>* tracked_paths() const {
    const TrackedPaths& tracked = resolved_tracked_paths();
    return tracked.state == TrackedPathsState::Known ? &tracked.paths : nullptr;
  }
  // Why the tracked paths are not known, in a repository (state Failed);
  // null when they are, or the root is in no repository.
  const GitUnanswered* tracked_paths_unanswered() const;
  // Whether git tracks `relative` (a "/" path without "." or ".." names)
  // or anything below it: false in no repository, none when the tracked
  // paths could not be listed.
  std::optional<bool> tracks_at_or_below(std::string_view relative) const;
  // The normalised git common directory, when known.
  const std::optional<fs::path>& common_dir() const { return common_dir_; }
  // Normalised absolute paths of the git worktrees strictly inside the root.
  const WorktreeSet& worktrees() const { return worktrees_; }
  // The recording stored under exactly `path` (e.g. "evidence/runs/EV-1.json"), or null.
  const EvidenceRecording* evidence_recording(std::string_view path) const {
    const EvidenceRecordings& recordings = evidence_recordings();
    auto it = recordings.find(path);
    return it == recordings.end() ? nullptr : &it->second;
  }
  // Running the evidence query over the whole history is most of the cost of
  // the facts on a long history, and only evidence-run validation reads it:
  // it runs here, on the first call, not when the facts are loaded.
  const EvidenceRecordings& evidence_recordings() const { return evidence_facts().recordings; }
  // Whether HEAD holds the run file `path` (e.g. "evidence/runs/EV-1.json"):
  // it was committed, so a commit added it.
  bool evidence_committed(std::string_view path) const { return evidence_facts().committed.count(path) != 0; }
  // What the history says of the run file `path`: the commit that recorded
  // it, none yet, or why that cannot be told.
  RecordingFound find_evidence_recording(std::string_view path) const {
    return find_recording(evidence_facts(), path);
  }
  // Why the recordings are not known, in a repository, or the history
  // cannot tell them (a shallow clone, a graft); null when they are (empty
  // in no repository).
  const GitUnanswered* evidence_recordings_unanswered() const {
    const std::optional<GitUnanswered>& unanswered = evidence_facts().unanswered;
    return unanswered ? &*unanswered : nullptr;
  }
  // Starts reading the evidence recordings now, on a thread of their own,
  // where they will be read: the walk of a long history, git's work, then
  // goes on beside whatever the caller does before it reads them (the first
  // read waits for it). Nothing where they are read already, or no thread
  // is to be had (they are then read on first use).
  void read_evidence_ahead() const;

  bool operator==(const GitFacts& other) const;

 private:
  struct LazyEvidence {
    explicit LazyEvidence(EvidenceRecordings loaded) : value{std::move(loaded), {}, {}, std::nullopt} {}
    explicit LazyEvidence(EvidenceLoader loader) : load(std::move(loader)) {}
    LazyEvidence(const LazyEvidence&) = delete;
    LazyEvidence& operator=(const LazyEvidence&) = delete;
    // The facts, with the thread that reads them ahead, go when their last
    // reader does: it is joined first, so no git outlives them.
    ~LazyEvidence() {
      if (ahead.joinable()) ahead.join();
    }
    std::once_flag once;
    EvidenceLoader load;
    EvidenceFacts value;
    std::mutex starting;
    std::thread ahead;
  };
  const EvidenceFacts& evidence_facts() const;

  struct LazyTracked {
    explicit LazyTracked(TrackedPathsLoader loader) : load(std::move(loader)) {}
    std::once_flag once;
    TrackedPathsLoader load;
    TrackedPaths value;
  };
  // Listing every tracked path costs a git run and a set as large as the
  // tree; an operation that never reads them (the graph) never pays it.
  const TrackedPaths& resolved_tracked_paths() const;

  TrackedPaths eager_tracked_;
  std::shared_ptr<LazyTracked> deferred_tracked_;  // when set, it holds the tracked paths instead
  std::optional<fs::path> common_dir_;
  WorktreeSet worktrees_;
  std::shared_ptr<LazyEvidence> evidence_;
};

// Query labels (those of the evidence recordings: git_history.hpp).
inline constexpr std::string_view kWorktreeListQuery = "worktree-list";
inline constexpr std::string_view kTrackedPathsQuery = "tracked-paths";

struct RootWalk;

// Loads the facts of the handle's root anew: common directory, worktrees (from
// git and from a search of the tree for nested linked worktrees), tracked paths
// and evidence recordings (the last on first use). The tracked paths and the
// evidence recordings are those of the repository that the root is in, by
// the rule of git_directory.hpp (locate_repository, ask_located): a root below the top of
// its work tree included, with its paths relative to it. Never fails: a failed query
// leaves its fact unknown. With `walk`, the search for nested worktrees is the
// one walk of the whole tree (walk_root), kept in `*walk` for the other needs
// of the same request.
// When the tracked paths are listed: at the load, or on the first call that
// reads them (for an operation that may never read them).
enum class TrackedPathsWhen : std::uint8_t { AtLoad, OnFirstUse };
GitFacts load_git_facts(const RepositoryHandle& handle, RootWalk* walk = nullptr,
                        TrackedPathsWhen when = TrackedPathsWhen::AtLoad);
// Facts that hold only the tracked paths, listed by the same query on the
// first call that reads them; nothing else of the repository is asked. The
// tracked paths are those below the root, relative to it, in the repository
// that locate_repository finds for it, a root below the top of its work tree
// included; none (NoGitEntry) in no repository, unknown (Failed, with git's
// reason) in one git would refuse or does not answer for, and where git
// sees no repository though a ".git" stands above the root
// (locate_repository).
GitFacts load_tracked_paths_on_first_use(const RepositoryHandle& handle);

// The git directory a ".git" entry stands for: the directory itself, or the
// target of a ".git" file as git reads it (gitfile_path_text,
// git_directory.hpp: relative targets against the file's directory),
// normalised; the file is read only where it lies in the entry's own
// directory, never through a link that leads out of it. Nothing when it
// cannot be told, or git would refuse the file.
std::optional<fs::path> resolve_git_dir(const fs::path& git_entry);

// The git common directory of the root's own ".git", from the file system:
// one that names no git directory is refused by the rule of the lock
// (locate_repository), so git is not asked about it either. Nothing for a
// root without a ".git" of its own.
std::optional<fs::path> git_common_dir(const fs::path& root);

// The worktrees git lists that lie strictly inside the root, asked of the
// repository `location` (locate_repository of the root) found; none where
// there is none, or git gives no answer.
WorktreeSet list_worktrees(const RepositoryLocation& location, const fs::path& root, const GitRunner& git);

// Searches below `dir` for directories whose ".git" file points into
// `worktrees_dir` (the common directory's "worktrees"), adds them to
// `worktrees` and does not enter them. Ignored names and known worktrees are
// not entered.
void find_nested_git_roots(const fs::path& root, const fs::path& dir, const fs::path& worktrees_dir,
                           WorktreeSet& worktrees);

// The root, when it is a linked worktree of the repository whose common
// directory is `common_dir`.
std::optional<fs::path> linked_worktree_root(const fs::path& root, const std::optional<fs::path>& common_dir);

// Every non-empty name of `git ls-files -z` output (names end with a NUL),
// as the name it is.
std::set<std::string> parse_tracked_paths(std::string_view output);
// The identity of the repository at `root` (the handle's root) with these facts.
RepositoryIdentity make_repository_identity(const fs::path& root, const GitFacts& facts);

}  // namespace vantorel::repository
