/*
 * Reads, replaces and removes entries below a root without trusting the path as one string. A path
 * is split into plain components, the directories are opened one from another down to the parent,
 * and one operation is then done on the last name through that parent's open handle. A rename of a
 * directory during the walk therefore does not redirect the operation. Functions that make
 * directories add them to the caller's list, which order_deepest_first arranges for removal.
 */
#include "mutation/confined_ops.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/directory.hpp"

namespace vantorel::mutation {

namespace fs = std::filesystem;
using platform::Directory;
using platform::OsError;

namespace {

// Opens the directory that holds the last component, walking from the root.
// With `create` the missing directories are made (and recorded); without it
// a missing one gives ENOENT.
Result<Directory, OsError> open_parent(const fs::path& root, const std::vector<std::string>& parts, bool create,
                                       std::vector<std::string>* created) {
  // The root itself may not be a link either.
  auto dir = Directory::open(root, platform::FinalLink::Refuse);
  if (!dir) return fail(dir.error());
  std::string relative;
  // Stops before the last component: "a/b/c" opens a, then b in it, and returns b. A single name
  // returns the root.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& name = parts[i];
    if (!relative.empty()) relative.push_back('/');
    relative += name;
    auto next = dir->open_child(name);
    // Only a missing entry is made; a file or a link in the way is returned as the error it gave.
    if (!next && next.error().code == ENOENT && create) {
      if (auto made = dir->make_child(name); !made) return fail(made.error());
      // Recorded as soon as it exists, before it is opened, so the caller can undo it even when a
      // later step fails. The list may thus be filled on failure too.
      if (created != nullptr) created->push_back(relative);
      next = dir->open_child(name);
    }
    if (!next) return fail(next.error());
    dir = std::move(next);
  }
  return std::move(dir).value();
}

}  // namespace

// Refuses with EINVAL what could leave the root or name an entry in two ways: "/a", "a/../b",
// "a//b" and "a/" (whose last component is empty).
Result<std::vector<std::string>, OsError> relative_components(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty() || path.front() == '/') return fail(OsError{EINVAL});
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // A NUL would end the name early in a system call, which would then act on a different entry.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
      return fail(OsError{EINVAL});
    parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// An empty optional means that nothing is there; a file of no bytes gives an empty string instead.
// Callers rely on the difference to know whether an undo restores or removes.
Result<std::optional<std::string>, OsError> read_confined(const fs::path& root, std::string_view path,
                                                          std::uint64_t max_bytes) {
  auto parts = relative_components(path);
  if (!parts) return fail(parts.error());
  auto dir = open_parent(root, *parts, false, nullptr);
  if (!dir) {
    // Without its directory the target cannot exist either, so this is absence and not an error.
    if (dir.error().code == ENOENT) return std::optional<std::string>();
    return fail(dir.error());
  }
  auto meta = dir->child_metadata(parts->back());
  if (!meta) return fail(meta.error());
  if (!*meta) return std::optional<std::string>();
  // Opened without following a final link (ELOOP) and without blocking; only
  // a regular file is read, and only up to the bound, however it grows.
  auto file = dir->open_file(parts->back());
  if (!file) return fail(file.error());
  // Asked of the open file and not taken from `meta`, as the entry may have been exchanged in
  // between. EISDIR stays apart from EINVAL because the snapshot of an apply accepts it as "a
  // directory is there".
  const platform::FileType type = file->metadata().type;
  if (type != platform::FileType::File) return fail(OsError{type == platform::FileType::Directory ? EISDIR : EINVAL});
  auto bytes = file->read_to_end(max_bytes);
  if (!bytes) return fail(bytes.error());
  return std::optional<std::string>(std::move(bytes).value());
}

std::optional<std::uint64_t> size_beyond_confined(const fs::path& root, std::string_view path,
                                                  std::uint64_t max_bytes) {
  auto parts = relative_components(path);
  // No value means only "not known to be too large": a bad path, a missing entry or a directory
  // ends here too, and the read that follows reports it. The bound itself is allowed: with a limit
  // of 100, size 100 gives nothing and 101 gives 101.
  if (!parts) return std::nullopt;
  auto dir = open_parent(root, *parts, false, nullptr);
  if (!dir) return std::nullopt;
  auto meta = dir->child_metadata(parts->back());
  if (!meta || !*meta || (*meta)->type != platform::FileType::File || (*meta)->size <= max_bytes) return std::nullopt;
  return (*meta)->size;
}

std::string oversized_target_message(std::string_view path, std::uint64_t max_bytes) {
  return "target '" + std::string(path) + "' is larger than the read limit of " + std::to_string(max_bytes) +
         " bytes";
}

