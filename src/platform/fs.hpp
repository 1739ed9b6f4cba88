// File-system access: metadata, canonical paths, directory listings, reads and
// safe whole-file replacement. Every failure is an OsError value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/os_error.hpp"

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

// An open directory, the anchor of confined opens (InputFile::open_beneath).
// It refers to the directory itself, whatever happens to its path later.
class DirectoryHandle {
 public:
  static Result<DirectoryHandle, OsError> open(const fs::path& path);
  // Opens the directory `relative` below `dir` in one call, with the
  // confinement of InputFile::open_beneath.
  static Result<DirectoryHandle, OsError> open_beneath(const DirectoryHandle& dir, const char* relative);

  DirectoryHandle(DirectoryHandle&& other) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle();

  int fd() const { return fd_; }

 private:
  explicit DirectoryHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// A directory open for listing, whose subdirectories open relative to it: a
// walk then resolves one name per directory, not the whole path from the
// top each time (which costs the depth of the tree per directory).
class OpenDirectory {
 public:
  static Result<OpenDirectory, OsError> open(const fs::path& path);
  // Opens the subdirectory `name` (one name) of this directory; a link is
  // refused (ELOOP or ENOTDIR), never followed.
  Result<OpenDirectory, OsError> open_child(const std::string& name) const;
  // Lists the directory, as read_dir does.
  Result<DirListing, OsError> list() const;
  // Whether `relative` below this directory has metadata, links followed.
  bool exists(const std::string& relative) const;
  // The descriptor, for names resolved relative to the directory (*at calls).
  int fd() const { return fd_; }

  OpenDirectory(OpenDirectory&& other) noexcept;
  OpenDirectory& operator=(OpenDirectory&& other) noexcept;
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory();

 private:
  explicit OpenDirectory(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// An open file for reading. Opening never blocks (a FIFO or device opens
// without waiting) and is close-on-exec; callers check `metadata().type`
// before reading anything but regular files.
class InputFile {
 public:
  // Opens `path`. With `follow_links` false a final symbolic link is refused.
  static Result<InputFile, OsError> open(const fs::path& path, bool follow_links = true);
  // Opens `relative` below `dir` in one call. Links are followed as long as
  // the resolution stays below `dir`; the kernel refuses with EXDEV a ".."
  // above it, an absolute link and a link leading out, and refuses the magic
  // links of /proc. ENOSYS where the kernel lacks the call.
  static Result<InputFile, OsError> open_beneath(const DirectoryHandle& dir, const char* relative);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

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
  InputFile(int fd, FileMetadata metadata) : fd_(fd), metadata_(metadata) {}
  int fd_ = -1;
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

// Replaces (or creates) `path` with `bytes` without ever truncating it in place:
// writes a temporary sibling, flushes it to disk, renames it over the path and
// flushes the directory. An existing file keeps its permission bits; on failure
// the temporary file is removed and the old content is untouched.
Result<void, OsError> write_file_atomic(const fs::path& path, std::string_view bytes);

// Creates the directory and every missing parent (existing ones are fine).
Result<void, OsError> create_dir_all(const fs::path& path);
// Removes one file or symbolic link (never what a link points to).
Result<void, OsError> remove_file(const fs::path& path);
// Removes a directory tree; links inside it are removed, never followed. A
// missing path is not an error.
Result<void, OsError> remove_dir_all(const fs::path& path);
// Renames `from` to `to`, replacing a file (or empty directory) at `to`.
Result<void, OsError> rename_path(const fs::path& from, const fs::path& to);

// The system's directory for temporary files ($TMPDIR, else /tmp).
fs::path temp_directory();
// Creates a new, private directory `<parent>/<prefix><unique suffix>`.
Result<fs::path, OsError> create_temp_dir(const fs::path& parent, std::string_view prefix);

// The id of this process.
std::uint32_t process_id();
// Whether a process with the id `pid` exists now (one of another user
// included). False for ids no process can have.
bool process_running(std::uint32_t pid);

}  // namespace vantorel::platform
