#include "platform/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/posix_files.hpp"

namespace vantorel::platform {

namespace {

using detail::close_keeping_errno;
using detail::from_stat;
using detail::type_of_mode;
using detail::write_all;

OsError from_error_code(const std::error_code& ec) { return OsError{ec.value()}; }

}  // namespace

Result<FileMetadata, OsError> metadata(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error());
  return from_stat(st);
}

Result<FileMetadata, OsError> symlink_metadata(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error());
  return from_stat(st);
}

namespace {

// The canonical path of an existing file found by opening it once (O_PATH:
// no read access needed, a FIFO or device is not opened for I/O) and asking
// the kernel for the path of the open file. realpath resolves one component
// at a time, each with a readlink that walks the prefix again, so a path of
// n components costs n system calls and about n*n/2 lookups; loading a
// repository resolves tens of thousands of paths. Nothing when the answer
// cannot be trusted to equal realpath's (no /proc, a name the kernel marks
// as deleted, a path too long): the caller asks realpath then.
std::optional<fs::path> canonical_by_descriptor(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link, buffer, sizeof buffer);
  close_keeping_errno(fd);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  const std::string_view resolved(buffer, static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  if (resolved.size() >= kDeleted.size() && resolved.substr(resolved.size() - kDeleted.size()) == kDeleted)
    return std::nullopt;
  return fs::path(std::string(resolved));
}

}  // namespace

Result<fs::path, OsError> canonicalize(const fs::path& path) {
  if (std::optional<fs::path> fast = canonical_by_descriptor(path)) return std::move(*fast);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(last_os_error());
  fs::path result(resolved);
  std::free(resolved);
  return result;
}

Result<fs::path, OsError> current_dir() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return fail(last_os_error());
  fs::path result(cwd);
  std::free(cwd);
  return result;
}

namespace {

// Lists an open directory stream and closes it.
DirListing list_stream(DIR* dir) {
  DirListing listing;
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) listing.error = last_os_error();
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry e;
    e.name = name;
    switch (entry->d_type) {
      case DT_REG:
        e.type = FileType::File;
        break;
      case DT_DIR:
        e.type = FileType::Directory;
        break;
      case DT_LNK:
        e.type = FileType::Symlink;
        break;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          e.type = type_of_mode(st.st_mode);
        } else {
          e.type = FileType::Unknown;
          e.type_error = last_os_error();
        }
        break;
      }
      default:
        e.type = FileType::Other;
        break;
    }
    listing.entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

Result<DirListing, OsError> read_dir(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(last_os_error());
  return list_stream(dir);
}

Result<OpenDirectory, OsError> OpenDirectory::open(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  return OpenDirectory(fd);
}

Result<OpenDirectory, OsError> OpenDirectory::open_child(const std::string& name) const {
  int fd;
  do {
    fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  return OpenDirectory(fd);
}

Result<DirListing, OsError> OpenDirectory::list() const {
  // The stream takes a descriptor of its own: this one stays open for the
  // children, and each listing starts at the beginning.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    OsError error = last_os_error();
    ::close(fd);
    return fail(error);
  }
  return list_stream(dir);
}

bool OpenDirectory::exists(const std::string& relative) const {
  struct stat st;
  return ::fstatat(fd_, relative.c_str(), &st, 0) == 0;
}

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept {
  detail::take_descriptor(fd_, other.fd_);
  return *this;
}

OpenDirectory::~OpenDirectory() { detail::close_descriptor(fd_); }

Result<DirectoryHandle, OsError> DirectoryHandle::open(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  return DirectoryHandle(fd);
}

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  detail::take_descriptor(fd_, other.fd_);
  return *this;
}

DirectoryHandle::~DirectoryHandle() { detail::close_descriptor(fd_); }

namespace {

long openat2_beneath(int dir_fd, const char* relative, std::uint64_t flags) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<DirectoryHandle, OsError> DirectoryHandle::open_beneath(const DirectoryHandle& dir, const char* relative) {
  const long fd = openat2_beneath(dir.fd(), relative, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return DirectoryHandle(static_cast<int>(fd));
}

Result<InputFile, OsError> InputFile::open_beneath(const DirectoryHandle& dir, const char* relative) {
  const long fd = openat2_beneath(dir.fd(), relative, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error());
  auto st = detail::stat_or_close(static_cast<int>(fd));
  if (!st) return fail(st.error());
  return InputFile(static_cast<int>(fd), from_stat(*st));
}

Result<InputFile, OsError> InputFile::open(const fs::path& path, bool follow_links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (!follow_links) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  auto st = detail::stat_or_close(fd);
  if (!st) return fail(st.error());
  return InputFile(fd, from_stat(*st));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      metadata_(other.metadata_),
      at_start_(other.at_start_),
      read_whole_(other.read_whole_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    detail::take_descriptor(fd_, other.fd_);
    metadata_ = other.metadata_;
    at_start_ = other.at_start_;
    read_whole_ = other.read_whole_;
  }
  return *this;
}

InputFile::~InputFile() { detail::close_descriptor(fd_); }

Result<std::size_t, OsError> InputFile::read(char* buffer, std::size_t size) {
  if (read_whole_) return std::size_t{0};
  const bool first = at_start_;
  at_start_ = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) {
      // A regular file that gives a first read asking for more than its size
      // at the open exactly that size has been read whole: the read that
      // would only find the end is not made. Most files a request reads are
      // small, and that read was a fifth of the system calls spent on each.
      if (first && metadata_.type == FileType::File && size > metadata_.size &&
          static_cast<std::uint64_t>(n) == metadata_.size)
        read_whole_ = true;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) return fail(last_os_error());
  }
}

