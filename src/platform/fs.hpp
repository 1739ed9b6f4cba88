// File-system access by path: metadata, canonical paths, directory listings,
// reads, new files, safe whole-file replacement, renames and removals. Every
// failure is an OsError value; every change and flush, and every read below a
// root, is a step that a test can make fail (platform/fault_injection.hpp).
// What is done relative to an open directory, one name at a time, is in
// platform/directory.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "platform/descriptor.hpp"
#include "platform/os_error.hpp"
#include "platform/read_buffer.hpp"

namespace vantorel::platform {

namespace fs = std::filesystem;

// What a directory entry or a path is. A symbolic link is neither a file nor a
// directory; `Unknown` is only used for listed entries whose type could not be
// learned.
enum class FileType : std::uint8_t { File, Directory, Symlink, Other, Unknown };

struct FileMetadata {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t mode = 0;        // permission bits
  std::uint32_t owner = 0;       // the owning user's id
  std::int64_t modified_ns = 0;  // last modification, nanoseconds since the Unix epoch
};

// Metadata of the path, symbolic links followed (a dangling link fails).
Result<FileMetadata, OsError> metadata(const fs::path& path);
// Metadata of the path itself; a link reports FileType::Symlink.
Result<FileMetadata, OsError> symlink_metadata(const fs::path& path);

// The canonical absolute form: every link resolved, "." and ".." removed. Fails
// when the path (or a component of it) does not exist.
Result<fs::path, OsError> canonicalize(const fs::path& path);

// The current directory of the process.
Result<fs::path, OsError> current_dir();

// One entry of a directory listing, with the type the listing reports (links
// are not followed). When the type cannot be learned, `type` is Unknown and
// `type_error` holds why.
struct DirEntry {
  std::string name;
  FileType type = FileType::Unknown;
  std::optional<OsError> type_error;
};

struct DirListing {
  std::vector<DirEntry> entries;  // in the order the system gives them, "." and ".." left out
  // Set when reading the listing failed part way; `entries` holds what was read before.
  std::optional<OsError> error;
};

// Lists one directory. Fails only when the directory cannot be opened.
Result<DirListing, OsError> read_dir(const fs::path& path);

class Directory;

// An open file for reading. Opening never blocks (a FIFO or device opens
// without waiting) and is close-on-exec; callers check `metadata().type`
// before reading anything but regular files. Files below an open directory
// are opened by Directory::open_file and Directory::open_file_beneath.
class InputFile {
 public:
  // Opens `path`. With `follow_links` false a final symbolic link is refused.
  static Result<InputFile, OsError> open(const fs::path& path, bool follow_links = true);

  InputFile(InputFile&& other) noexcept = default;
  InputFile& operator=(InputFile&& other) noexcept = default;

  // Metadata of the open file, taken when it was opened.
  const FileMetadata& metadata() const { return metadata_; }
  // Reads up to `size` bytes; 0 means the end of the file. A regular file is
  // read as it was at the open when one first read takes all of it.
  Result<std::size_t, OsError> read(char* buffer, std::size_t size);
  // Reads the rest of the file. When more than `max_bytes` remain the read
  // fails with EFBIG ("File too large"): at once, reading nothing, when the
  // size of a regular file already says so; otherwise as soon as more than
  // `max_bytes` have come (a file that grows, a file without a size).
  Result<std::string, OsError> read_to_end(std::uint64_t max_bytes = UINT64_MAX);
  // The canonical path of the file that is open (not of the path it was opened by).
  Result<fs::path, OsError> real_path() const;

