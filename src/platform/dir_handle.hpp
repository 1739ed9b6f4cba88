// Directory descriptors: file-system changes addressed relative to an open
// directory, one name at a time, never following a symbolic link. Code that
// writes into a tree it does not trust walks it with these, so a link placed
// anywhere on the way cannot carry a write (or a read) somewhere else.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace vantorel::platform {

class DirHandle {
 public:
  // Opens an existing directory by its path (which callers give in canonical
  // form; a final link is refused).
  static Result<DirHandle, OsError> open(const fs::path& path);

  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  // The metadata of the entry `name` itself (a link reports Symlink);
  // nothing when there is no such entry.
  Result<std::optional<FileMetadata>, OsError> child_metadata(std::string_view name) const;
  // Opens the subdirectory `name`; a link (ELOOP) or a non-directory
  // (ENOTDIR) is refused.
  Result<DirHandle, OsError> open_child(std::string_view name) const;
  // Creates the subdirectory `name` (mode 0777 less the umask); EEXIST when
  // any entry of that name exists.
  Result<void, OsError> make_child(std::string_view name) const;
  // Reads the regular file `name` whole; a link (ELOOP), a directory (EISDIR)
  // or any other kind of file (EINVAL) is refused without blocking.
  Result<std::string, OsError> read_child(std::string_view name) const;
  // Replaces or creates the file `name` with `bytes`: a temporary sibling is
  // written, flushed and renamed over it, then the directory is flushed. A
  // replaced file keeps its permission bits; an entry that is not a regular
  // file is refused (EISDIR for a directory, ELOOP for a link, EINVAL else).
  // On failure the temporary sibling is removed and the entry is as before.
  Result<void, OsError> replace_child(std::string_view name, std::string_view bytes) const;
  // Removes the non-directory entry `name` (a link itself, never its target).
  Result<void, OsError> remove_child(std::string_view name) const;
  // Removes the empty subdirectory `name` (ENOTEMPTY otherwise).
  Result<void, OsError> remove_child_directory(std::string_view name) const;
  // Removes the temporary siblings that `replace_child(name, ...)` leaves
  // when its process ends before the rename: the regular files of this
  // directory named as that process names them (any process's when `writer`
  // is none). Only a caller that knows those processes have ended may ask.
  Result<void, OsError> remove_temporary_siblings(std::string_view name, std::optional<std::uint32_t> writer) const;
  // Makes the changes of entries in this directory (a removal, say) durable.
  Result<void, OsError> flush() const;

 private:
  explicit DirHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Test support: makes chosen file-system changes fail on purpose. Every
// change made through DirHandle (a file's content written, a rename, a
// directory made, an entry removed) is one numbered step, counted from 1 after
// `arm_step_faults`; the steps listed fail with the given error instead of
// taking place. Disarmed, nothing is counted and nothing fails.
enum class FsStep : std::uint8_t { Write, Rename, MakeDirectory, Remove };
void arm_step_faults(std::vector<std::uint64_t> failing_steps, int error_code = EIO);
// Counts the same steps, and kills the process (SIGKILL) just before the
// numbered step takes place, as a crash at that moment would end it.
void arm_step_kill(std::uint64_t step);
void disarm_step_faults();
// The number of steps counted since arming.
std::uint64_t counted_steps();

// An exclusive advisory lock on a file, held until the object is dropped.
class FileLock {
 public:
  // Opens (creating when missing, never through a final link) and locks
  // `path`, waiting while another process holds the lock.
  static Result<FileLock, OsError> acquire(const fs::path& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vantorel::platform
