// The file-system steps of the store's writers and readers. Writes go through
// one narrow set of calls so that a test can make any single call fail and
// check that the store on disk survives; reads walk from the root without
// following links, so a link planted under `zul/` never leads a read outside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace vantorel::graph::store {

namespace fs = std::filesystem;
using platform::OsError;

// The calls a fault injector can fail.
enum class FsCall : std::uint8_t {
  CreateDir,    // one directory
  WriteFile,    // writing a new file's bytes
  SyncFile,     // flushing a written file
  SyncDir,      // flushing a directory's entries
  Rename,       // a plain rename
  Exchange,     // swapping two directories in one step
  RemoveTree,   // removing a directory tree
  ReplaceFile,  // replacing a file through a temporary sibling
};

// Decides, per call, whether it fails (with the returned error) before it is
// made. Installed for the calling thread only.
class FaultInjector {
 public:
  virtual ~FaultInjector() = default;
  virtual std::optional<OsError> before(FsCall call, const fs::path& path) = 0;
};

// Installs `injector` (null removes it); returns the one installed before.
FaultInjector* set_fault_injector(FaultInjector* injector);
// The injector installed for the calling thread, or null. Code that hands
// its file-system calls to worker threads installs it there too (behind a
// lock), so that every call of one operation stays observable.
FaultInjector* current_fault_injector();

// Creates one directory; an existing entry at the path is EEXIST.
Result<void, OsError> make_directory(const fs::path& path);
// Creates `path` (never through a final link), replacing a regular file of
// that name, writes `bytes` and flushes them to disk.
Result<void, OsError> write_new_file(const fs::path& path, std::string_view bytes);
// Flushes a directory's entries to disk.
Result<void, OsError> sync_directory(const fs::path& path);
Result<void, OsError> rename_entry(const fs::path& from, const fs::path& to);
// Swaps two existing entries atomically. EINVAL or ENOSYS when the file
// system or kernel cannot.
Result<void, OsError> exchange_entries(const fs::path& a, const fs::path& b);
// Removes a directory tree; links inside are removed, never followed. A
// missing path is not an error.
Result<void, OsError> remove_tree(const fs::path& path);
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
Result<void, OsError> replace_file(const fs::path& path, std::string_view bytes);

// The kind of the entry itself (links not followed), or the error of asking.
Result<platform::FileType, OsError> entry_type(const fs::path& path);

// Reads `root/<a>/<b>/<name>` (or fewer components) opening every component
// without following links; the final component must be a regular file
// (a directory is EISDIR, anything else EINVAL).
Result<std::string, OsError> read_below_root_no_follow(const fs::path& root,
                                                       std::initializer_list<std::string_view> components);

// The text reported for bytes that must be UTF-8 and are not.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

}  // namespace vantorel::graph::store
