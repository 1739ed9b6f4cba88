#include "mutation/scratch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/decimal.hpp"
#include "mutation/confined_ops.hpp"
#include "json/text.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/context.hpp"
#include "repository/governance_loader.hpp"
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

// The files of a scratch copy: the process's own (owner-only), and never
// flushed, since the copy is gone before the request ends.
constexpr platform::NewFile kScratchFile{.exclusive = true, .mode = 0600, .flush = false};
constexpr std::uint32_t kScratchDirectoryMode = 0700;

// Copies one regular file; opened without following a link and without
// blocking, so an entry swapped for a link or a pipe since the listing is
// refused rather than followed or waited on.
Result<void, platform::OsError> copy_regular_file(const fs::path& from, const fs::path& to) {
  auto input = platform::InputFile::open(from, false);
  if (!input) return fail(input.error());
  if (input->metadata().type != platform::FileType::File) return fail(platform::OsError{EINVAL});
  auto bytes = input->read_to_end();
  if (!bytes) return fail(bytes.error());
  return platform::write_new_file(to, *bytes, kScratchFile);
}

// The entries of a directory a copy visits, in the order it visits them:
// names within one directory sorted by bytes (the order of the full slash
// paths), the skipped names already gone.
std::vector<platform::DirEntry> in_copy_order(std::vector<platform::DirEntry> entries) {
  std::erase_if(entries, [](const platform::DirEntry& entry) { return skipped_name(entry.name); });
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirEntry& a, const platform::DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<std::vector<platform::DirEntry>, std::string> entries_in_copy_order(const fs::path& source) {
  auto listing = platform::read_dir(source);
  if (!listing) return fail(listing.error().text());
  return in_copy_order(std::move(listing->entries));
}

// The entry's type, asked of the file itself where the listing did not say.
Result<platform::FileType, std::string> entry_type(const fs::path& from, const platform::DirEntry& entry) {
  if (entry.type != platform::FileType::Unknown) return entry.type;
  auto meta = platform::symlink_metadata(from);
  if (!meta) return fail(meta.error().text());
  return meta->type;
}

// What a copy leaves out besides the skipped names: the excluded directories
// (absolute paths, as the nested worktrees are known), and the planners'
// scratch copies in the temporary directory, which may lie inside the tree.
// The copy being made is one of them: copied, it would add its own records
// (its contracts) to the page it is made for. The others are scratch of
// other plans, present only while their planner runs (a copy this user's
// ended planners left is removed before a plan copies): none of them is the
// repository's, and one may be removed while it is copied.
struct LeftOut {
  const std::vector<fs::path>& excluded;
  std::optional<fs::path> temp;  // canonical; none when it cannot be resolved

  explicit LeftOut(const std::vector<fs::path>& excluded_directories) : excluded(excluded_directories) {
    if (auto resolved = platform::canonicalize(platform::temp_directory())) temp = std::move(resolved).value();
  }

  // Whether `directory` (the tree's path, joined from the source) is the
  // temporary directory, whose planners' copies stay out.
  bool holds_planners_copies(const fs::path& directory) const { return temp && directory == *temp; }

  // Whether the directory `from`, named `name`, is left out; `in_temp` is
  // what holds_planners_copies said of the directory that holds it.
  bool directory(const fs::path& from, bool in_temp, std::string_view name) const {
    if (in_temp && name.starts_with(kScratchPrefix)) return true;
    return std::find(excluded.begin(), excluded.end(), from) != excluded.end();
  }
};

Result<void, std::string> copy_tree(const fs::path& source, const fs::path& destination, const LeftOut& left_out) {
  auto entries = entries_in_copy_order(source);
  if (!entries) return fail(entries.error());
  const bool in_temp = left_out.holds_planners_copies(source);
  for (const platform::DirEntry& entry : *entries) {
    const fs::path from = source / entry.name;
    const fs::path to = destination / entry.name;
    auto type = entry_type(from, entry);
    if (!type) return fail(type.error());
    if (*type == platform::FileType::Directory) {
      if (left_out.directory(from, in_temp, entry.name)) continue;
      if (auto made = platform::make_directory(to, kScratchDirectoryMode); !made) return fail(made.error().text());
      VANTOREL_TRY(copy_tree(from, to, left_out));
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

// Opens the entry `name` of `dir` as InputFile::open opens a path (without
// blocking, a final link refused), when it is a regular file; EINVAL when it
// is not.
Result<platform::InputFile, platform::OsError> open_regular_entry(const platform::Directory& dir,
                                                                  const std::string& name) {
  auto file = dir.open_file(name);
  if (!file) return fail(file.error());
  if (file->metadata().type != platform::FileType::File) return fail(platform::OsError{EINVAL});
  return std::move(file).value();
}

// Copies the wanted part of a tree with the rules of the whole copy (the
// same skipped names, links and excluded directories left out, the same
// order), making a directory only when something is put into it or a
// planned write passes through it. Every file left out is still opened, as
// the whole copy opens it, so a file that cannot be read fails the copy with
// the same text either way. Every name is resolved relative to its open
// directory, on both sides: a tree of many files costs one name per entry,
// not its whole path from the top.
class SelectiveCopy {
 public:
  SelectiveCopy(const DashboardInputs& inputs, const LeftOut& left_out) : inputs_(inputs), left_out_(left_out) {}

  Result<void, std::string> copy(const fs::path& source, const fs::path& destination) {
    auto from = platform::Directory::open(source);
    if (!from) return fail(from.error().text());
    Target top(nullptr, std::string());
    auto to = platform::Directory::open(destination);
    if (!to) return fail(to.error().text());
    top.dir.emplace(std::move(to).value());
    return copy_directory(*from, source, top, std::string());
  }

 private:
  // A directory of the copy, made (and opened) only once something needs it.
  struct Target {
    Target(Target* parent_target, std::string entry_name) : parent(parent_target), name(std::move(entry_name)) {}
    Target* parent;
    std::string name;
    std::optional<platform::Directory> dir;
  };

  // Makes the directory and those above it not made yet, outermost first.
  static Result<void, std::string> make(Target& target) {
    if (target.dir) return {};
    VANTOREL_TRY(make(*target.parent));
    const platform::Directory& parent = *target.parent->dir;
    if (auto made = parent.make_child(target.name, kScratchDirectoryMode); !made) return fail(made.error().text());
    auto opened = parent.open_child(target.name);
    if (!opened) return fail(opened.error().text());
    target.dir.emplace(std::move(opened).value());
    return {};
  }

  // The entry's type, asked of the entry itself where the listing did not
  // say; a link or any other kind of file is Other.
  static Result<platform::FileType, std::string> type_of(const platform::Directory& source,
                                                         const platform::DirEntry& entry) {
    if (entry.type != platform::FileType::Unknown) return entry.type;
    auto meta = source.child_metadata(entry.name);
    if (!meta) return fail(meta.error().text());
    if (!*meta) return fail(platform::OsError{ENOENT}.text());
    const platform::FileType type = (*meta)->type;
    return type == platform::FileType::Directory || type == platform::FileType::File ? type
                                                                                      : platform::FileType::Other;
  }

  Result<void, std::string> copy_directory(const platform::Directory& source, const fs::path& source_path,
                                           Target& target, const std::string& relative) {
    auto listing = source.list();
    if (!listing) return fail(listing.error().text());
    const bool in_temp = left_out_.holds_planners_copies(source_path);
    for (const platform::DirEntry& entry : in_copy_order(std::move(listing->entries))) {
      const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
      auto type = type_of(source, entry);
      if (!type) return fail(type.error());
      if (*type == platform::FileType::Directory) {
        fs::path from = source_path / entry.name;
        if (left_out_.directory(from, in_temp, entry.name)) continue;
        Target child_target(&target, entry.name);
        if (inputs_.wants_directory(child)) VANTOREL_TRY(make(child_target));
        auto opened = source.open_child(entry.name);
        if (!opened) return fail(opened.error().text());
        VANTOREL_TRY(copy_directory(*opened, from, child_target, child));
      } else if (*type == platform::FileType::File) {
        VANTOREL_TRY(copy_file(source, entry.name, target, child));
      }
      // Links, pipes, sockets and devices are left out.
    }
    return {};
  }

  // Copies the file `name` of `source` into `target` as far as the page
  // needs it; opened whatever it needs.
  Result<void, std::string> copy_file(const platform::Directory& source, const std::string& name, Target& target,
                                      const std::string& relative) {
    auto input = open_regular_entry(source, name);
    if (!input) return fail(input.error().text());
    const DashboardInputs::Need need = inputs_.need_of_file(relative);
    if (need == DashboardInputs::Need::Content) {
      auto bytes = input->read_to_end();
      if (!bytes) return fail(bytes.error().text());
      VANTOREL_TRY(make(target));
      if (auto written = target.dir->write_new_child(name, *bytes, kScratchFile); !written)
        return fail(written.error().text());
    } else if (need == DashboardInputs::Need::Presence) {
      VANTOREL_TRY(make(target));
      if (auto made = make_empty_entry(*target.dir, name); !made) return fail(made.error().text());
    }
    return {};
  }

  // An empty file standing for a record the page only counts. All of them
  // are names of one empty file of the copy's own: a link costs no inode to
  // make or to free, and the copy holds thousands of them. A write into the
  // copy replaces a name (a temporary sibling renamed over it), never the
  // shared file, which nothing outside the copy can reach. Where a link
  // cannot be made (a file system without them, too many links), the name
  // gets a file of its own and becomes the one the next names link to.
  Result<void, platform::OsError> make_empty_entry(const platform::Directory& dir, const std::string& name) {
    if (empty_dir_ && dir.link_child(name, *empty_dir_, empty_name_)) return {};
    VANTOREL_TRY(dir.write_new_child(name, {}, kScratchFile));
    empty_dir_.reset();
    if (auto duplicate = dir.duplicate()) empty_dir_.emplace(std::move(duplicate).value());
    empty_name_ = name;
    return {};
  }

  const DashboardInputs& inputs_;
  const LeftOut& left_out_;
  std::optional<platform::Directory> empty_dir_;  // the directory of the empty file the next names link to
  std::string empty_name_;
};

}  // namespace

Result<void, std::string> copy_repository_tree(const fs::path& source, const fs::path& destination,
                                               const std::vector<fs::path>& excluded) {
  if (auto made = platform::create_dir_all(destination); !made) return fail(made.error().text());
  return copy_tree(source, destination, LeftOut(excluded));
}

repository::RepositoryContext load_for_dashboard(const repository::RepositoryHandle& handle) {
  repository::GitFacts git = repository::load_git_facts(handle);
  repository::GovernanceRecords records = repository::load_governance_records(
      handle, git, repository::kMaxLoadedBytes, nullptr, repository::LoadExtent::DashboardPage);
  return repository::RepositoryContext(handle, std::move(git), std::move(records), {});
}

Result<std::string, std::string> render_dashboard_at(const fs::path& root) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = load_for_dashboard(handle);
  return validation::render_dashboard(context);
}

Result<void, std::string> copy_dashboard_inputs(const fs::path& source, const fs::path& destination,
                                                const std::vector<PlannedOperation>& operations,
                                                const std::vector<fs::path>& excluded) {
  if (auto made = platform::create_dir_all(destination); !made) return fail(made.error().text());
  const DashboardInputs inputs(operations);
  const LeftOut left_out(excluded);
  return SelectiveCopy(inputs, left_out).copy(source, destination);
}

namespace {

// The length of the unique part mkdtemp gives a name.
constexpr std::size_t kUniqueSuffixLength = 6;

// The planner of the copy named `name`, when the name has exactly the shape
// a planner gives its copy: the prefix, a process id, "-", and the unique part.
std::optional<std::uint32_t> scratch_planner(std::string_view name) {
  if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) return std::nullopt;
  name.remove_prefix(kScratchPrefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || name.size() - dash - 1 != kUniqueSuffixLength) return std::nullopt;
  for (char c : name.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  const std::optional<std::uint64_t> pid = parse_plain_decimal(name.substr(0, dash), UINT32_MAX);
  if (!pid || *pid == 0 || *pid >= platform::process_id_limit()) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace

std::string planner_copy_unjudged_message(const UnjudgedPlannerCopy& kept) {
  return "'" + kept.path.string() +
         "' is named like the copy of a planner that no longer runs, but whether git tracks it cannot be told, so "
         "it is kept: " +
         kept.why.text();
}

std::vector<UnjudgedPlannerCopy> remove_ended_planners_copies(const fs::path& temp) {
  std::vector<UnjudgedPlannerCopy> unjudged;
  auto directory = platform::Directory::open(temp);
  if (!directory) return unjudged;
  auto listing = directory->list();
  if (!listing) return unjudged;
  const std::uint32_t self = platform::user_id();
  // What git tracks where the temporary directory lies inside a repository
  // (a TMPDIR inside the tree, say): asked once, and only when a copy of
  // an ended planner is there to remove.
  std::optional<repository::GitFacts> tracked;
  const auto git_tracks = [&](const std::string& name) {
    if (!tracked) tracked.emplace(repository::load_tracked_paths_on_first_use(repository::open_repository_handle(temp)));
    return tracked->tracks_at_or_below(name);
  };
  for (const platform::DirEntry& entry : listing->entries) {
    if (entry.type != platform::FileType::Directory && entry.type != platform::FileType::Unknown) continue;
    // A copy, or the empty directory a planner killed before it named its
    // copy left under the copy's staging name.
    const bool staging = entry.name[0] == '.';
    const std::optional<std::uint32_t> planner = scratch_planner(staging ? entry.name.substr(1) : entry.name);
    if (!planner) continue;
    // The entry itself, never what a link names; in a shared temporary
    // directory only this user's own copies are this process's to remove.
    auto meta = directory->child_metadata(entry.name);
    if (!meta || !*meta || (*meta)->type != platform::FileType::Directory || (*meta)->owner != self) continue;
    // The name holds no clock reading. Only the planner writes in its copy,
    // so the copy's last change is a moment its planner was running: a
    // process with its id that started later is another one.
    const std::int64_t changed = (*meta)->modified_ns;
    const platform::NamedWriter writer{*planner, changed > 0 ? static_cast<std::uint64_t>(changed) : 0};
    if (staging) {
      (void)platform::remove_ended_staging_directory(*directory, entry.name, writer);
      continue;
    }
    if (platform::writer_may_run(*directory, entry.name, writer)) continue;
    // Whatever git tracks is the repository's content, whatever its name;
    // when git cannot tell, the copy is taken for the repository's, and
    // the answer says so.
    const std::optional<bool> tracks = git_tracks(entry.name);
    if (!tracks) {
      const repository::GitUnanswered* why = tracked->tracked_paths_unanswered();
      unjudged.push_back(UnjudgedPlannerCopy{
          temp / entry.name,
          why != nullptr ? *why
                         : repository::GitUnanswered{"git could not say what it tracks in " + temp.string(),
                                                     "fix what `git status` there names, then send the request "
                                                     "again"}});
      continue;
    }
    if (*tracks) continue;
    (void)directory->remove_child_tree(entry.name);
  }
  std::sort(unjudged.begin(), unjudged.end(),
            [](const UnjudgedPlannerCopy& a, const UnjudgedPlannerCopy& b) { return a.path < b.path; });
  return unjudged;
}

std::vector<UnjudgedPlannerCopy> remove_ended_planners_copies_in_tree(const fs::path& root) {
  auto temp = platform::canonicalize(platform::temp_directory());
  auto tree = platform::canonicalize(root);
  if (!temp || !tree) return {};
  const fs::path relative = temp->lexically_relative(*tree);
  if (relative.empty() || *relative.begin() == "..") return {};
  return remove_ended_planners_copies(*temp);
}

namespace {

// The temporary directory as the person who set it will recognise it.
std::string temp_directory_text(const fs::path& temp) {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir == nullptr || tmpdir[0] == '\0') return "the temporary directory " + temp.string() + " (TMPDIR is not set)";
  if (tmpdir[0] != '/')
    return "the temporary directory " + temp.string() + " (TMPDIR " + std::string(tmpdir) +
           " is not an absolute path)";
  return "TMPDIR " + temp.string();
}

}  // namespace

Result<std::string, std::string> regenerate_dashboard_scratch(const fs::path& root,
                                                              const std::vector<PlannedOperation>& operations,
                                                              const std::vector<fs::path>& excluded) {
  const fs::path temp = platform::temp_directory();
  // A fresh private directory for every call: an unpredictable name made
  // exclusively, never one that already exists, and locked before it bears
  // that name, until the copy is removed: the planner's liveness for any
  // judge, also one in another process-id namespace.
  auto made = platform::make_locked_temp_directory(
      temp, std::string(kScratchPrefix) + std::to_string(platform::process_id()) + "-");
  if (!made)
    return fail("cannot make the planner's scratch copy in " + temp_directory_text(temp) + ": " + made.error().text());
  const platform::WriterLock planning = std::move(made->lock);
  const fs::path scratch = made->path;
  Result<std::string, std::string> result = [&]() -> Result<std::string, std::string> {
    VANTOREL_TRY(copy_dashboard_inputs(root, scratch, operations, excluded));
    auto real_scratch = platform::canonicalize(scratch);
    if (!real_scratch) return fail(real_scratch.error().text());
    for (const PlannedOperation& operation : operations) VANTOREL_TRY(apply_operation(*real_scratch, operation));
    return render_dashboard_at(*real_scratch);
  }();
  (void)platform::remove_dir_all(scratch);
  return result;
}

}  // namespace vantorel::mutation
