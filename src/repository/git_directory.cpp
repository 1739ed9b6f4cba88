#include "repository/git_directory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <variant>
#include <vector>

#include "base/function_ref.hpp"
#include "json/text.hpp"
#include "platform/fs.hpp"
#include "repository/paths.hpp"

namespace vantorel::repository {

namespace {

// git reads no more of a HEAD, nor of a link's target, than this.
constexpr std::size_t kHeadBytes = 255;
// A "commondir" file holds one path.
constexpr std::uint64_t kMaxCommonDirBytes = 64 * 1024;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A HEAD as git accepts it: a link into "refs/", or a file that is a
// symbolic reference into "refs/" or starts with an object id (of either
// hash length; the shorter is tried first, as git does).
bool valid_head(const fs::path& head) {
  auto entry = platform::symlink_metadata(head);
  if (!entry) return false;
  if (entry->type == platform::FileType::Symlink) {
    std::error_code error;
    const fs::path target = fs::read_symlink(head, error);
    if (error) return false;
    const std::string text = target.native().substr(0, kHeadBytes);
    return text.rfind("refs/", 0) == 0;
  }
  // Opened without waiting, and only a regular file is read: a pipe there
  // holds nothing git could take.
  auto file = platform::InputFile::open(head);
  if (!file || file->metadata().type != platform::FileType::File) return false;
  std::string bytes(kHeadBytes, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    auto n = file->read(bytes.data() + have, bytes.size() - have);
    if (!n) return false;
    if (*n == 0) break;
    have += *n;
  }
  bytes.resize(have);
  return valid_head_text(bytes);
}

bool searchable(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

const char* const kEntryRemedy =
    "make it the repository's git directory (or a file \"gitdir: <that directory>\"), or remove it if the root is "
    "in no repository of its own; then send the request again";

RepositoryLocation refused(std::string problem, std::string remedy) {
  RepositoryLocation location;
  location.place = RepositoryPlace::Refused;
  location.problem = std::move(problem);
  location.remedy = std::move(remedy);
  return location;
}

RepositoryLocation found(fs::path git_dir, std::string prefix) {  // work tree set by the caller
  RepositoryLocation location;
  location.place = RepositoryPlace::Found;
  location.git_dir = std::move(git_dir);
  location.prefix = std::move(prefix);
  return location;
}

// The location from the root's own ".git" entry (`entry`, present).
RepositoryLocation from_entry(const fs::path& entry) {
  const std::string shown = entry.string();
  auto kind = platform::metadata(entry);
  const bool is_file = kind && kind->type == platform::FileType::File;
  if (!kind || (kind->type != platform::FileType::Directory && !is_file))
    return refused(shown + " is neither a directory nor a file that names one", kEntryRemedy);
  std::optional<fs::path> named;
  if (is_file) {
    auto target = gitfile_target(entry);
    if (!target) return refused(shown + " is a file that names no git directory: " + target.error(), kEntryRemedy);
    named = std::move(target).value();
  } else {
    named = normalize_path(entry);
  }
  const std::string what = is_file ? shown + " names '" + named->string() + "', which" : shown + " is a directory that";
  auto target = platform::metadata(*named);
  if (!target || target->type != platform::FileType::Directory)
    return refused(what + " is not a directory", kEntryRemedy);
  auto real = platform::canonicalize(*named);
  if (!real) return refused(what + " cannot be resolved: " + real.error().text(), kEntryRemedy);
  if (std::optional<std::string> defect = git_directory_defect(*real))
    return refused(what + " git does not accept as a git directory: " + *defect, kEntryRemedy);
  RepositoryLocation location = found(std::move(real).value(), std::string());
  location.work_tree = entry.parent_path();
  return location;
}

// The nearest ".git" entry in a directory above `root`, where git would look
// when the root has none.
std::optional<fs::path> git_entry_above(const fs::path& root) {
  fs::path dir = root;
  while (dir.has_relative_path()) {
    dir = dir.parent_path();
    if (platform::symlink_metadata(dir / ".git")) return dir / ".git";
  }
  return std::nullopt;
}

// The rule as far as the file system decides it (locate_without_git), and
// otherwise the ".git" above the root that makes git's answer needed.
struct Undecided {
  fs::path real_root;  // as git sees the directory it runs in: links resolved
  fs::path entry_above;
};
std::variant<RepositoryLocation, Undecided> locate_from_file_system(const fs::path& root) {
  const fs::path entry = root / ".git";
  if (platform::symlink_metadata(entry)) return from_entry(entry);
  // git resolves the directory it runs in through its links before it looks up.
  auto real = platform::canonicalize(root);
  std::error_code error;
  fs::path absolute = real ? *real : normalize_path(fs::absolute(root, error));
  std::optional<fs::path> above = git_entry_above(absolute);
  if (!above) return RepositoryLocation();
  return Undecided{std::move(absolute), std::move(*above)};
}

// The link-free git directory that the ".git" entry `entry` names, when it
// names one.
std::optional<fs::path> named_git_dir(const fs::path& entry) {
  auto kind = platform::metadata(entry);
  if (!kind) return std::nullopt;
  fs::path named = entry;
  if (kind->type == platform::FileType::File) {
    auto target = gitfile_target(entry);
    if (!target) return std::nullopt;
    named = std::move(target).value();
  } else if (kind->type != platform::FileType::Directory) {
    return std::nullopt;
  }
  auto real = platform::canonicalize(named);
  if (!real) return std::nullopt;
  return std::move(real).value();
}

}  // namespace

Result<std::string, std::string> gitfile_path_text(std::string_view bytes) {
  static constexpr std::string_view kPrefix = "gitdir: ";
  if (bytes.size() > kMaxGitfileBytes) return fail(std::string("too large to be a .git file"));
  if (bytes.substr(0, kPrefix.size()) != kPrefix)
    return fail(std::string("invalid gitfile format (git takes only a file that begins \"gitdir: \")"));
  std::string_view path = bytes.substr(kPrefix.size());
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.remove_suffix(1);
  if (path.empty()) return fail(std::string("no path in gitfile"));
  return std::string(path.substr(0, path.find('\0')));
}

Result<fs::path, std::string> gitfile_target(const fs::path& entry) {
  auto file = platform::InputFile::open(entry);
  if (!file) return fail("it cannot be read: " + file.error().text());
  if (file->metadata().type != platform::FileType::File) return fail(std::string("it is not a regular file"));
  auto bytes = file->read_to_end(kMaxGitfileBytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return fail(std::string("too large to be a .git file"));
    return fail("it cannot be read: " + bytes.error().text());
  }
  auto written = gitfile_path_text(*bytes);
  if (!written) return fail(std::move(written).error());
  return gitfile_path_target(entry, *written);
}

fs::path gitfile_path_target(const fs::path& entry, const std::string& path_text) {
  fs::path target(path_text);
  if (!target.is_absolute()) target = (entry.has_parent_path() ? entry.parent_path() : fs::path(".")) / target;
  return normalize_path(target);
}

bool valid_head_text(std::string_view bytes) {
  std::string_view text = bytes.substr(0, kHeadBytes);
  if (text.substr(0, 4) == "ref:") {
    std::string_view name = text.substr(4);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t' || name.front() == '\n' ||
                             name.front() == '\r' || name.front() == '\v' || name.front() == '\f'))
      name.remove_prefix(1);
    if (name.substr(0, 5) == "refs/") return true;
  }
  return text.size() >= 40 && std::all_of(text.begin(), text.begin() + 40, is_hex);
}