 private:
  friend class Directory;
  // Takes over `fd` (just opened) with its status; closes it and fails when
  // the status cannot be read.
  static Result<InputFile, OsError> from_opened(int fd);
  InputFile(UniqueFd fd, FileMetadata metadata) : fd_(std::move(fd)), metadata_(metadata) {}
  UniqueFd fd_;
  FileMetadata metadata_;
  // Nothing read yet: the file is at its start and `metadata_` (taken at the
  // open) tells its size without asking the system again.
  bool at_start_ = true;
  // A first read took the whole of a regular file (as large as at the open):
  // further reads answer the end without asking the system.
  bool read_whole_ = false;
};

// Reads a whole file, links followed. Fails with EFBIG beyond `max_bytes`.
Result<std::string, OsError> read_file(const fs::path& path, std::uint64_t max_bytes = UINT64_MAX);

// Replaces `buffer` with the bytes of `root/<components...>`, the root
// opened as it stands (links followed) and every component below it without
// following a link (a link on the way is ENOTDIR, a final one ELOOP); the
// last must be a regular file (a directory is EISDIR, anything else EINVAL).
// The bytes are read straight into the buffer, so a caller reading many
// files reuses one allocation. On failure the buffer is empty. Step:
// ReadFile, before anything is opened.
Result<void, OsError> read_file_below(const fs::path& root, std::initializer_list<std::string_view> components,
                                      std::string& buffer);
// The same into a buffer whose memory is not cleared before the read.
Result<void, OsError> read_file_below(const fs::path& root, std::initializer_list<std::string_view> components,
                                      ReadBuffer& buffer);
// The same, read a piece at a time into a small buffer of the thread's own,
// where each piece is passed to `on_read` (in order; together the whole
// file) and then copied into `buffer`. A caller that hashes what it reads
// hashes each piece while it is in the cache: bytes the system copies
// straight into memory never touched before come out of the cache.
Result<void, OsError> read_file_below(const fs::path& root, std::initializer_list<std::string_view> components,
                                      ReadBuffer& buffer, FunctionRef<void(std::string_view)> on_read);
// The same, into a string of its own.
Result<std::string, OsError> read_file_below(const fs::path& root,
                                             std::initializer_list<std::string_view> components);

// How a new file is made.
struct NewFile {
  // An entry of that name already there fails with EEXIST; otherwise a
  // regular file of that name is emptied and written.
  bool exclusive = false;
  // The permission bits of a file made (less the umask).
  std::uint32_t mode = 0666;
  // Flushed to disk before the call returns.
  bool flush = true;
};

// Makes the file `path` (never through a final link) holding `bytes`.
// Steps: WriteFile, then SyncFile when flushed. On failure a file made may
// stay, partly written: for files whose directory is itself abandoned.
Result<void, OsError> write_new_file(const fs::path& path, std::string_view bytes, NewFile how = {});

// Replaces (or creates) `path` with `bytes` without ever truncating it in place:
// writes a temporary sibling, flushes it to disk, renames it over the path and
// flushes the directory. An existing file keeps its permission bits; on failure
// the temporary file is removed and the old content is untouched. Steps:
// WriteFile, SyncFile, Rename, SyncDirectory.
Result<void, OsError> write_file_atomic(const fs::path& path, std::string_view bytes);

// Creates one directory (mode 0777 less the umask unless given); an entry
// already there is EEXIST. Step: MakeDirectory.
Result<void, OsError> make_directory(const fs::path& path, std::uint32_t mode = 0777);
// Creates the directory and every missing parent (existing ones are fine).
// Step: MakeDirectory, once for the whole call.
Result<void, OsError> create_dir_all(const fs::path& path);
// Flushes the entries of the directory `path` (a final link refused); file
// systems that cannot flush a directory are no failure. Step: SyncDirectory.
Result<void, OsError> sync_directory(const fs::path& path);
// Removes one file or symbolic link (never what a link points to). Step: Remove.
Result<void, OsError> remove_file(const fs::path& path);
// Removes a directory tree; links inside it are removed, never followed. A
// missing path is not an error. Step: RemoveTree, once for the whole tree.
Result<void, OsError> remove_dir_all(const fs::path& path);
// Renames `from` to `to`, replacing a file (or empty directory) at `to`.
// Step: Rename.
Result<void, OsError> rename_path(const fs::path& from, const fs::path& to);
// Swaps two existing entries in one step. EINVAL or ENOSYS when the file
// system or the kernel cannot. Step: Exchange.
Result<void, OsError> exchange_paths(const fs::path& a, const fs::path& b);

// The system's directory for temporary files ($TMPDIR, else /tmp).
fs::path temp_directory();
// Creates a new, private directory `<parent>/<prefix><unique suffix>`.
// Step: MakeDirectory.
Result<fs::path, OsError> create_temp_dir(const fs::path& parent, std::string_view prefix);

// The id of this process.
std::uint32_t process_id();
// The user this process acts as (its effective user id).
std::uint32_t user_id();
// Whether a process with the id `pid` exists now (one of another user
// included). False for ids no process can have.
bool process_running(std::uint32_t pid);
// The bound on process ids: every process has an id above 0 and below it.
// The system's setting (/proc/sys/kernel/pid_max), read once; where that
// cannot be read or makes no sense, the highest the kernel allows (4194304).
std::uint32_t process_id_limit();
// The setting's text as the system gives it (decimal digits, one line feed
// at most), or none when it is anything else or out of range.
std::optional<std::uint32_t> parse_process_id_limit(std::string_view text);

}  // namespace vantorel::platform