std::string unreadable_target_message(const fs::path& root, std::string_view path, const OsError& error) {
  const std::string target = "target '" + std::string(path) + "' ";
  // Asked again of the tree, entry by entry without following a link: the
  // error alone does not tell a link at the target from one on the way
  // (both ELOOP), nor a pipe from a bad name (both EINVAL).
  auto parts = relative_components(path);
  auto dir = Directory::open(root, platform::FinalLink::Refuse);
  if (!parts || !dir) return target + "cannot be read: " + error.text();
  std::string walked;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const std::string& name = (*parts)[i];
    if (!walked.empty()) walked.push_back('/');
    walked += name;
    auto meta = dir->child_metadata(name);
    // The tree gives no better reason, so the loop ends and the message falls back on the original
    // error.
    if (!meta || !*meta) break;
    const platform::FileType type = (*meta)->type;
    const bool last = i + 1 == parts->size();
    // Tested before the position matters, so a link is named wherever it stands: for "a/b/c" with
    // b a link, the message names 'a/b'.
    if (type == platform::FileType::Symlink)
      return last ? target + "is a symbolic link" : target + "is reached through the symbolic link '" + walked + "'";
    if (last) {
      if (type == platform::FileType::Directory) return target + "is a directory";
      if (type == platform::FileType::Other) return target + "is not a regular file";
      // A regular file is not at fault by its type; the reason is in the original error, a denied
      // permission for instance.
      break;
    }
    if (type != platform::FileType::Directory) return target + "is reached through '" + walked + "', not a directory";
    auto next = dir->open_child(name);
    if (!next) break;
    dir = std::move(next);
  }
  return target + "cannot be read: " + error.text();
}

// Makes the missing directories on the way. They stay in `created_directories` when the write
// fails, so the caller must undo them in that case as well.
Result<void, std::string> apply_operation(const fs::path& root, const PlannedOperation& operation,
                                          std::vector<std::string>* created_directories) {
  auto parts = relative_components(operation.path);
  if (!parts) return fail(parts.error().text());
  auto dir = open_parent(root, *parts, true, created_directories);
  if (!dir) return fail(dir.error().text());
  if (auto written = dir->replace_child(parts->back(), operation.content); !written)
    return fail(written.error().text());
  return {};
}

Result<void, OsError> make_directory_exclusive(const fs::path& root, std::string_view path,
                                               std::vector<std::string>* created_directories) {
  auto parts = relative_components(path);
  if (!parts) return fail(parts.error());
  auto dir = open_parent(root, *parts, true, created_directories);
  if (!dir) return fail(dir.error());
  // Made without looking first, so an existing entry makes this fail; only the directories above
  // may exist already.
  if (auto made = dir->make_child(parts->back()); !made) return fail(made.error());
  // Comes after its parents in the list: a new "a/b" below a new "a" gives "a", "a/b".
  if (created_directories != nullptr) created_directories->emplace_back(path);
  return {};
}

Result<void, OsError> replace_confined(const fs::path& root, std::string_view path, std::string_view bytes) {
  auto parts = relative_components(path);
  if (!parts) return fail(parts.error());
  // Makes no directories, unlike apply_operation: a missing parent is an ENOENT for the caller.
  auto dir = open_parent(root, *parts, false, nullptr);
  if (!dir) return fail(dir.error());
  return dir->replace_child(parts->back(), bytes);
}

Result<void, OsError> remove_confined(const fs::path& root, std::string_view path) {
  auto parts = relative_components(path);
  if (!parts) return fail(parts.error());
  auto dir = open_parent(root, *parts, false, nullptr);
  if (!dir) return fail(dir.error());
  return dir->remove_child(parts->back());
}

Result<void, OsError> remove_empty_directory_confined(const fs::path& root, std::string_view path) {
  auto parts = relative_components(path);
  if (!parts) return fail(parts.error());
  auto dir = open_parent(root, *parts, false, nullptr);
  if (!dir) return fail(dir.error());
  // Does not empty the directory first. One that still holds entries is refused, and the rollback
  // of an apply counts on that to leave other people's files in place.
  return dir->remove_child_directory(parts->back());
}

void order_deepest_first(std::vector<std::string>& directories) {
  // Depth is the number of slashes: "a/b/c" has 2 and comes before "a/b" and "a", since a
  // directory can go only after those inside it. Equal depths keep their order.
  const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
  std::stable_sort(directories.begin(), directories.end(),
                   [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
}

Result<void, OsError> remove_temporary_siblings_confined(
    const fs::path& root, const std::vector<std::string>& paths,
    FunctionRef<bool(const platform::Directory::TemporarySibling&)> selected) {
  // The code below takes the first name and the first directory, so there must be one.
  if (paths.empty()) return {};
  std::vector<std::string> names;
  names.reserve(paths.size());
  std::optional<std::vector<std::string>> first;
  for (const std::string& path : paths) {
    auto parts = relative_components(path);
    if (!parts) return fail(parts.error());
    names.push_back(parts->back());
    // What is left is the directory, compared with that of the first path. "x/a" and "x/b" agree;
    // "x/a" and "y/b" give EINVAL before anything is removed.
    parts->pop_back();
    if (!first) {
      first = std::move(parts).value();
    } else if (*parts != *first) {
      return fail(OsError{EINVAL});  // not one directory
    }
  }
  // open_parent leaves out the last component, so one is put back; which name it is makes no
  // difference.
  first->push_back(names.front());
  auto dir = open_parent(root, *first, false, nullptr);
  if (!dir) {
    // A directory that does not exist holds no temporary files: nothing to do.
    if (dir.error().code == ENOENT) return {};
    return fail(dir.error());
  }
  return dir->remove_temporary_siblings(names, selected);
}

}  // namespace vantorel::mutation
