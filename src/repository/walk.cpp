#include "repository/walk.hpp"

#include <algorithm>
#include <numeric>

#include "json/text.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "repository/tree_walk.hpp"
#include "repository/worktree_index.hpp"

namespace vantorel::repository {

bool is_ignored_dir_name(std::string_view name) {
  return std::find(kIgnoredNames.begin(), kIgnoredNames.end(), name) != kIgnoredNames.end();
}

bool is_known_worktree(const fs::path& path, const WorktreeSet& worktrees) {
  for (const fs::path& worktree : worktrees) {
    if (same_slash_path(path, worktree) || is_strictly_inside(path, worktree)) return true;
  }
  return false;
}

void walk_files(const fs::path& root, const fs::path& dir, const WorktreeSet& worktrees, std::vector<fs::path>& files,
                std::vector<fs::path>& fixtures) {
  const bool in_worktree = is_known_worktree(dir, worktrees);
  if (in_worktree && !same_slash_path(dir, root)) return;
  // The root is walked even when it is (or lies in) a known worktree; every
  // directory below it then lies in that worktree and is not entered.
  const detail::WorktreeIndex index(worktrees);
  // `dir` is normalised and only directories that are not links are entered,
  // so every path below is the canonical directory joined with a name: it is
  // canonical itself and needs no further file-system call.
  detail::for_each_entry_below(dir, [&](const fs::path& current, const platform::DirEntry& entry) {
    if (entry.type == platform::FileType::File) {
      if (!is_ignored_dir_name(entry.name)) files.push_back(current / entry.name);
      return false;
    }
    if (entry.type != platform::FileType::Directory) return false;
    if (is_ignored_dir_name(entry.name)) {
      if (entry.name == kFixturesName) fixtures.push_back(current / entry.name);
      return false;
    }
    return !in_worktree && !index.contains(current / entry.name);
  });
}

WalkResult walk_repository_files(const RepositoryHandle& handle, const fs::path& dir, const GitFacts& facts) {
  WalkResult result;
  walk_files(handle.root(), normalize_path(dir), facts.worktrees(), result.files, result.fixtures);
  // One sort at the end: depth-first order is not the byte order of full
  // paths ("a.txt" sorts before "a/b" because "." comes before "/").
  sort_slash_paths(result.files);
  sort_slash_paths(result.fixtures);
  return result;
}

std::vector<fs::path> list_files_with_git_facts(const RepositoryHandle& handle, const fs::path& dir,
                                                const GitFacts& facts) {
  return walk_repository_files(handle, dir, facts).files;
}

std::vector<fs::path> list_repository_files(const RepositoryHandle& handle, const fs::path& dir) {
  return list_files_with_git_facts(handle, dir, load_git_facts(handle));
}

void RelativePathList::push_back(std::string_view relative) {
  text_.append(relative);
  ends_.push_back(text_.size());
}

void RelativePathList::push_joined(std::string_view directory, std::string_view name) {
  if (!directory.empty()) {
    text_.append(directory);
    text_.push_back('/');
  }
  text_.append(name);
  ends_.push_back(text_.size());
}

void RelativePathList::sort() {
  // Below one root, the slash texts of two absolute paths share the root's
  // text and "/", so their order is the order of the relative texts.
  std::vector<std::string> replaced;  // the slash texts of paths that are not UTF-8
  std::vector<std::string_view> keys(size());
  std::vector<std::size_t> replaced_at;
  for (std::size_t i = 0; i < size(); ++i) {
    keys[i] = (*this)[i];
    if (!json::is_valid_utf8(keys[i])) {
      replaced.push_back(json::utf8_lossy(keys[i]));
      replaced_at.push_back(i);
    }
  }
  for (std::size_t k = 0; k < replaced.size(); ++k) keys[replaced_at[k]] = replaced[k];
  std::vector<std::size_t> order(size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  RelativePathList sorted;
  sorted.text_.reserve(text_.size());
  sorted.ends_.reserve(ends_.size());
  for (const std::size_t i : order) sorted.push_back((*this)[i]);
  *this = std::move(sorted);
}

namespace {

// At most this many directories of one walk stay open at once; deeper ones
// are opened by their whole path instead, so that no tree can exhaust the
// process's descriptors.
constexpr std::size_t kMaxOpenDirectories = 128;

// The name of a contract file, found by the walk wherever it walks.
constexpr std::string_view kContractName = "AGENTS.md";

// A directory of the walk whose subdirectories remain to be entered.
struct WalkFrame {
  std::string relative;                            // "" for the root
  std::optional<platform::Directory> opened;   // absent: open children by path
  std::vector<std::string> children;               // names to enter, in listing order
};

}  // namespace

RootWalk walk_root(const fs::path& root, WorktreeSet& worktrees, const std::optional<fs::path>& worktrees_dir) {
  RootWalk walk;
  walk.root = root;
  // A root inside a known worktree is listed, but nothing below it is
  // entered (it all lies in that worktree), nor searched.
  const bool root_in_worktree = is_known_worktree(root, worktrees);
  detail::WorktreeIndex index(worktrees);
  std::size_t open_count = 0;

  // Whether the directory `relative` (below the root) is a nested linked
  // worktree, given whether it has a ".git" entry: it then joins the
  // worktrees and is not entered.
  auto nested_worktree = [&](const std::string& relative, bool has_git_entry) {
    if (!worktrees_dir || relative.empty() || !has_git_entry) return false;
    fs::path dir = root / relative;
    auto git_dir = resolve_git_dir(dir / ".git");
    if (!git_dir || !(same_slash_path(*git_dir, *worktrees_dir) || is_strictly_inside(*git_dir, *worktrees_dir)))
      return false;
    index.insert(dir);
    worktrees.insert(std::move(dir));
    return true;
  };

  // Lists one directory into the walk and makes its frame. Directories
  // entered are not links, so each is the root joined with names: canonical,
  // with nothing to resolve.
  auto visit = [&](std::string relative, std::optional<platform::Directory> opened, bool by_path) {
    WalkFrame frame;
    frame.relative = std::move(relative);
    const std::string& current = frame.relative;
    std::optional<platform::DirListing> listing;
    if (opened) {
      if (auto listed = opened->list()) listing = std::move(*listed);
    } else if (by_path) {
      if (auto listed = platform::read_dir(current.empty() ? root : root / current)) listing = std::move(*listed);
    }
    if (!listing) {
      // Not listed: whether it is a nested worktree is still asked of its
      // ".git" entry by path, so that the worktrees found do not depend on
      // whether the directory itself could be read.
      if (worktrees_dir && !current.empty()) nested_worktree(current, platform::metadata(root / current / ".git").ok());
      return frame;
    }
    // A directory is found to be a nested worktree from its own listing (a
    // ".git" entry among its names) when it is entered, rather than by
    // asking every directory for a ".git" entry before entering it.
    if (worktrees_dir && !current.empty()) {
      const bool has_git_entry = std::any_of(listing->entries.begin(), listing->entries.end(),
                                             [](const platform::DirEntry& entry) { return entry.name == ".git"; });
      if (nested_worktree(current, has_git_entry)) return frame;
    }
    for (const platform::DirEntry& entry : listing->entries) {
      if (entry.type == platform::FileType::File) {
        if (entry.name == kContractName)
          walk.contracts.push_back(current.empty() ? root / entry.name : root / current / entry.name);
        if (!is_ignored_dir_name(entry.name)) walk.files.push_joined(current, entry.name);
        continue;
      }
      if (entry.type != platform::FileType::Directory) continue;
      if (is_ignored_dir_name(entry.name)) {
        if (entry.name == kFixturesName) walk.fixtures.push_joined(current, entry.name);
        continue;
      }
      if (root_in_worktree) continue;
      if (index.contains(current.empty() ? root / entry.name : root / current / entry.name)) continue;
      frame.children.push_back(entry.name);
    }
    frame.opened = std::move(opened);
    return frame;
  };

  // Depth first; the subdirectories of a directory are entered last listed
  // first, which is the order of every other walk of the tree, so paths whose
  // slash texts are equal keep their order through the stable sorts.
  std::vector<WalkFrame> stack;
  auto push = [&](WalkFrame frame) {
    if (frame.opened && frame.children.empty()) frame.opened.reset();
    if (frame.opened) ++open_count;
    stack.push_back(std::move(frame));
  };
  {
    std::optional<platform::Directory> root_dir;
    if (auto opened = platform::Directory::open(root)) root_dir.emplace(std::move(*opened));
    const bool listed = root_dir.has_value();
    push(visit(std::string(), std::move(root_dir), !listed));
  }
  while (!stack.empty()) {
    WalkFrame& top = stack.back();
    if (top.children.empty()) {
      if (top.opened) --open_count;
      stack.pop_back();
      continue;
    }
    const std::string name = std::move(top.children.back());
    top.children.pop_back();
    std::string relative = top.relative.empty() ? name : top.relative + "/" + name;
    std::optional<platform::Directory> child;
    bool by_path = false;
    if (top.opened) {
      // Opened below its parent, never through a link: a directory replaced
      // by a link since it was listed contributes nothing.
      if (auto opened = top.opened->open_child(name)) child.emplace(std::move(*opened));
      // A parent with nothing more to enter needs its descriptor no longer.
      if (top.children.empty()) {
        top.opened.reset();
        --open_count;
      }
    } else {
      // Below a directory listed by its path: open this one by its path
      // (once), so that its own subdirectories open below it again.
      by_path = true;
      if (open_count < kMaxOpenDirectories)
        if (auto opened = platform::Directory::open(root / relative)) child.emplace(std::move(*opened));
    }
    if (child && open_count >= kMaxOpenDirectories) {
      child.reset();
      by_path = true;
    }
    push(visit(std::move(relative), std::move(child), by_path));
  }
  walk.files.sort();
  walk.fixtures.sort();
  sort_slash_paths(walk.contracts);
  return walk;
}

Result<std::vector<fs::path>, std::string> sorted_dir_entries(const fs::path& dir) {
  auto listing = platform::read_dir(dir);
  if (!listing) return fail(listing.error().text());
  std::vector<fs::path> dirs;
  // The first entry that cannot be read ends the listing with its error, in
  // the order the system lists them: an entry whose type is unknown, then a
  // failure of the listing after the last entry it gave.
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.type_error) return fail(entry.type_error->text());
    if (entry.type == platform::FileType::Directory) dirs.push_back(dir / entry.name);
  }
  if (listing->error) return fail(listing->error->text());
  sort_slash_paths(dirs);
  return dirs;
}

std::string_view file_name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::vector<fs::path> list_json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  auto listing = platform::read_dir(dir);
  if (!listing) return files;
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.type == platform::FileType::File && file_name_extension(entry.name) == "json")
      files.push_back(dir / entry.name);
  }
  sort_slash_paths(files);
  return files;
}

}  // namespace vantorel::repository
