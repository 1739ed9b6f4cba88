#include "mutation/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "mutation/confined_ops.hpp"
#include "platform/fs.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "repository/paths.hpp"
#include "validation/validation.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> kSkippedNames = {
    ".git", "target", "__pycache__", ".venv", ".pytest_cache", "node_modules", "build", "dist", "worktrees",
    "fixtures"};

bool skipped_name(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}

// Copies one regular file; opened without following a link and without
// blocking, so an entry swapped for a link or a pipe since the listing is
// refused rather than followed or waited on.
Result<void, platform::OsError> copy_regular_file(const fs::path& from, const fs::path& to) {
  auto input = platform::InputFile::open(from, false);
  if (!input) return fail(input.error());
  if (input->metadata().type != platform::FileType::File) return fail(platform::OsError{EINVAL});
  auto bytes = input->read_to_end();
  if (!bytes) return fail(bytes.error());
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::last_os_error());
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::OsError e = platform::last_os_error();
      ::close(fd);
      return fail(e);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(platform::last_os_error());
  return {};
}

// The entries of a directory a copy visits, in the order it visits them:
// names within one directory sorted by bytes (the order of the full slash
// paths), the skipped names already gone.
Result<std::vector<platform::DirEntry>, std::string> entries_in_copy_order(const fs::path& source) {
  auto listing = platform::read_dir(source);
  if (!listing) return fail(listing.error().text());
  std::vector<platform::DirEntry> entries = std::move(listing->entries);
  std::erase_if(entries, [](const platform::DirEntry& entry) { return skipped_name(entry.name); });
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

// The entry's type, asked of the file itself where the listing did not say.
Result<platform::FileType, std::string> entry_type(const fs::path& from, const platform::DirEntry& entry) {
  if (entry.type != platform::FileType::Unknown) return entry.type;
  auto meta = platform::symlink_metadata(from);
  if (!meta) return fail(meta.error().text());
  return meta->type;
}

bool is_excluded(const std::vector<fs::path>& excluded, const fs::path& directory) {
  return std::find(excluded.begin(), excluded.end(), directory) != excluded.end();
}

Result<void, std::string> copy_tree(const fs::path& source, const fs::path& destination,
                                    const std::vector<fs::path>& excluded) {
  auto entries = entries_in_copy_order(source);
  if (!entries) return fail(entries.error());
  for (const platform::DirEntry& entry : *entries) {
    const fs::path from = source / entry.name;
    const fs::path to = destination / entry.name;
    auto type = entry_type(from, entry);
    if (!type) return fail(type.error());
    if (*type == platform::FileType::Directory) {
      if (is_excluded(excluded, from)) continue;
      if (::mkdir(to.c_str(), 0700) != 0) return fail(platform::last_os_error().text());
      VANTOREL_TRY(copy_tree(from, to, excluded));
    } else if (*type == platform::FileType::File) {
      if (auto copied = copy_regular_file(from, to); !copied) return fail(copied.error().text());
    }
    // Links, pipes, sockets and devices are left out.
  }
  return {};
}

// What of the repository a scratch copy must hold for its dashboard to read
// as it would in a copy of the whole tree: the files the loader reads the
// rendered records from, the records the page only counts (as empty files of
// the same names), and whatever stands on the way to or below a planned write
// (so that the write succeeds or fails there as it would in a full copy).
// Source files, artifacts and work-item READMEs never reach the page.
class DashboardInputs {
 public:
  explicit DashboardInputs(const std::vector<PlannedOperation>& operations) {
    for (const PlannedOperation& operation : operations) planned_.push_back(operation.path);
  }

  enum class Need { Nothing, Content, Presence };

  Need need_of_file(std::string_view relative) const {
    const std::size_t slash = relative.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    if (on_planned_path(relative)) return Need::Content;
    // Every contract counts, wherever the contract walk finds it.
    if (name == "AGENTS.md") return Need::Content;
    if (std::find(kRecordFiles.begin(), kRecordFiles.end(), relative) != kRecordFiles.end()) return Need::Content;
    if (name == "work-item.json" && is_work_item_directory(parent)) return Need::Content;
    // The records of these directories are only counted on the page: the
    // listing sees a file's name and type, never its bytes.
    if (std::find(kCountedDirectories.begin(), kCountedDirectories.end(), parent) != kCountedDirectories.end())
      return Need::Presence;
    return Need::Nothing;
  }

  // A directory made in the copy even when nothing below it is wanted.
  bool wants_directory(std::string_view relative) const { return on_planned_path(relative); }

 private:
  // The fixed records and the presence-only files of the load (the version
  // texts among them), and the work-item templates.
  static constexpr std::array<std::string_view, 19> kRecordFiles = {
      "README.md",
      "VERSION",
      "RELEASE_LABEL",
      "scripts/VANTOREL_VERSION",
      "templates/work-item.README.md",
      "templates/work-item.json",
      "vantorel/templates/work-item.README.md",
      "vantorel/templates/work-item.json",
      "governance/verification.json",
      "governance/invariants.json",
      "governance/frozen-surface.json",
      "governance/owners.json",
      "governance/adopters.json",
      "audits/registry.json",
      "audits/reports/dashboard.md",
      "research/metadata.json",
      "governance/admission-policy.json",
      "governance/operator-authority.json",
      "governance/repository-registration.json",
  };
  static constexpr std::array<std::string_view, 4> kCountedDirectories = {
      "audits/findings", "decisions", "governance/policies", "evidence/runs"};

  // "work/<status>/<item>": the record of any directory two levels below
  // "work" is kept, the loader choosing which statuses it reads.
  static bool is_work_item_directory(std::string_view directory) {
    if (directory.substr(0, 5) != "work/") return false;
    return std::count(directory.begin(), directory.end(), '/') == 2;
  }

  static bool below(std::string_view path, std::string_view ancestor) {
    return path.size() > ancestor.size() && path.substr(0, ancestor.size()) == ancestor && path[ancestor.size()] == '/';
  }

  bool on_planned_path(std::string_view relative) const {
    for (const std::string& planned : planned_)
      if (relative == planned || below(planned, relative) || below(relative, planned)) return true;
    return false;
  }

  std::vector<std::string> planned_;
};

// Copies the wanted part of a tree with the rules of the whole copy (the
// same skipped names, links and excluded directories left out, the same
// order), making a directory only when something is put into it or a
// planned write passes through it. Every file left out is still opened, as
// the whole copy opens it, so a file that cannot be read fails the copy with
// the same text either way.
class SelectiveCopy {
 public:
  SelectiveCopy(const DashboardInputs& inputs, const std::vector<fs::path>& excluded)
      : inputs_(inputs), excluded_(excluded) {}

  Result<void, std::string> copy(const fs::path& source, const fs::path& destination, const std::string& relative) {
    auto entries = entries_in_copy_order(source);
    if (!entries) return fail(entries.error());
    for (const platform::DirEntry& entry : *entries) {
      const fs::path from = source / entry.name;
      const fs::path to = destination / entry.name;
      const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
      auto type = entry_type(from, entry);
      if (!type) return fail(type.error());
      if (*type == platform::FileType::Directory) {
        if (is_excluded(excluded_, from)) continue;
        unmade_.push_back(to);
        if (inputs_.wants_directory(child)) VANTOREL_TRY(make_pending_directories());
        VANTOREL_TRY(copy(from, to, child));
        if (!unmade_.empty() && unmade_.back() == to) unmade_.pop_back();
      } else if (*type == platform::FileType::File) {
        const DashboardInputs::Need need = inputs_.need_of_file(child);
        if (need == DashboardInputs::Need::Content) {
          VANTOREL_TRY(make_pending_directories());
          if (auto copied = copy_regular_file(from, to); !copied) return fail(copied.error().text());
          continue;
        }
        if (auto opened = open_regular_file(from); !opened) return fail(opened.error().text());
        if (need == DashboardInputs::Need::Presence) {
          VANTOREL_TRY(make_pending_directories());
          if (auto made = make_empty_file(to); !made) return fail(made.error().text());
        }
      }
    }
    return {};
  }

 private:
  static Result<void, platform::OsError> open_regular_file(const fs::path& from) {
    auto input = platform::InputFile::open(from, false);
    if (!input) return fail(input.error());
    if (input->metadata().type != platform::FileType::File) return fail(platform::OsError{EINVAL});
    return {};
  }

  static Result<void, platform::OsError> make_empty_file(const fs::path& to) {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(platform::last_os_error());
    if (::close(fd) != 0) return fail(platform::last_os_error());
    return {};
  }

  Result<void, std::string> make_pending_directories() {
    for (const fs::path& directory : unmade_)
      if (::mkdir(directory.c_str(), 0700) != 0) return fail(platform::last_os_error().text());
    unmade_.clear();
    return {};
  }

  const DashboardInputs& inputs_;
  const std::vector<fs::path>& excluded_;
  std::vector<fs::path> unmade_;  // the directories entered but not yet made, outermost first
};

// Removes everything below the open directory `dir_fd` (which it closes),
// one name at a time relative to its directory: no path is resolved twice
// and no link is followed. Best effort: what cannot be removed stays.
void remove_contents(int dir_fd) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::pair<std::string, bool>> names;  // name, is a directory
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      directory = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    names.emplace_back(std::string(name), directory);
  }
  for (const auto& [name, directory] : names) {
    if (directory) {
      const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) remove_contents(child);
      ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

void remove_scratch(const fs::path& scratch) {
  const int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) remove_contents(fd);
  (void)platform::remove_dir_all(scratch);  // the directory itself, and anything left behind
}

}  // namespace