Result<fs::path, std::string> common_directory(const fs::path& dir) {
  const fs::path file = dir / "commondir";
  if (!platform::metadata(file)) return dir;
  auto bytes = platform::read_file(file, kMaxCommonDirBytes);
  if (!bytes) return fail("its commondir file cannot be read: " + bytes.error().text());
  std::string text = std::move(bytes).value();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text.find('\0') != std::string::npos) return fail(std::string("its commondir file names nothing"));
  fs::path named(text);
  if (!named.is_absolute()) named = dir / named;
  return named;
}

std::optional<std::string> git_directory_defect(const fs::path& dir) {
  if (!valid_head(dir / "HEAD")) return std::string("it has no valid HEAD");
  auto common = common_directory(dir);
  if (!common) return std::move(common).error();
  if (!searchable(*common / "objects")) return std::string("it has no objects directory");
  if (!searchable(*common / "refs")) return std::string("it has no refs directory");
  return std::nullopt;
}

GitUnanswered location_unanswered(const RepositoryLocation& refused) { return {refused.problem, refused.remedy}; }

RepositoryLocation location_from_git(const fs::path& root, const fs::path& entry_above,
                                     const Result<GitOutput, GitError>& answer) {
  const std::string shown = root.string();
  if (!answer)
    return refused("git cannot tell which repository " + shown + " is in: " + answer.error().text(),
                   std::string(unfinished_remedy(answer.error())));
  if (!answer->status.success()) {
    // git saw no repository where a ".git" stands above the root: one that
    // is no repository for git, or that this user cannot read. Which
    // repository holds the root is then not known, not "none".
    if (git_found_no_repository(*answer))
      return refused("git finds no repository for " + shown + " (\"" + complaint(answer->stderr_bytes) +
                         "\"), though " + entry_above.string() + " stands above it",
                     "make that a repository git takes (`git status` in the root says why it takes none), or "
                     "remove it if the root is in no repository; then send the request again");
    GitUnanswered unanswered = git_unanswered(root, answer);
    return refused(std::move(unanswered.reason), std::move(unanswered.remedy));
  }
  const std::string remedy(kFixWhatGitNames);
  // Three lines: inside a work tree or not, the git directory, the prefix.
  std::vector<std::string_view> lines;
  std::string_view out = answer->stdout_bytes;
  while (!out.empty()) {
    const std::size_t feed = out.find('\n');
    lines.push_back(out.substr(0, feed));
    if (feed == std::string_view::npos) break;
    out.remove_prefix(feed + 1);
  }
  const auto unreadable = [&] {
    return refused("git's answer about the repository of " + shown + " cannot be read", std::string(kCheckGitRemedy));
  };
  if (lines.size() != 3 || lines[1].empty() || lines[1].front() != '/') return unreadable();
  if (lines[0] == "false")
    return refused(shown + " lies inside the git directory '" + std::string(lines[1]) + "', outside any work tree",
                   "send the request with a root in the repository's work tree");
  const std::string_view prefix = lines[2];
  if (lines[0] != "true" || (!prefix.empty() && (prefix.front() == '/' || prefix.back() != '/'))) return unreadable();
  auto real = platform::canonicalize(fs::path(lines[1]));
  if (!real) return refused("the git directory '" + std::string(lines[1]) + "' that git names for " + shown +
                                " cannot be resolved: " + real.error().text(),
                            remedy);
  return found(std::move(real).value(), std::string(prefix));
}

