#include "repository/git_facts.hpp"

#include <algorithm>
#include <vector>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "platform/parallel.hpp"
#include "repository/nul_fields.hpp"
#include "platform/path_rules.hpp"
#include "repository/fingerprint.hpp"
#include "repository/git_directory.hpp"
#include "repository/paths.hpp"
#include "repository/walk.hpp"
#include "repository/worktree_index.hpp"

namespace vantorel::repository {

namespace {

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
  WorktreeSet found;
  std::optional<RootWalk> walked;
  platform::run_beside([&] { listed = list_worktrees(located.get(), root, located.git()); },
                       [&] { walked = walk_root(root, found, worktrees_dir); });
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

std::set<std::string> parse_tracked_paths(std::string_view output) {
  std::set<std::string> paths;
  for_each_nul_field(output, [&](std::string_view name) { paths.emplace(json::utf8_lossy(name)); });
  return paths;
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
                                        {"ls-files", "--cached", "-z"}, kTrackedPathsQuery, {0}, {},
                                        "listing the tracked paths");
    switch (told.outcome) {
      case RepositoryAnswer::Outcome::NoRepository: return {};
      case RepositoryAnswer::Outcome::Unanswered:
        return {TrackedPathsState::Failed, {}, std::move(told.unanswered)};
      case RepositoryAnswer::Outcome::Answered: break;
    }
    return {TrackedPathsState::Known, parse_tracked_paths(told.output), {}};
  };
}

// The evidence recordings, read from the history of the repository of
// that rule (git_history.hpp).
GitFacts::EvidenceLoader evidence_loader(std::shared_ptr<LazyLocation> located) {
  return [located = std::move(located)]() -> EvidenceFacts {
    return read_evidence_history(located->get(), located->root(), located->git());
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

void GitFacts::read_evidence_ahead() const {
  if (!evidence_ || !evidence_->load) return;
  LazyEvidence& cell = *evidence_;
  const std::lock_guard<std::mutex> hold(cell.starting);
  if (cell.ahead.joinable()) return;
  try {
    cell.ahead = std::thread([&cell] {
      // A failure here (want of memory) is met again by the first reader,
      // who reads them anew: the flag stays unset where the reading threw.
      try {
        std::call_once(cell.once, [&cell] { cell.value = cell.load(); });
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    // No thread: they are read on first use.
  }
}

const TrackedPaths& GitFacts::resolved_tracked_paths() const {
  if (!deferred_tracked_) return eager_tracked_;
  LazyTracked& cell = *deferred_tracked_;
  std::call_once(cell.once, [&cell] { cell.value = cell.load(); });
  return cell.value;
}

const GitUnanswered* GitFacts::tracked_paths_unanswered() const {
  static const GitUnanswered kUnsaid{"git could not list the tracked paths", std::string(kFixWhatGitNames)};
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