Result<void, std::string> copy_repository_tree(const fs::path& source, const fs::path& destination,
                                               const std::vector<fs::path>& excluded) {
  if (auto made = platform::create_dir_all(destination); !made) return fail(made.error().text());
  return copy_tree(source, destination, excluded);
}

repository::RepositoryContext load_for_judging(const repository::RepositoryHandle& handle) {
  repository::GitFacts git = repository::load_git_facts(handle);
  repository::GovernanceRecords records = repository::load_governance_records(handle, git);
  return repository::RepositoryContext(handle, std::move(git), std::move(records), {});
}

Result<std::string, std::string> render_dashboard_at(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = load_for_judging(handle);
  return validation::render_dashboard(context);
}

Result<void, std::string> copy_dashboard_inputs(const fs::path& source, const fs::path& destination,
                                                const std::vector<PlannedOperation>& operations,
                                                const std::vector<fs::path>& excluded) {
  if (auto made = platform::create_dir_all(destination); !made) return fail(made.error().text());
  const DashboardInputs inputs(operations);
  return SelectiveCopy(inputs, excluded).copy(source, destination, std::string());
}

Result<std::string, std::string> regenerate_dashboard_scratch(const fs::path& root,
                                                              const std::vector<PlannedOperation>& operations,
                                                              const std::vector<fs::path>& excluded) {
  // A fresh private directory for every call: an unpredictable name made
  // exclusively, never one that already exists.
  auto scratch = platform::create_temp_dir(platform::temp_directory(), kScratchPrefix);
  if (!scratch) return fail(scratch.error().text());
  Result<std::string, std::string> result = [&]() -> Result<std::string, std::string> {
    VANTOREL_TRY(copy_dashboard_inputs(root, *scratch, operations, excluded));
    auto real_scratch = platform::canonicalize(*scratch);
    if (!real_scratch) return fail(real_scratch.error().text());
    for (const PlannedOperation& operation : operations) VANTOREL_TRY(apply_operation(*real_scratch, operation));
    return render_dashboard_at(*real_scratch);
  }();
  remove_scratch(*scratch);
  return result;
}

}  // namespace vantorel::mutation
