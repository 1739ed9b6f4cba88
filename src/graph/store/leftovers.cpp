#include "graph/store/leftovers.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "graph/store/capability.hpp"
#include "graph/store/first_findings.hpp"
#include "graph/store/format.hpp"
#include "graph/store/store_fs.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "types/dashboard_path.hpp"
#include "types/held_findings.hpp"

namespace vantorel::graph::store {

namespace {

// The directory of the tree a leftover lies in: "" (the root) for a store's
// sibling, else that of the file it is a copy of.
std::string_view directory_of(const StoreLeftover& leftover) {
  const std::optional<ReplacedFile> file = replaced_file_of(leftover.path);
  return file ? file->directory : std::string_view();
}

// The directories of the tree that leftovers lie in, each opened once (never
// through a link) when first asked for; none for one that cannot be opened.
class LeftoverDirectories {
 public:
  explicit LeftoverDirectories(const fs::path& root) {
    if (auto opened = platform::Directory::open(root)) top_.emplace(std::move(opened).value());
  }
  const std::optional<platform::Directory>& at(std::string_view relative) {
    auto found = opened_.find(relative);
    if (found == opened_.end()) {
      std::optional<platform::Directory> directory;
      if (top_) {
        if (auto opened = top_->open_descendant(relative)) directory.emplace(std::move(opened).value());
      }
      found = opened_.emplace(std::string(relative), std::move(directory)).first;
    }
    return found->second;
  }

