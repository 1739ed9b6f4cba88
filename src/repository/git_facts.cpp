#include "repository/git_facts.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>
#include <tuple>
#include <vector>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "platform/path_rules.hpp"
#include "repository/fingerprint.hpp"
#include "repository/git_directory.hpp"
#include "repository/paths.hpp"
#include "repository/walk.hpp"
#include "repository/worktree_index.hpp"

namespace vantorel::repository {

namespace {

// The pieces of a valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const char32_t c = json::next_code_point(text, pos);
    if (json::is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// A signed 64-bit decimal: an optional sign, then digits only; 0 otherwise.
std::int64_t parse_commit_time(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// The root's location by the rule of git_directory.hpp (locate_repository),
// found once for all the queries of one load that need it, on the first.
class LazyLocation {
 public:
  LazyLocation(fs::path root, SharedGitRunner git) : root_(std::move(root)), git_(std::move(git)) {}
  const RepositoryLocation& get() {
    std::call_once(once_, [this] { location_ = locate_repository(root_, *git_); });
    return location_;
  }
  const fs::path& root() const { return root_; }
  const GitRunner& git() const { return *git_; }

 private:
  fs::path root_;
  SharedGitRunner git_;
  std::once_flag once_;
  RepositoryLocation location_;
};

// The walk of the root with the worktrees git lists (`worktrees` receives
// them and the nested ones the walk finds). Asking git takes a child process
// that spends milliseconds starting, so the walk is made meanwhile as if git
// listed no worktree inside the root, which is nearly always the answer; when
// it lists some, the walk is made again with them. The extra thread is only
// paid where a git child is paid anyway.
RootWalk walk_while_listing_worktrees(const fs::path& root, LazyLocation& located,
                                      const std::optional<fs::path>& worktrees_dir, WorktreeSet& worktrees) {
  // In no repository, or one whose ".git" the rule refuses, git has no
  // worktree to list.
  if (std::optional<RepositoryLocation> decided = locate_without_git(root); decided && !decided->found())
    return walk_root(root, worktrees, worktrees_dir);
  WorktreeSet listed;
  std::exception_ptr failure;
  std::thread asking;
  try {
    asking = std::thread([&] {
      try {
        listed = list_worktrees(located.get(), root, located.git());
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (...) {
    // No thread could start: ask first, then walk.
    worktrees = list_worktrees(located.get(), root, located.git());
    return walk_root(root, worktrees, worktrees_dir);
  }
  WorktreeSet found;
  std::optional<RootWalk> walked;
  try {
    walked = walk_root(root, found, worktrees_dir);
  } catch (...) {
    asking.join();
    throw;
  }
  asking.join();
  if (failure) std::rethrow_exception(failure);
  if (listed.empty()) {
    worktrees = std::move(found);
    return std::move(*walked);
  }
  worktrees = std::move(listed);
  return walk_root(root, worktrees, worktrees_dir);
}

}  // namespace

namespace detail {

WorktreeIndex::WorktreeIndex(const WorktreeSet& worktrees) {
  for (const fs::path& w : worktrees) insert(w);
}

std::string WorktreeIndex::key(const fs::path& path) {
  std::string text = slash_path(path);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if constexpr (platform::kCaseInsensitivePaths) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool WorktreeIndex::contains(const fs::path& path) const { return keys_.count(key(path)) != 0; }

void WorktreeIndex::insert(const fs::path& path) { keys_.insert(key(path)); }

}  // namespace detail

std::optional<fs::path> resolve_git_dir(const fs::path& git_entry) {
  auto meta = platform::metadata(git_entry);
  if (!meta) return std::nullopt;
  if (meta->type == platform::FileType::Directory) return normalize_path(git_entry);
  if (meta->type != platform::FileType::File) return std::nullopt;
  const fs::path holder = git_entry.has_parent_path() ? git_entry.parent_path() : fs::path(".");
  // The file is read only when it lies in the directory that holds the
  // entry: a link in the tree leads no read outside it. (Which repository a
  // root is in follows the root's own ".git" through a link, as git does:
  // gitfile_target.)
  auto bytes = read_repository_file(normalize_path(holder), git_entry, kMaxGitfileBytes);
  if (!bytes) return std::nullopt;
  auto written = gitfile_path_text(*bytes);
  if (!written) return std::nullopt;
  return gitfile_path_target(git_entry, *written);
}

std::optional<fs::path> git_common_dir(const fs::path& root) {
  auto dir = resolve_git_dir(root / ".git");
  if (!dir) return std::nullopt;
  const fs::path parent = dir->parent_path();
  if (parent.filename() == "worktrees") {
    if (!parent.has_parent_path() || parent.parent_path() == parent) return std::nullopt;
    return normalize_path(parent.parent_path());
  }
  return dir;
}

WorktreeSet list_worktrees(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  WorktreeSet worktrees;
  RepositoryAnswer told =
      ask_located(location, root, git, {"worktree", "list", "--porcelain", "-z"}, kWorktreeListQuery);
  if (told.outcome != RepositoryAnswer::Outcome::Answered) return worktrees;
  const fs::path base = normalize_path(root);
  // -z: each attribute ends with a NUL, so a path holding a line feed is whole.
  std::string_view rest = told.output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    static constexpr std::string_view kPrefix = "worktree ";
    if (field.substr(0, kPrefix.size()) != kPrefix) continue;
    fs::path path(json::utf8_lossy(field.substr(kPrefix.size())));
    if (!path.is_absolute()) path = base / path;
    path = normalize_path(path);
    if (is_strictly_inside(path, base)) worktrees.insert(std::move(path));
  }
  return worktrees;
}

void find_nested_git_roots(const fs::path& root, const fs::path& dir, const fs::path& worktrees_dir,
                           WorktreeSet& worktrees) {
  // A directory other than the root that is a known worktree is not searched.
  // Nor is a root that is one (or lies in one): every directory below it lies
  // in that worktree and would be skipped.
  if (is_known_worktree(dir, worktrees)) return;
  detail::WorktreeIndex index(worktrees);
  // Depth first, entries of each directory in slash-path order. Each entered
  // directory is a canonical directory joined with the name of an entry that
  // is not a link, so it is canonical itself.
  std::vector<fs::path> pending{dir};
  std::vector<fs::path> children;
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    auto listing = platform::read_dir(current);
    if (!listing) continue;
    children.clear();
    for (const platform::DirEntry& entry : listing->entries) {
      if (entry.type != platform::FileType::Directory || is_ignored_dir_name(entry.name)) continue;
      children.push_back(current / entry.name);
    }
    sort_slash_paths(children);
    std::vector<fs::path> enter;
    for (fs::path& child : children) {
      if (index.contains(child)) continue;
      auto git_dir = resolve_git_dir(child / ".git");
      if (git_dir && (same_slash_path(*git_dir, worktrees_dir) || is_strictly_inside(*git_dir, worktrees_dir))) {
        index.insert(child);
        worktrees.insert(std::move(child));
        continue;
      }
      enter.push_back(std::move(child));
    }
    for (auto it = enter.rbegin(); it != enter.rend(); ++it) pending.push_back(std::move(*it));
  }
}

std::optional<fs::path> linked_worktree_root(const fs::path& root, const std::optional<fs::path>& common_dir) {
  auto git_dir = resolve_git_dir(root / ".git");
  if (!git_dir || !common_dir) return std::nullopt;
  if (is_strictly_inside(*git_dir, *common_dir / "worktrees")) return root;
  return std::nullopt;
}

namespace {

// Calls `f` with each non-empty piece of `output` between NUL bytes.
template <class F>
void for_each_nul_field(std::string_view output, F&& f) {
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    const std::string_view field = output.substr(0, end);
    if (!field.empty()) f(field);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
}

}  // namespace

std::set<std::string> parse_tracked_paths(std::string_view output) {
  std::set<std::string> paths;
  for_each_nul_field(output, [&](std::string_view name) { paths.emplace(json::utf8_lossy(name)); });
  return paths;
}

EvidenceRecordings parse_evidence_recordings(std::string_view output) {
  static constexpr std::string_view kCommitMarker = "__VANTOREL_COMMIT__";
  static constexpr std::string_view kEvidencePrefix = "evidence/runs/";
  EvidenceRecordings recordings;
  std::optional<EvidenceRecording> current;
  for_each_nul_field(output, [&](std::string_view field) {
    // git puts a line feed between a commit's line and its first name; every
    // name here begins with "evidence/runs/", so no name loses its own.
    if (field.front() == '\n') field.remove_prefix(1);
    const std::string text = json::utf8_lossy(field);
    const std::string_view line = text;
    if (line.substr(0, kCommitMarker.size()) == kCommitMarker) {
      const std::vector<std::string_view> pieces = split_whitespace(line.substr(kCommitMarker.size()));
      EvidenceRecording commit;
      if (!pieces.empty()) commit.commit_time = parse_commit_time(pieces[0]);
      if (pieces.size() > 1) commit.commit_hash = std::string(pieces[1]);
      // The parents the log shows follow the hash; none for a root commit,
      // and for one where the history shown is cut.
      if (pieces.size() <= 2) commit.before = HistoryBefore::Nothing;
      current = std::move(commit);
    } else if (line.substr(0, kEvidencePrefix.size()) == kEvidencePrefix && current) {
      recordings.try_emplace(std::string(line), *current);
    }
  });
  return recordings;
}

std::set<std::string, std::less<>> parse_commits_with_parents(std::string_view output) {
  // Each commit begins with an unindented "commit <hash>" line, then its
  // header up to the first empty line; the message that follows is indented,
  // and so are the continuation lines of a multi-line header (a signature).
  std::set<std::string, std::less<>> with_parents;
  std::string_view commit;
  bool in_header = false;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    static constexpr std::string_view kCommit = "commit ";
    static constexpr std::string_view kParent = "parent ";
    if (line.substr(0, kCommit.size()) == kCommit) {
      commit = line.substr(kCommit.size());
      commit = commit.substr(0, commit.find(' '));
      in_header = true;
    } else if (line.empty()) {
      in_header = false;
    } else if (in_header && !commit.empty() && line.substr(0, kParent.size()) == kParent) {
      with_parents.emplace(commit);
    }
  }
  return with_parents;
}

namespace {

// The query of the tracked paths, in the repository of that rule (the one
// the lock and every removal follow): nothing is tracked in no repository;
// nothing can be told where git gives no answer; otherwise git, run at the
// root (below the top of its work tree too) with the work tree located,
// lists the paths below it, relative to it, NUL-ended, so that a name git
// would quote (a '"', a backslash, a tab, a line feed) stays the name it is.
GitFacts::TrackedPathsLoader tracked_paths_loader(std::shared_ptr<LazyLocation> located) {
  return [located = std::move(located)]() -> TrackedPaths {
    RepositoryAnswer told = ask_located(located->get(), located->root(), located->git(),
                                        {"ls-files", "--cached", "-z"}, kTrackedPathsQuery);
    switch (told.outcome) {
      case RepositoryAnswer::Outcome::NoRepository: return {};
      case RepositoryAnswer::Outcome::Unanswered:
        return {TrackedPathsState::Failed, {}, std::move(told.unanswered)};
      case RepositoryAnswer::Outcome::Answered: break;
    }
    return {TrackedPathsState::Known, parse_tracked_paths(told.output), {}};
  };
}

// The options of the log that fix its answer whatever configuration (the
// repository's, an included file's, the caller's GIT_CONFIG_* or global
// file) says: every addition is one (no rename nor copy detection, no
// following), a root commit's files are added by it, a merge shows what it
// adds to its first parent (its own additions, and what it brings in,
// which its other parent's history added earlier), the paths are relative
// to the root (as the records name them), NUL-ended as they are. No
// signature is checked, so no signature program runs. Replacement refs
// steer none of the evidence queries: a replaced commit would show another
// history, in which the run may seem recorded later, or at a root.
const std::vector<std::string>& evidence_log_arguments() {
  static const std::vector<std::string> args = {"--no-replace-objects",
                                                "log",
                                                "-z",
                                                "--no-show-signature",
                                                "--no-renames",
                                                "--no-follow",
                                                "--root",
                                                "--diff-merges=first-parent",
                                                "--diff-filter=A",
                                                "--format=__VANTOREL_COMMIT__%ct %H %P",
                                                "--reverse",
                                                "--name-only",
                                                "--relative",
                                                "--",
                                                "evidence/runs"};
  return args;
}

// Commits whose objects are read at once by the parents query: the command
// line stays far below the system's limit.
constexpr std::size_t kCommitsPerParentsQuery = 1000;

// Whether HEAD names a branch that has no commit yet (an unborn branch): git
// finds no HEAD without peeling it (a branch naming a missing object is
// still found) and HEAD is a symbolic ref that resolves to a branch name (a
// loop of symbolic refs does not). Anything else that makes HEAD unreadable
// is git giving no answer.
bool head_is_unborn(const RepositoryLocation& location, const fs::path& root, const GitRunner& git) {
  RepositoryAnswer head = ask_located(location, root, git, {"rev-parse", "-q", "--verify", "HEAD"}, kHeadCommitQuery,
                                      {0, 1});
  if (head.outcome != RepositoryAnswer::Outcome::Answered || head.exit_code != 1) return false;
  RepositoryAnswer branch = ask_located(location, root, git, {"symbolic-ref", "-q", "HEAD"}, kHeadBranchQuery);
  return branch.outcome == RepositoryAnswer::Outcome::Answered;
}

// Marks the recordings whose commit the log shows without parents, though
// its object names some, as cut (HistoryBefore::Cut), and asks whether the
// repository is shallow where any is. Nothing when the objects are read;
// otherwise git's reason. Only commits shown without parents are read: in
// a whole history that is a root commit that adds runs, if any.
std::optional<GitUnanswered> judge_histories_shown_without_parents(const RepositoryLocation& location,
                                                                    const fs::path& root, const GitRunner& git,
                                                                    EvidenceFacts& facts) {
  // Only object names go on git's command line (the log prints them so):
  // nothing read from the history can be taken for an option.
  const auto object_name = [](std::string_view hash) {
    return !hash.empty() && std::all_of(hash.begin(), hash.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
  };
  std::set<std::string_view> shown_without_parents;
  for (const auto& [path, recording] : facts.recordings)
    if (recording.before == HistoryBefore::Nothing && object_name(recording.commit_hash))
      shown_without_parents.insert(recording.commit_hash);
  std::set<std::string, std::less<>> with_parents;
  for (auto next = shown_without_parents.begin(); next != shown_without_parents.end();) {
    std::vector<std::string> args = {"--no-replace-objects", "show",         "-s",         "--no-show-signature",
                                     "--no-decorate",        "--no-notes",   "--pretty=raw"};
    for (std::size_t n = 0; n < kCommitsPerParentsQuery && next != shown_without_parents.end(); ++n, ++next)
      args.emplace_back(*next);
    RepositoryAnswer shown = ask_located(location, root, git, args, kRecordingParentsQuery);
    if (shown.outcome != RepositoryAnswer::Outcome::Answered) return std::move(shown.unanswered);
    with_parents.merge(parse_commits_with_parents(shown.output));
  }
  bool cut = false;
  for (auto& [path, recording] : facts.recordings) {
    if (recording.before != HistoryBefore::Nothing || with_parents.count(recording.commit_hash) == 0) continue;
    recording.before = HistoryBefore::Cut;
    cut = true;
  }
  if (!cut) return std::nullopt;
  RepositoryAnswer shallow =
      ask_located(location, root, git, {"rev-parse", "--is-shallow-repository"}, kShallowQuery);
  if (shallow.outcome != RepositoryAnswer::Outcome::Answered) return std::move(shallow.unanswered);
  facts.shallow = shallow.output.rfind("true", 0) == 0;
  return std::nullopt;
}

// The queries of the evidence recordings, by the same rule: which run files
// HEAD holds, then the commits that added them, then whether the history
// shown is whole where a commit that adds runs is shown without parents. A
// branch without a commit yet has recorded nothing, so nothing is unknown
// there.
GitFacts::EvidenceLoader evidence_loader(std::shared_ptr<LazyLocation> located) {
  return [located = std::move(located)]() -> EvidenceFacts {
    const RepositoryLocation& location = located->get();
    const fs::path& root = located->root();
    const GitRunner& git = located->git();
    RepositoryAnswer held = ask_located(
        location, root, git,
        {"--no-replace-objects", "ls-tree", "-r", "-z", "--name-only", "HEAD", "--", "evidence/runs"},
        kEvidenceCommittedQuery);
    switch (held.outcome) {
      case RepositoryAnswer::Outcome::NoRepository: return {};
      case RepositoryAnswer::Outcome::Unanswered:
        if (head_is_unborn(location, root, git)) return {};
        return {{}, {}, std::move(held.unanswered)};
      case RepositoryAnswer::Outcome::Answered: break;
    }
    RepositoryAnswer told = ask_located(location, root, git, evidence_log_arguments(), kEvidenceRecordingQuery);
    if (told.outcome != RepositoryAnswer::Outcome::Answered) return {{}, {}, std::move(told.unanswered)};
    EvidenceFacts facts{parse_evidence_recordings(told.output), {}, std::nullopt};
    if (std::optional<GitUnanswered> why = judge_histories_shown_without_parents(location, root, git, facts))
      return {{}, {}, std::move(why)};
    for_each_nul_field(held.output, [&](std::string_view name) { facts.committed.emplace(json::utf8_lossy(name)); });
    return facts;
  };
}

}  // namespace

GitFacts load_tracked_paths_on_first_use(const RepositoryHandle& handle) {
  return GitFacts().with_deferred_tracked_paths(
      tracked_paths_loader(std::make_shared<LazyLocation>(handle.root(), handle.shared_git())));
}

GitFacts load_git_facts(const RepositoryHandle& handle, RootWalk* walk, TrackedPathsWhen when) {
  const fs::path& root = handle.root();
  // Every query of the load asks the one repository that the rule finds.
  auto located = std::make_shared<LazyLocation>(root, handle.shared_git());
  std::optional<fs::path> common_dir = git_common_dir(root);
  std::optional<fs::path> worktrees_dir;
  if (common_dir) worktrees_dir = *common_dir / "worktrees";
  WorktreeSet worktrees;
  if (walk != nullptr)
    *walk = walk_while_listing_worktrees(root, *located, worktrees_dir, worktrees);
  else {
    worktrees = list_worktrees(located->get(), root, located->git());
    if (worktrees_dir) find_nested_git_roots(root, root, *worktrees_dir, worktrees);
  }

  GitFacts facts = GitFacts::with_deferred_evidence(TrackedPathsState::NoGitEntry, {}, std::move(common_dir),
                                                    std::move(worktrees), evidence_loader(located));
  GitFacts::TrackedPathsLoader list_tracked = tracked_paths_loader(std::move(located));
  if (when == TrackedPathsWhen::AtLoad) return std::move(facts).with_tracked_paths(list_tracked());
  return std::move(facts).with_deferred_tracked_paths(std::move(list_tracked));
}

const EvidenceFacts& GitFacts::evidence_facts() const {
  static const EvidenceFacts kNone;
  if (!evidence_) return kNone;
  LazyEvidence& cell = *evidence_;
  std::call_once(cell.once, [&cell] {
    if (cell.load) cell.value = cell.load();
  });
  return cell.value;
}

const TrackedPaths& GitFacts::resolved_tracked_paths() const {
  if (!deferred_tracked_) return eager_tracked_;
  LazyTracked& cell = *deferred_tracked_;
  std::call_once(cell.once, [&cell] { cell.value = cell.load(); });
  return cell.value;
}

const GitUnanswered* GitFacts::tracked_paths_unanswered() const {
  static const GitUnanswered kUnsaid{"git could not list the tracked paths",
                                     "fix what git names (`git status` in the root says it too), then send the "
                                     "request again"};
  const TrackedPaths& tracked = resolved_tracked_paths();
  if (tracked.state != TrackedPathsState::Failed) return nullptr;
  return tracked.unanswered.reason.empty() ? &kUnsaid : &tracked.unanswered;
}

std::optional<bool> GitFacts::tracks_at_or_below(std::string_view relative) const {
  const TrackedPaths& tracked = resolved_tracked_paths();
  const TrackedPathsState state = tracked.state;
  const std::set<std::string>& paths = tracked.paths;
  if (state == TrackedPathsState::NoGitEntry) return false;
  if (state != TrackedPathsState::Known) return std::nullopt;
  if (paths.count(std::string(relative)) != 0) return true;
  const std::string below = std::string(relative) + "/";
  auto it = paths.lower_bound(below);
  return it != paths.end() && it->compare(0, below.size(), below) == 0;
}

bool GitFacts::operator==(const GitFacts& other) const {
  return resolved_tracked_paths() == other.resolved_tracked_paths() && common_dir_ == other.common_dir_ &&
         worktrees_ == other.worktrees_ && evidence_facts() == other.evidence_facts();
}

RepositoryIdentity make_repository_identity(const fs::path& root, const GitFacts& facts) {
  RepositoryIdentity identity;
  identity.root = slash_path(root);
  if (facts.common_dir()) identity.git_common_dir = slash_path(*facts.common_dir());
  if (auto linked = linked_worktree_root(root, facts.common_dir())) {
    identity.linked_worktree = slash_path(*linked);
    identity.is_linked_worktree = true;
  }
  return identity;
}

}  // namespace vantorel::repository
