#include "mutation/scratch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "mutation/confined_ops.hpp"
#include "platform/fs.hpp"
#include "json/text.hpp"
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

// An open descriptor, closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Opens the entry `name` of the open directory `dir_fd` as InputFile::open
// opens a path (without blocking, a final link refused) and tells whether it
// is a regular file; EINVAL when it is not.
Result<Descriptor, platform::OsError> open_regular_entry(int dir_fd, const std::string& name) {
  int fd;
  do {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(platform::last_os_error());
  Descriptor file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(platform::last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(platform::OsError{EINVAL});
  return file;
}

Result<std::string, platform::OsError> read_rest(int fd) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_os_error());
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Makes the new file `name` in the open directory `dir_fd` holding `bytes`.
Result<void, platform::OsError> write_new_entry(int dir_fd, const std::string& name, std::string_view bytes) {
  const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::last_os_error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      platform::OsError e = platform::last_os_error();
      ::close(fd);
      return fail(e);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(platform::last_os_error());
  return {};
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
  SelectiveCopy(const DashboardInputs& inputs, const std::vector<fs::path>& excluded)
      : inputs_(inputs), excluded_(excluded) {}

  Result<void, std::string> copy(const fs::path& source, const fs::path& destination) {
    auto from = platform::OpenDirectory::open(source);
    if (!from) return fail(from.error().text());
    Target top(nullptr, std::string());
    const int fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(platform::last_os_error().text());
    top.fd.reset(fd);
    return copy_directory(*from, source, top, std::string());
  }

 private:
  // A directory of the copy, made (and opened) only once something needs it.
  struct Target {
    Target(Target* parent_target, std::string entry_name) : parent(parent_target), name(std::move(entry_name)) {}
    Target* parent;
    std::string name;
    Descriptor fd;
  };

  // Makes the directory and those above it not made yet, outermost first.
  static Result<void, std::string> make(Target& target) {
    if (target.fd.get() >= 0) return {};
    VANTOREL_TRY(make(*target.parent));
    if (::mkdirat(target.parent->fd.get(), target.name.c_str(), 0700) != 0)
      return fail(platform::last_os_error().text());
    const int fd = ::openat(target.parent->fd.get(), target.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(platform::last_os_error().text());
    target.fd.reset(fd);
    return {};
  }

  Result<void, std::string> copy_directory(const platform::OpenDirectory& source, const fs::path& source_path,
                                           Target& target, const std::string& relative) {
    auto listing = source.list();
    if (!listing) return fail(listing.error().text());
    for (const platform::DirEntry& entry : in_copy_order(std::move(listing->entries))) {
      const std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
      platform::FileType type = entry.type;
      if (type == platform::FileType::Unknown) {
        struct stat st;
        if (::fstatat(source.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
          return fail(platform::last_os_error().text());
        type = S_ISDIR(st.st_mode) ? platform::FileType::Directory
               : S_ISREG(st.st_mode) ? platform::FileType::File
                                     : platform::FileType::Other;
      }
      if (type == platform::FileType::Directory) {
        fs::path from = source_path / entry.name;
        if (is_excluded(excluded_, from)) continue;
        Target child_target(&target, entry.name);
        if (inputs_.wants_directory(child)) VANTOREL_TRY(make(child_target));
        auto opened = source.open_child(entry.name);
        if (!opened) return fail(opened.error().text());
        VANTOREL_TRY(copy_directory(*opened, from, child_target, child));
      } else if (type == platform::FileType::File) {
        auto input = open_regular_entry(source.fd(), entry.name);
        if (!input) return fail(input.error().text());
        const DashboardInputs::Need need = inputs_.need_of_file(child);
        if (need == DashboardInputs::Need::Content) {
          auto bytes = read_rest(input->get());
          if (!bytes) return fail(bytes.error().text());
          VANTOREL_TRY(make(target));
          if (auto written = write_new_entry(target.fd.get(), entry.name, *bytes); !written)
            return fail(written.error().text());
        } else if (need == DashboardInputs::Need::Presence) {
          VANTOREL_TRY(make(target));
          if (auto made = make_empty_entry(target.fd.get(), entry.name); !made) return fail(made.error().text());
        }
      }
      // Links, pipes, sockets and devices are left out.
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
  Result<void, platform::OsError> make_empty_entry(int dir_fd, const std::string& name) {
    if (empty_dir_.get() >= 0 &&
        ::linkat(empty_dir_.get(), empty_name_.c_str(), dir_fd, name.c_str(), 0) == 0)
      return {};
    VANTOREL_TRY(write_new_entry(dir_fd, name, {}));
    const int dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    empty_dir_.reset(dir);
    empty_name_ = name;
    return {};
  }

  const DashboardInputs& inputs_;
  const std::vector<fs::path>& excluded_;
  Descriptor empty_dir_;  // the directory of the empty file the next names link to
  std::string empty_name_;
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
  // One walk of the whole tree, as load_repository makes it, serves the
  // nested-worktree search and the contracts (two walks otherwise), and the
  // file listing of a graph check, if the validation makes one.
  auto walk = std::make_shared<repository::RootWalk>();
  repository::GitFacts git = repository::load_git_facts(handle, walk.get());
  repository::GovernanceRecords records =
      repository::load_governance_records(handle, git, repository::kMaxLoadedBytes, walk.get());
  return repository::RepositoryContext(handle, std::move(git), std::move(records), {}, std::move(walk));
}

namespace {

// The reference id the loader gives a listed JSON record: its string member
// "id", else the file's stem ("unknown" when that is not UTF-8).
std::string listed_record_id(const repository::JsonDocument& document, const fs::path& file) {
  if (document) {
    if (const json::Value* id = document->get("id"); id != nullptr && id->is_string()) return *id->as_string();
  }
  std::string stem = file.filename().stem().string();
  return json::is_valid_utf8(stem) ? stem : std::string("unknown");
}

repository::SourceRecord listed_record(const fs::path& root, types::RecordKind kind, fs::path file,
                                       repository::JsonDocument document) {
  types::RecordRef reference(kind, listed_record_id(document, file), repository::display_path(root, file));
  return repository::SourceRecord::json_record(std::move(reference), std::move(file), std::move(document));
}

// The version texts the page shows, as the load keeps them among the texts
// of its input files.
constexpr std::array<std::string_view, 2> kVersionTexts = {"VERSION", "scripts/VANTOREL_VERSION"};

}  // namespace

repository::RepositoryContext load_for_dashboard(const repository::RepositoryHandle& handle) {
  using types::RecordKind;
  repository::GitFacts git = repository::load_git_facts(handle);
  const fs::path& root = handle.root();
  repository::ReadBudget budget(repository::kMaxLoadedBytes);
  const repository::ReadBudgetScope budget_scope(budget);
  repository::GovernanceRecords r;
  // Every record in the order of load_governance_records, so each is read
  // (and charged to the budget) exactly as there.
  for (repository::WorkItemFile& item : repository::list_work_item_files(root))
    r.work_items.push_back(listed_record(root, RecordKind::WorkItem, std::move(item.file), std::move(item.document)));
  for (repository::JsonFile& run : repository::list_evidence_runs(root))
    r.evidence_runs.push_back(listed_record(root, RecordKind::EvidenceRun, std::move(run.file), std::move(run.document)));
  for (repository::JsonFile& mapping : repository::list_assurance_mappings(root))
    r.assurance_mappings.push_back(
        listed_record(root, RecordKind::AssuranceMapping, std::move(mapping.file), std::move(mapping.document)));
  r.decisions = repository::list_directory_records(root, "decisions", RecordKind::Decision);
  r.policies = repository::list_directory_records(root, "governance/policies", RecordKind::Policy);
  std::vector<fs::path> agents;
  repository::find_agents_files(root, root, git.worktrees(), agents);
  repository::sort_slash_paths(agents);
  for (fs::path& file : agents) {
    std::string shown = repository::display_normalized_path(root, file);
    types::RecordRef reference(RecordKind::Contract, shown, shown);
    r.contracts.push_back(repository::SourceRecord::markdown_record(root, std::move(reference), std::move(file)));
  }
  r.invariants = repository::read_optional_json_record(root, "governance/invariants.json", RecordKind::Invariant);
  r.frozen_surface =
      repository::read_optional_json_record(root, "governance/frozen-surface.json", RecordKind::FrozenSurface);
  r.owners = repository::read_optional_json_record(root, "governance/owners.json", RecordKind::Scope);
  r.audit_registry = repository::read_optional_json_record(root, "audits/registry.json", RecordKind::AuditRegistry);
  r.audit_findings = repository::list_audit_findings(root, "audits/findings", RecordKind::AuditFinding);
  r.dashboard = repository::read_optional_markdown_record(root, "audits/reports/dashboard.md", RecordKind::Dashboard);
  r.adopters = repository::read_optional_json_record(root, "governance/adopters.json", RecordKind::AdopterManifest);
  r.research_metadata =
      repository::read_optional_json_record(root, "research/metadata.json", RecordKind::ResearchMetadata);
  // Of the texts, the load's last step, the page reads only the versions.
  for (std::string_view version : kVersionTexts) {
    fs::path file = root / version;
    auto meta = platform::metadata(file);
    if (!meta || meta->type != platform::FileType::File || !repository::lies_within_root(root, file)) continue;
    if (std::optional<std::string> text = repository::read_repository_text(root, file))
      r.texts.emplace(std::move(file), std::move(*text));
  }
  return repository::RepositoryContext(handle, std::move(git), std::move(r), {});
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
  return SelectiveCopy(inputs, excluded).copy(source, destination);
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
