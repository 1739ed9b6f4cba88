#include "graph/store/leftovers.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/store_fs.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph::store {

namespace {

// The declaration, whose temporary copies stand beside it.
const fs::path kDeclaration(kCapabilityRelativePath);

}  // namespace

namespace {

// The leftovers in `found` whose writer has ended, in path order.
std::vector<StoreLeftover> of_ended_writers(const fs::path& root, std::vector<StoreLeftover> found) {
  if (found.empty()) return found;
  // Each entry is judged in its own directory, opened once: the root, and
  // the declaration's directory (never through a link).
  std::optional<platform::Directory> top;
  std::optional<platform::Directory> governance;
  if (auto opened = platform::Directory::open(root)) top.emplace(std::move(opened).value());
  if (auto opened = platform::Directory::open(root / kDeclaration.parent_path(), platform::FinalLink::Refuse))
    governance.emplace(std::move(opened).value());
  std::vector<StoreLeftover> ended;
  for (StoreLeftover& leftover : found) {
    const std::size_t slash = leftover.path.rfind('/');
    const std::optional<platform::Directory>& directory = slash == std::string::npos ? top : governance;
    const std::string_view name = std::string_view(leftover.path).substr(slash + 1);
    // A directory that cannot be opened cannot be judged: its leftovers wait.
    if (directory && !platform::writer_may_run(*directory, name, leftover.writer)) ended.push_back(std::move(leftover));
  }
  // The listings' order is the file system's; answers must not depend on it.
  std::sort(ended.begin(), ended.end(),
            [](const StoreLeftover& a, const StoreLeftover& b) { return a.path < b.path; });
  return ended;
}

repository::GitFacts tracked_paths_of(const fs::path& root) {
  return repository::load_tracked_paths_on_first_use(repository::open_repository_handle(root));
}

}  // namespace

std::vector<StoreLeftover> ended_writers_leftovers(const fs::path& root) {
  return of_ended_writers(root, find_store_leftovers(root, tracked_paths_of(root)));
}

void remove_ended_writers_leftovers(const fs::path& root, unsigned workers) {
  std::set<std::string, std::less<>> copies;
  for (const StoreLeftover& leftover : ended_writers_leftovers(root)) {
    if (leftover.path.find('/') != std::string::npos) {
      copies.insert(leftover.path.substr(leftover.path.rfind('/') + 1));
      continue;
    }
    const fs::path sibling = root / leftover.path;
    unlink_files_below(sibling, {kNodesDirName, kEdgesDirName}, workers);
    (void)remove_tree(sibling);
  }
  if (copies.empty()) return;
  if (auto governance = platform::Directory::open(root / kDeclaration.parent_path(), platform::FinalLink::Refuse))
    (void)governance->remove_temporary_siblings(
        {kDeclaration.filename().string()},
        [&](const platform::Directory::TemporarySibling& sibling) { return copies.count(sibling.entry) != 0; });
}

std::string store_leftover_message(std::string_view path) {
  return "store leftover '" + std::string(path) +
         "' of a writer that no longer runs: the next request that takes the lock removes it; do not commit it";
}

std::string store_leftover_unjudged_message(std::string_view path, const repository::GitUnanswered& why) {
  return "'" + std::string(path) +
         "' is named like a store leftover of a writer that no longer runs, but whether git tracks it cannot be "
         "told, so it is kept, and counts as the repository's content: " +
         why.text();
}

std::vector<types::Diagnostic> store_leftover_warnings(const fs::path& root) {
  std::vector<types::Diagnostic> warnings;
  // Named like leftovers, whatever git tracks: git is asked only when there
  // are some.
  std::vector<StoreLeftover> named = find_store_leftovers(root, repository::GitFacts());
  if (named.empty()) return warnings;
  const repository::GitFacts tracked = tracked_paths_of(root);
  if (const repository::GitUnanswered* why = tracked.tracked_paths_unanswered()) {
    for (StoreLeftover& leftover : of_ended_writers(root, std::move(named))) {
      std::string message = store_leftover_unjudged_message(leftover.path, *why);
      warnings.push_back(types::Diagnostic::warning(std::string(kStoreLeftoverUnjudgedCode), std::move(message))
                             .with_path(std::move(leftover.path)));
    }
    return warnings;
  }
  for (StoreLeftover& leftover : of_ended_writers(root, find_store_leftovers(root, tracked))) {
    std::string message = store_leftover_message(leftover.path);
    warnings.push_back(types::Diagnostic::warning(std::string(kStoreLeftoverCode), std::move(message))
                           .with_path(std::move(leftover.path)));
  }
  return warnings;
}

}  // namespace vantorel::graph::store
