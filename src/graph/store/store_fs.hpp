// The file-system steps of the store's writers and readers, in the store's
// words, over the platform's surface (platform/fs.hpp, platform/directory.hpp).
// Every change and flush there is a step a test can make fail
// (platform/fault_injection.hpp), so that it can check that the store on disk
// survives any single failure; reads walk from the root without following
// links, so a link planted under `zul/` never leads a read outside.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace vantorel::graph::store {

namespace fs = std::filesystem;
using platform::OsError;

// Creates one directory; an existing entry at the path is EEXIST.
inline Result<void, OsError> make_directory(const fs::path& path) { return platform::make_directory(path); }
// Creates `path` (never through a final link), replacing a regular file of
// that name, writes `bytes` and flushes them to disk.
inline Result<void, OsError> write_new_file(const fs::path& path, std::string_view bytes) {
  return platform::write_new_file(path, bytes);
}
// Flushes a directory's entries to disk.
inline Result<void, OsError> sync_directory(const fs::path& path) { return platform::sync_directory(path); }
inline Result<void, OsError> rename_entry(const fs::path& from, const fs::path& to) {
  return platform::rename_path(from, to);
}
// Swaps two existing entries atomically. EINVAL or ENOSYS when the file
// system or kernel cannot.
inline Result<void, OsError> exchange_entries(const fs::path& a, const fs::path& b) {
  return platform::exchange_paths(a, b);
}
// Removes one entry that is not a directory (a link itself, never its target).
inline Result<void, OsError> remove_file(const fs::path& path) { return platform::remove_file(path); }
// Removes a directory tree; links inside are removed, never followed. A
// missing path is not an error.
inline Result<void, OsError> remove_tree(const fs::path& path) { return platform::remove_dir_all(path); }
// Unlinks the regular files directly inside the named subdirectories of
// `dir` on up to `workers` threads, opening every directory without
// following links. Best effort, ahead of remove_tree, which then removes
// (or reports) whatever is left: a large tree's files go faster side by side
// than one by one.
void unlink_files_below(const fs::path& dir, std::initializer_list<std::string_view> subdirectories,
                        unsigned workers);
// Hands the cached pages of the regular files directly inside the named
// subdirectories of `dir` back to the system (best effort, files untouched,
// directories opened without following links): a store about to be
// replaced is not read again, and the pages of the store written next can
// reuse that memory instead of memory the system must first obtain.
void release_cached_files_below(const fs::path& dir, std::initializer_list<std::string_view> subdirectories);
// Replaces (or creates) a file through a flushed temporary sibling.
inline Result<void, OsError> replace_file(const fs::path& path, std::string_view bytes) {
  return platform::write_file_atomic(path, bytes);
}

// The kind of the entry itself (links not followed), or the error of asking.
Result<platform::FileType, OsError> entry_type(const fs::path& path);

// Reads `root/<a>/<b>/<name>` (or fewer components) opening every component
// without following links; the final component must be a regular file
// (a directory is EISDIR, anything else EINVAL).
inline Result<std::string, OsError> read_below_root_no_follow(const fs::path& root,
                                                              std::initializer_list<std::string_view> components) {
  return platform::read_file_below(root, components);
}

// The text reported for bytes that must be UTF-8 and are not.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace vantorel::graph::store
