#include "graph/store/leftovers.hpp"

#include <algorithm>

#include "graph/model/source_projection.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/store_fs.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph::store {

namespace {

// What git tracks at the root, asked on first use only.
repository::GitFacts tracked_at(const fs::path& root) {
  return repository::load_tracked_paths_on_first_use(repository::open_repository_handle(root));
}

std::vector<std::string> ended_leftovers(const fs::path& root, const repository::GitFacts& tracked) {
  std::vector<std::string> names;
  for (StoreLeftover& found : find_store_leftovers(root, tracked))
    if (!platform::process_running(found.writer)) names.push_back(std::move(found.name));
  // The listing's order is the file system's; answers must not depend on it.
  std::sort(names.begin(), names.end());
  return names;
}

// Whether git can say that it tracks none of the entries of the directory
// `relative` named as temporary copies of its file `name`: a committed file
// of such a name is the repository's own. git is asked only when one is
// there; when it cannot tell, they all stay.
bool temporary_copies_untracked(const platform::Directory& directory, const fs::path& relative, std::string_view name,
                                const repository::GitFacts& tracked) {
  auto listing = directory.list();
  if (!listing || listing->error) return false;
  const std::string copy = "." + std::string(name) + ".tmp-";
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.name.rfind(copy, 0) != 0) continue;
    const std::optional<bool> tracks = tracked.tracks_at_or_below((relative / entry.name).generic_string());
    if (!tracks || *tracks) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ended_writers_leftovers(const fs::path& root) { return ended_leftovers(root, tracked_at(root)); }

void remove_ended_writers_leftovers(const fs::path& root, unsigned workers) {
  const repository::GitFacts tracked = tracked_at(root);
  for (const std::string& name : ended_leftovers(root, tracked)) {
    const fs::path leftover = root / name;
    unlink_files_below(leftover, {kNodesDirName, kEdgesDirName}, workers);
    (void)remove_tree(leftover);
  }
  // A writer killed while it replaced the declaration leaves the replacement's
  // temporary sibling beside it: a file of the tree, which would make the
  // store stale and could be committed. The governance directory is taken
  // only as a directory of the root, never through a link.
  const fs::path declaration(kCapabilityRelativePath);
  if (auto governance = platform::Directory::open(root / declaration.parent_path(), platform::FinalLink::Refuse);
      governance &&
      temporary_copies_untracked(*governance, declaration.parent_path(), declaration.filename().string(), tracked))
    (void)governance->remove_ended_writers_temporary_siblings(declaration.filename().string());
}

std::string store_leftover_message(std::string_view name) {
  return "store leftover '" + std::string(name) +
         "' of a writer that no longer runs: the next request that takes the lock removes it; do not commit it";
}

}  // namespace vantorel::graph::store