bool git_found_no_repository(const GitOutput& output) {
  // git's own words for a directory in no repository, found by looking up
  // to the top or to a mount point (it speaks in the C locale to the
  // engine). "not a git repository: {path}" names a ".git" above that git
  // does not accept, which is a refusal like one at the root.
  return !output.status.success() && complaint(output.stderr_bytes).rfind("not a git repository (or any ", 0) == 0;
}

std::optional<RepositoryLocation> locate_without_git(const fs::path& root) {
  auto decided = locate_from_file_system(root);
  if (auto* location = std::get_if<RepositoryLocation>(&decided)) return std::move(*location);
  return std::nullopt;
}

namespace {

// The arguments of a query in the repository `location` found: the work
// tree the engine located, given. git's own idea of it (a core.worktree in
// the repository's configuration, or in config.worktree) would make it see
// the root as some folder below another top, and list, ignore and log the
// paths of that folder instead.
std::vector<std::string> located_args(const RepositoryLocation& location, const std::vector<std::string>& args) {
  std::vector<std::string> with_work_tree;
  with_work_tree.reserve(args.size() + 1);
  with_work_tree.push_back("--work-tree=" + location.work_tree.string());
  with_work_tree.insert(with_work_tree.end(), args.begin(), args.end());
  return with_work_tree;
}

// Nothing is asked in no repository; a refused location is unanswered.
std::optional<RepositoryAnswer> not_to_ask(const RepositoryLocation& location) {
  RepositoryAnswer told;
  if (location.place == RepositoryPlace::None) return told;
  if (location.place == RepositoryPlace::Refused) {
    told.outcome = RepositoryAnswer::Outcome::Unanswered;
    told.unanswered = location_unanswered(location);
    return told;
  }
  return std::nullopt;
}

// The answer to a query that ran: answered where `answering` says so.
RepositoryAnswer told_by(const fs::path& root, Result<GitOutput, GitError>& answer, std::string_view doing,
                         bool answering) {
  RepositoryAnswer told;
  if (answering) {
    told.outcome = RepositoryAnswer::Outcome::Answered;
    told.output = std::move(answer->stdout_bytes);
    told.error_output = std::move(answer->stderr_bytes);
    told.exit_code = answer->status.code.value_or(0);
    return told;
  }
  told.outcome = RepositoryAnswer::Outcome::Unanswered;
  if (!answer) told.unfinished = answer.error();
  told.unanswered = git_unanswered(root, answer, doing);
  return told;
}

}  // namespace

