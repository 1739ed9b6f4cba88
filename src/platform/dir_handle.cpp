/*
 * Reads and changes the entries of one open directory through its descriptor, so the same
 * directory is acted on even if its path is renamed meanwhile. Names must be one plain component
 * and a link in that place is not followed, which keeps an operation on a direct child. Creations,
 * writes, renames and removals, apart from cleanup, first pass a process-wide step counter that
 * can make a chosen step fail or kill the process. A separate type holds a file lock for as long
 * as its descriptor stays open.
 */
#include "platform/dir_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/posix_files.hpp"

namespace vantorel::platform {

namespace {

// Steps are numbered from 1 after arming, which leaves 0 free to mean no kill. The mutex guards
// the other fields.
struct StepFaults {
  std::mutex mutex;
  bool armed = false;
  std::uint64_t counted = 0;
  std::vector<std::uint64_t> failing;
  int error_code = EIO;
  std::uint64_t kill_at = 0;  // none when 0
};

StepFaults& step_faults() {
  static StepFaults faults;
  return faults;
}

// Counts one change when faults are armed; the error it must fail with, if any.
std::optional<OsError> injected_fault(FsStep /*step*/) {
  StepFaults& f = step_faults();
  std::lock_guard<std::mutex> guard(f.mutex);
  if (!f.armed) return std::nullopt;
  // With failing steps {2}, replace_child counts its write as 1 and its rename as 2, so the rename
  // fails after the bytes were written and flushed.
  const std::uint64_t n = ++f.counted;
  // SIGKILL cannot be caught, so no destructor or cleanup runs and a temporary file stays behind,
  // as after a real kill.
  if (n == f.kill_at) ::kill(::getpid(), SIGKILL);
  if (std::find(f.failing.begin(), f.failing.end(), n) != f.failing.end()) return OsError{f.error_code};
  return std::nullopt;
}

// An entry name must be one plain component.
bool plain_name(std::string_view name) {
  // A slash or ".." would lead out of the directory, and a NUL would cut the name short in
  // c_str(), so that another name than the checked one is used.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

using detail::from_stat;
using detail::temporary_sibling_name;
using detail::type_of_mode;
using detail::write_all;

OsError refusal_for(FileType type) {
  switch (type) {
    case FileType::Directory: return OsError{EISDIR};
    case FileType::Symlink: return OsError{ELOOP};
    default: return OsError{EINVAL};
  }
}

}  // namespace

// Restarts the numbering and cancels a pending kill. An empty list fails nothing but still counts,
// so counted_steps() can tell how many steps an operation takes.
void arm_step_faults(std::vector<std::uint64_t> failing_steps, int error_code) {
  StepFaults& f = step_faults();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.armed = true;
  f.counted = 0;
  f.failing = std::move(failing_steps);
  f.error_code = error_code;
  f.kill_at = 0;
}

void arm_step_kill(std::uint64_t step) {
  StepFaults& f = step_faults();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.armed = true;
  f.counted = 0;
  f.failing.clear();
  f.kill_at = step;
}

// Leaves the count readable until the next arming.
void disarm_step_faults() {
  StepFaults& f = step_faults();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.armed = false;
  f.failing.clear();
  f.kill_at = 0;
}

std::uint64_t counted_steps() {
  StepFaults& f = step_faults();
  std::lock_guard<std::mutex> guard(f.mutex);
  return f.counted;
}

Result<DirHandle, OsError> DirHandle::open(const fs::path& path) {
  // O_NOFOLLOW refuses a link only as the last component; links earlier in the path are followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return DirHandle(fd);
}

DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  detail::take_descriptor(fd_, other.fd_);
  return *this;
}

DirHandle::~DirHandle() { detail::close_descriptor(fd_); }

Result<std::optional<FileMetadata>, OsError> DirHandle::child_metadata(std::string_view name) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  const std::string n(name);
  struct stat st;
  if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Absence is a successful empty result, so a caller can tell it from a failed lookup.
    if (errno == ENOENT) return std::optional<FileMetadata>();
    return fail(last_os_error());
  }
  return std::optional<FileMetadata>(from_stat(st));
}

Result<DirHandle, OsError> DirHandle::open_child(std::string_view name) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  const std::string n(name);
  const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Taken before the fstatat below, which may overwrite errno.
    OsError error = last_os_error();
    // The system reports a link here as "not a directory"; say what it is.
    struct stat st;
    if (error.code == ENOTDIR && ::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      error = OsError{ELOOP};
    return fail(error);
  }
  return DirHandle(fd);
}

Result<void, OsError> DirHandle::make_child(std::string_view name) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  if (auto fault = injected_fault(FsStep::MakeDirectory)) return fail(*fault);
  const std::string n(name);
  // The umask narrows 0777, and an existing entry is an error (EEXIST).
  if (::mkdirat(fd_, n.c_str(), 0777) != 0) return fail(last_os_error());
  return {};
}

Result<std::string, OsError> DirHandle::read_child(std::string_view name) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  const std::string n(name);
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, before the type check below
  // can refuse it.
  const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  auto status = detail::stat_or_close(fd);
  if (!status) return fail(status.error());
  const struct stat& st = *status;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(refusal_for(type_of_mode(st.st_mode)));
  }
  std::string bytes;
  // The size is only a hint for the allocation: the loop reads to the end, so a file that grows or
  // shrinks meanwhile is still handled.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      OsError e = last_os_error();
      ::close(fd);
      return fail(e);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Fills and flushes a temporary sibling, then renames it over the name, so a reader opening the
