#pragma once

// Descriptor-level pieces the platform's file-system surface is made of: the
// confinement rules (no link followed, interrupted calls retried) and the
// steps a test can make fail live here once. Internal to src/platform:
// nothing outside it includes this header.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/read_buffer.hpp"

namespace vantorel::platform::detail {

FileType type_of_mode(mode_t mode);
FileMetadata from_stat(const struct stat& st);
// The error for an entry that had to be a regular file and is not.
OsError refusal_for(FileType type);

// The error the installed faults give the step, if any (see
// platform/fault_injection.hpp); nothing when none are installed.
std::optional<OsError> fault_before(FsStep step, std::string_view path);
// Whether faults are installed: a step whose path costs something to name
// is named only then.
bool faults_installed();

// How the platform opens a directory to work below it, and a file to read
// it: never into a controlling terminal, never waiting on a FIFO or device,
// never inherited by a child. Callers add O_NOFOLLOW where a final link is
// refused.
inline constexpr int kOpenDirectory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
inline constexpr int kOpenForReading = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// openat(2), retried while interrupted: the descriptor, or -1 with errno set.
int open_at(int dir_fd, const char* name, int flags, mode_t mode = 0);
// The status of an open descriptor.
Result<struct stat, OsError> status_of(int fd);

// Writes every byte, retrying short and interrupted writes.
Result<void, OsError> write_all(int fd, std::string_view bytes);
// Replaces `buffer` with the rest of the file open at `fd`, read straight
// into it; `size` (the file's size) only sizes the first read, so a file
// that grows meanwhile is read to its end all the same. Empty on failure.
Result<void, OsError> read_rest_into(int fd, std::uint64_t size, std::string& buffer);
// The same into a buffer whose memory is not cleared first.
Result<void, OsError> read_rest_into(int fd, std::uint64_t size, ReadBuffer& buffer);
// The same, read a piece at a time into the thread's own small buffer,
// each piece passed to `on_read` and then copied into `buffer`.
Result<void, OsError> read_rest_through(int fd, std::uint64_t size, ReadBuffer& buffer,
                                        FunctionRef<void(std::string_view)> on_read);
// Flushes an open directory's entries; the EINVAL or EROFS of a file system
// that cannot flush a directory is no failure.
Result<void, OsError> flush_directory(int fd);

// Makes the file `name` in `dir_fd` (AT_FDCWD: a path) as write_new_file
// does; steps are named `shown`.
Result<void, OsError> write_new_at(int dir_fd, const char* name, std::string_view bytes, NewFile how,
                                   std::string_view shown);
// Writes `bytes` to the new file `temp` in `dir_fd` (a name
// temporary_sibling_name gives), keeping `keep_mode` when given, flushes it
// and renames it over `target`, holding the writer's lock on it throughout
// (platform/writer_liveness.hpp): the file is made without a name where the
// file system allows it, and bears the name `temp` only once locked,
// written and flushed. On failure `temp` is gone and `target` untouched.
// The directory is not flushed. Steps (LockFile, WriteFile, SyncFile, Link,
// Rename; Link only for a file made without a name) are named `shown`.
Result<void, OsError> replace_through_sibling(int dir_fd, const char* target, const char* temp,
                                             std::optional<std::uint32_t> keep_mode, std::string_view bytes,
                                             std::string_view shown);

// Lists the directory at `path`.
Result<DirListing, OsError> list_path(const char* path);
// Lists the directory open at `dir_fd` from its start, through a descriptor
// of its own (so `dir_fd` keeps its offset).
Result<DirListing, OsError> list_open_directory(int dir_fd);
// Removes everything below the directory open at `dir_fd`, one name at a
// time relative to its directory: no path resolved twice, no link followed.
// Best effort: what cannot be removed stays.
void remove_contents(int dir_fd);

}  // namespace vantorel::platform::detail