 private:
  std::optional<platform::Directory> top_;
  std::map<std::string, std::optional<platform::Directory>, std::less<>> opened_;
};

// Each of `found` with whether its writer may still run, in path order.
std::vector<JudgedLeftover> judge(const fs::path& root, std::vector<StoreLeftover> found) {
  std::vector<JudgedLeftover> judged;
  if (found.empty()) return judged;
  // Each entry is judged in its own directory, opened once.
  LeftoverDirectories directories(root);
  judged.reserve(found.size());
  for (StoreLeftover& leftover : found) {
    const std::optional<platform::Directory>& directory = directories.at(directory_of(leftover));
    const std::string_view name = std::string_view(leftover.path).substr(leftover.path.rfind('/') + 1);
    // A directory that cannot be opened cannot be judged: its leftovers
    // wait, as a running writer's do.
    const bool may_run = !directory || platform::writer_may_run(*directory, name, leftover.writer);
    judged.push_back(JudgedLeftover{std::move(leftover), may_run});
  }
  // The listings' order is the file system's; answers must not depend on it.
  std::sort(judged.begin(), judged.end(),
            [](const JudgedLeftover& a, const JudgedLeftover& b) { return a.leftover.path < b.leftover.path; });
  return judged;
}

repository::GitFacts tracked_paths_of(const fs::path& root) {
  return repository::load_tracked_paths_on_first_use(repository::open_repository_handle(root));
}

// The warning into `warnings` when `room` holds it.
void hold(FindingRoom& room, types::Diagnostic warning, std::vector<types::Diagnostic>& warnings) {
  warning = types::bounded(std::move(warning));
  if (room.take(types::encoded_bytes(warning))) warnings.push_back(std::move(warning));
}

// Whose leftover the entry at `path` is, as its warning says: a temporary
// copy of the dashboard is a "dashboard.write"'s, the rest the store's
// writers'.
bool is_dashboard_copy(std::string_view path) {
  const std::optional<ReplacedFile> file = replaced_file_of(path);
  return file && file->directory == types::kDashboardDirectory && file->name == types::kDashboardFileName;
}

std::string leftover_noun(std::string_view path) {
  return is_dashboard_copy(path) ? "dashboard leftover" : "store leftover";
}

// One warning per leftover into `warnings`, while `room` holds them; those
// past it only counted, never worded.
void add_leftover_warnings(const fs::path& root, FindingRoom& room, std::vector<types::Diagnostic>& warnings) {
  // Named like leftovers, whatever git tracks: git is asked only when there
  // are some.
  std::vector<StoreLeftover> named = find_store_leftovers(root, repository::GitFacts());
  if (named.empty()) return;
  const repository::GitFacts tracked = tracked_paths_of(root);
  const repository::GitUnanswered* unanswered = tracked.tracked_paths_unanswered();
  for (JudgedLeftover& judged : judge(root, unanswered ? std::move(named) : find_store_leftovers(root, tracked))) {
    if (room.full()) {
      room.count(1);
      continue;
    }
    StoreLeftover& leftover = judged.leftover;
    const bool dashboard = is_dashboard_copy(leftover.path);
    const std::string_view code = dashboard ? kDashboardLeftoverCode : kStoreLeftoverCode;
    if (judged.writer_may_run) {
      hold(room,
           types::Diagnostic::warning(std::string(code),
                                      running_store_leftover_message(leftover.path, leftover.writer.process))
               .with_path(std::move(leftover.path)),
           warnings);
    } else if (unanswered != nullptr) {
      hold(room,
           types::Diagnostic::warning(
               std::string(dashboard ? kDashboardLeftoverUnjudgedCode : kStoreLeftoverUnjudgedCode),
               store_leftover_unjudged_message(leftover.path, *unanswered))
               .with_path(std::move(leftover.path)),
           warnings);
    } else {
      hold(room, types::Diagnostic::warning(std::string(code), store_leftover_message(leftover.path))
                     .with_path(std::move(leftover.path)),
           warnings);
    }
  }
}

}  // namespace

std::vector<JudgedLeftover> judged_leftovers(const fs::path& root) {
  return judge(root, find_store_leftovers(root, tracked_paths_of(root)));
}

std::vector<StoreLeftover> ended_writers_leftovers(const fs::path& root) {
  std::vector<StoreLeftover> ended;
  for (JudgedLeftover& judged : judged_leftovers(root))
    if (!judged.writer_may_run) ended.push_back(std::move(judged.leftover));
  return ended;
}

void remove_ended_writers_leftovers(const fs::path& root, unsigned workers) {
  remove_ended_staging_directories(root);
  // The copies of replaced files, by directory: the names of the files they
  // were to replace, and their own.
  struct Copies {
    std::vector<std::string> files;
    std::set<std::string, std::less<>> entries;
  };
  std::map<std::string, Copies, std::less<>> copies;
  for (const StoreLeftover& leftover : ended_writers_leftovers(root)) {
    if (const std::optional<ReplacedFile> file = replaced_file_of(leftover.path)) {
      Copies& in = copies[std::string(file->directory)];
      if (std::find(in.files.begin(), in.files.end(), file->name) == in.files.end())
        in.files.emplace_back(file->name);
      in.entries.insert(leftover.path.substr(leftover.path.rfind('/') + 1));
      continue;
    }
    const fs::path sibling = root / leftover.path;
    unlink_files_below(sibling, {kNodesDirName, kEdgesDirName}, workers);
    (void)remove_tree(sibling);
  }
  if (copies.empty()) return;
  LeftoverDirectories directories(root);
  for (const auto& [relative, in_directory] : copies) {
    // A named reference, not the binding itself, is what the lambda takes:
    // clang does not let a lambda capture a structured binding before C++20's
    // later rules that it has not taken up.
    const auto& in = in_directory;
    if (const std::optional<platform::Directory>& directory = directories.at(relative))
      (void)directory->remove_temporary_siblings(in.files, [&](const platform::Directory::TemporarySibling& sibling) {
        return in.entries.count(sibling.entry) != 0;
      });
  }
}


std::string store_leftover_message(std::string_view path) {
  return leftover_noun(path) + " '" + std::string(path) +
         "' of a writer that no longer runs: the next request that takes the lock removes it; do not commit it";
}

std::string running_store_leftover_message(std::string_view path, std::uint32_t process) {
  return leftover_noun(path) + " '" + std::string(path) + "' may belong to a running writer (process " +
         std::to_string(process) +
         "): it is kept while that writer may run; do not commit it, and if it stays once no request runs on "
         "this repository (its writer ran in another process-id namespace, say), remove it";
}

std::string store_leftover_unjudged_message(std::string_view path, const repository::GitUnanswered& why) {
  return "'" + std::string(path) + "' is named like a " + leftover_noun(path) +
         " of a writer that no longer runs, but whether git tracks it cannot be told, so it is kept, and counts as "
         "the repository's content: " +
         why.text();
}

bool disabled_over_store(const fs::path& root) {
  auto declared = read_capability(root);
  if (!declared || *declared != ZulSetting::Disabled) return false;
  auto store = entry_type(zul_dir(root));
  return store && *store == platform::FileType::Directory;
}

std::string disable_unfinished_message() {
  return std::string(kCapabilityRelativePath) +
         " says \"disabled\" while the store zul/ is still in place (a \"graph.disable\" that did not finish, say): "
         "run \"graph.disable\" to remove the store, or \"graph.build\" to enable the graph again";
}

CountedFindings<types::Diagnostic> store_state_findings(const fs::path& root, FindingBounds bounds) {
  FindingRoom room(bounds);
  std::vector<types::Diagnostic> warnings;
  if (disabled_over_store(root))
    hold(room,
         types::Diagnostic::warning(std::string(kDisableUnfinishedCode), disable_unfinished_message())
             .with_path(std::string(kCapabilityRelativePath)),
         warnings);
  add_leftover_warnings(root, room, warnings);
  return {std::move(warnings), room.not_held()};
}

std::vector<types::Diagnostic> store_state_warnings(const fs::path& root, FindingBounds bounds) {
  CountedFindings<types::Diagnostic> found = store_state_findings(root, bounds);
  // Fewer held than the count bound allows: the byte bound ended the list.
  const bool by_count = found.held.size() >= bounds.findings;
  if (found.not_listed > 0)
    found.held.push_back(types::Diagnostic::info(
        std::string(types::kNotListedCode),
        types::not_listed_message(found.not_listed, by_count, bounds.findings, bounds.bytes)));
  return std::move(found.held);
}

void remove_ended_staging_directories(const fs::path& root) {
  auto top = platform::Directory::open(root);
  if (!top) return;
  auto listing = top->list();
  if (!listing) return;
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.type != platform::FileType::Directory && entry.type != platform::FileType::Unknown) continue;
    if (std::string_view(entry.name).substr(0, 5) != ".zul.") continue;
    if (std::optional<platform::NamedWriter> writer = store_sibling_writer(std::string_view(entry.name).substr(1)))
      (void)platform::remove_ended_staging_directory(*top, entry.name, *writer);
  }
}

}  // namespace vantorel::graph::store