RepositoryAnswer ask_located(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                             const std::vector<std::string>& args, std::string_view query,
                             std::initializer_list<int> answering_codes, std::string_view input,
                             std::string_view doing) {
  if (std::optional<RepositoryAnswer> none = not_to_ask(location)) return std::move(*none);
  auto answer = git.run(root, located_args(location, args), query, input);
  const bool answering =
      answer && answer->status.code &&
      (answering_codes.size() == 0 ||
       std::find(answering_codes.begin(), answering_codes.end(), *answer->status.code) != answering_codes.end());
  return told_by(root, answer, doing, answering);
}

RepositoryAnswer ask_located_streamed(const RepositoryLocation& location, const fs::path& root, const GitRunner& git,
                                      const std::vector<std::string>& args, std::string_view query,
                                      std::string_view input, GitOutputSink& sink, std::string_view doing) {
  if (std::optional<RepositoryAnswer> none = not_to_ask(location)) return std::move(*none);
  auto answer = git.run_streamed(root, located_args(location, args), query, input, sink);
  const bool answering = answer && (answer->sink_had_enough || answer->status.success());
  return told_by(root, answer, doing, answering);
}

RepositoryLocation locate_repository(const fs::path& root, const GitRunner& git) {
  auto decided = locate_from_file_system(root);
  if (auto* location = std::get_if<RepositoryLocation>(&decided)) return std::move(*location);
  const Undecided& above = std::get<Undecided>(decided);
  RepositoryLocation told = location_from_git(
      root, above.entry_above,
      git.run(root, {"rev-parse", "--is-inside-work-tree", "--absolute-git-dir", "--show-prefix"},
              kRepositoryLocationQuery));
  told.from_above = true;
  if (!told.found()) return told;
  // The top of the work tree as git sees it: the root less its prefix. It
  // must be the directory whose ".git" names the git directory; a
  // core.worktree elsewhere makes git see the root as another folder than
  // the engine does (and list, for it, the paths of that folder).
  fs::path top = above.real_root;
  std::string_view prefix = told.prefix;
  bool fits = true;
  while (fits && !prefix.empty()) {
    prefix.remove_suffix(1);
    const std::size_t slash = prefix.rfind('/');
    const std::string_view last = prefix.substr(slash == std::string_view::npos ? 0 : slash + 1);
    fits = top.has_relative_path() && top.filename() == fs::path(last);
    top = top.parent_path();
    prefix = prefix.substr(0, slash == std::string_view::npos ? 0 : slash + 1);
  }
  if (!fits || named_git_dir(top / ".git") != told.git_dir) {
    RepositoryLocation moved = refused(
        "git sees " + root.string() + " as the folder '" + told.prefix + "' of a work tree whose top, " +
            top.string() + ", holds no .git naming its git directory '" + told.git_dir.string() +
            "' (the repository's core.worktree setting moves the work tree away from its .git)",
        "remove core.worktree from the repository's configuration (`git config --unset core.worktree`, and "
        "`git config --worktree --unset core.worktree` where worktree configuration is on), then send the request "
        "again");
    moved.from_above = true;
    return moved;
  }
  told.work_tree = std::move(top);
  return told;
}

RepositoryLocation locate_repository(const fs::path& root) {
  return locate_repository(root, NativeGitRunner::default_runner());
}

}  // namespace vantorel::repository