Result<std::string, OsError> InputFile::read_to_end(std::uint64_t max_bytes) {
  std::string out;
  // A regular file that already holds more than the limit beyond the current
  // position fails before anything is read. The loop below stays bounded for
  // files that grow while they are read and for files whose size says nothing
  // (devices, /proc).
  // A file just opened is at its start, with the size it had when opened
  // (a file that grows since is caught by the loop).
  struct stat st;
  const bool regular = at_start_ ? metadata_.type == FileType::File : ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    const off_t position = at_start_ ? 0 : ::lseek(fd_, 0, SEEK_CUR);
    const std::uint64_t size = at_start_ ? metadata_.size : static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t done = position > 0 ? static_cast<std::uint64_t>(position) : 0;
    const std::uint64_t remaining = size > done ? size - done : 0;
    if (remaining > max_bytes) return fail(OsError{EFBIG});
    // The size is only a hint for the allocation: a file can shrink or grow.
    constexpr std::uint64_t kMaxReserve = 256u << 20;
    out.reserve(static_cast<std::size_t>(remaining < kMaxReserve ? remaining : kMaxReserve));
  }
  char buffer[65536];
  for (;;) {
    auto n = read(buffer, sizeof buffer);
    if (!n) return fail(n.error());
    if (*n == 0) return out;
    if (out.size() + *n > max_bytes) return fail(OsError{EFBIG});
    out.append(buffer, *n);
  }
}

Result<fs::path, OsError> InputFile::real_path() const {
  // The kernel knows which file the descriptor refers to.
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return fail(last_os_error());
  if (static_cast<std::size_t>(n) >= target.size()) return fail(OsError{ENAMETOOLONG});
  target.resize(static_cast<std::size_t>(n));
  return fs::path(std::move(target));
}

Result<std::string, OsError> read_file(const fs::path& path, std::uint64_t max_bytes) {
  auto file = InputFile::open(path);
  if (!file) return fail(file.error());
  if (file->metadata().type == FileType::Directory) return fail(OsError{EISDIR});
  return file->read_to_end(max_bytes);
}

Result<void, OsError> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path temp = parent / detail::temporary_sibling_name(path.filename().string());

  // An existing regular file keeps its permission bits; a new one gets the
  // usual mode less the umask.
  std::optional<std::uint32_t> keep_mode;
  if (auto existing = symlink_metadata(path); existing && existing->type == FileType::File) keep_mode = existing->mode;

  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(last_os_error());
  auto abandon = [&](OsError error) -> Result<void, OsError> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(error);
  };
  if (keep_mode && ::fchmod(fd, *keep_mode) != 0) return abandon(last_os_error());
  if (auto written = write_all(fd, bytes); !written) return abandon(written.error());
  if (::fsync(fd) != 0) return abandon(last_os_error());
  if (::close(fd) != 0) {
    OsError error = last_os_error();
    ::unlink(temp.c_str());
    return fail(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    OsError error = last_os_error();
    ::unlink(temp.c_str());
    return fail(error);
  }
  // Make the rename itself durable.
  const int dir_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    const int rc = ::fsync(dir_fd);
    const int saved = errno;
    close_keeping_errno(dir_fd);
    if (rc != 0 && saved != EINVAL && saved != EROFS) return fail(OsError{saved});
  }
  return {};
}

Result<void, OsError> create_dir_all(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(from_error_code(ec));
  return {};
}

Result<void, OsError> remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> remove_dir_all(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(from_error_code(ec));
  return {};
}

Result<void, OsError> rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

fs::path temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') return fs::path(tmpdir);
  return fs::path("/tmp");
}

Result<fs::path, OsError> create_temp_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error());
  return fs::path(pattern);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_running(std::uint32_t pid) {
  // 0 and ids past the signed range would address process groups or every
  // process: never asked.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace vantorel::platform