// name finds the old or the new content whole. An error from the final directory flush comes after
// the rename, so failure does not prove that the old content is still there.
Result<void, OsError> DirHandle::replace_child(std::string_view name, std::string_view bytes) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  const std::string n(name);
  std::optional<std::uint32_t> keep_mode;
  {
    struct stat st;
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) return fail(refusal_for(type_of_mode(st.st_mode)));
      // Without this, replacing a 0600 file under umask 022 would leave it 0644. Owner and group
      // are not carried over.
      keep_mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    } else if (errno != ENOENT) {
      return fail(last_os_error());
    }
  }
  const std::string temp = temporary_sibling_name(name);
  // O_EXCL fails on a name already taken instead of writing into that file.
  const int fd = ::openat(fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(last_os_error());
  // Usable only while fd is open; the paths after the close below unlink the temporary file
  // themselves.
  auto abandon = [&](OsError error) -> Result<void, OsError> {
    detail::close_keeping_errno(fd);
    ::unlinkat(fd_, temp.c_str(), 0);
    return fail(error);
  };
  if (keep_mode && ::fchmod(fd, *keep_mode) != 0) return abandon(last_os_error());
  if (auto fault = injected_fault(FsStep::Write)) return abandon(*fault);
  if (auto written = write_all(fd, bytes); !written) return abandon(written.error());
  // Flushed before the rename, or a system crash could leave the name pointing at a file whose
  // data never reached the disk.
  if (::fsync(fd) != 0) return abandon(last_os_error());
  if (::close(fd) != 0) {
    OsError error = last_os_error();
    ::unlinkat(fd_, temp.c_str(), 0);
    return fail(error);
  }
  if (auto fault = injected_fault(FsStep::Rename)) {
    ::unlinkat(fd_, temp.c_str(), 0);
    return fail(*fault);
  }
  if (::renameat(fd_, temp.c_str(), fd_, n.c_str()) != 0) {
    OsError error = last_os_error();
    ::unlinkat(fd_, temp.c_str(), 0);
    return fail(error);
  }
  // Makes the rename itself durable; file systems that cannot flush a
  // directory say so with EINVAL or EROFS, which is no failure of the write.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return fail(last_os_error());
  return {};
}

Result<void, OsError> DirHandle::remove_child(std::string_view name) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  if (auto fault = injected_fault(FsStep::Remove)) return fail(*fault);
  const std::string n(name);
  // Removes a link itself, not its target; a missing entry is an error here.
  if (::unlinkat(fd_, n.c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> DirHandle::remove_child_directory(std::string_view name) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  if (auto fault = injected_fault(FsStep::Remove)) return fail(*fault);
  const std::string n(name);
  // AT_REMOVEDIR removes only an empty directory.
  if (::unlinkat(fd_, n.c_str(), AT_REMOVEDIR) != 0) return fail(last_os_error());
  return {};
}

// Collects the matching names first and removes them after the listing ends, so the directory does
// not change under the open stream.
Result<void, OsError> DirHandle::remove_temporary_siblings(std::string_view name,
                                                         std::optional<std::uint32_t> writer) const {
  if (!plain_name(name)) return fail(OsError{EINVAL});
  // A directory stream of its own, so this handle's offset stays untouched.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  // On success the stream owns fd and closedir closes it; only the failure path closes it
  // directly.
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    OsError error = last_os_error();
    ::close(fd);
    return fail(error);
  }
  std::vector<std::string> stale;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared before each call.
  errno = 0;
  while (const struct dirent* entry = ::readdir(stream)) {
    if (detail::is_temporary_sibling_name(entry->d_name, name, writer)) stale.emplace_back(entry->d_name);
    errno = 0;
  }
  const int listing_error = errno;
  ::closedir(stream);
  if (listing_error != 0) return fail(OsError{listing_error});
  for (const std::string& temp : stale) {
    struct stat st;
    if (::fstatat(fd_, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Another process may have removed the entry since the listing, which is the wanted outcome;
      // the unlink below tolerates the same.
      if (errno == ENOENT) continue;
      return fail(last_os_error());
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (auto fault = injected_fault(FsStep::Remove)) return fail(*fault);
    if (::unlinkat(fd_, temp.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
  }
  return {};
}

Result<void, OsError> DirHandle::flush() const {
  // File systems that cannot flush a directory say so with EINVAL or EROFS.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) return fail(last_os_error());
  return {};
}

// Waits without a time limit until the lock is free. The lock belongs to this open of the file, so
// a second acquire in the same process waits too. The file is created when absent and is left in
// place on release.
Result<FileLock, OsError> FileLock::acquire(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return fail(last_os_error());
  auto status = detail::stat_or_close(fd);
  if (!status) return fail(status.error());
  const struct stat& st = *status;
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(OsError{EINVAL});
  }
  // A signal can interrupt the wait, which then starts again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    OsError e = last_os_error();
    ::close(fd);
    return fail(e);
  }
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  detail::take_descriptor(fd_, other.fd_);
  return *this;
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() { detail::close_descriptor(fd_); }

}  // namespace vantorel::platform
