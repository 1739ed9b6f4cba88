#include "platform/posix_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/descriptor.hpp"
#include "platform/writer_liveness.hpp"

namespace vantorel::platform::detail {

FileType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return FileType::File;
  if (S_ISDIR(mode)) return FileType::Directory;
  if (S_ISLNK(mode)) return FileType::Symlink;
  return FileType::Other;
}

FileMetadata from_stat(const struct stat& st) {
  FileMetadata m;
  m.type = type_of_mode(st.st_mode);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  m.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  m.owner = static_cast<std::uint32_t>(st.st_uid);
  m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return m;
}

OsError refusal_for(FileType type) {
  switch (type) {
    case FileType::Directory: return OsError{EISDIR};
    case FileType::Symlink: return OsError{ELOOP};
    default: return OsError{EINVAL};
  }
}

int open_at(int dir_fd, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Result<struct stat, OsError> status_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  return st;
}

Result<void, OsError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// One read of at most `size` bytes, retried when interrupted: the count
// read, 0 at the end of the file.
Result<std::size_t, OsError> read_some(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error());
  }
}

}  // namespace

Result<void, OsError> read_rest_into(int fd, std::uint64_t size, std::string& buffer) {
  std::size_t filled = 0;
  buffer.resize(static_cast<std::size_t>(size) + 1);
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    auto n = read_some(fd, buffer.data() + filled, buffer.size() - filled);
    if (!n) {
      buffer.clear();
      return fail(n.error());
    }
    if (*n == 0) break;
    filled += *n;
  }
  buffer.resize(filled);
  return {};
}

Result<void, OsError> read_rest_into(int fd, std::uint64_t size, ReadBuffer& buffer) {
  buffer.clear();
  // One byte beyond the size, so that a file read whole is known to end
  // without a second pass through the loop growing the buffer.
  buffer.reserve(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer (a file that grew) grows by half again.
    char* data = buffer.reserve(filled + 1);
    auto n = read_some(fd, data + filled, buffer.capacity() - filled);
    if (!n) {
      buffer.clear();
      return fail(n.error());
    }
    if (*n == 0) break;
    filled += *n;
    buffer.set_size(filled);
  }
  buffer.set_size(filled);
  return {};
}

Result<void, OsError> read_rest_through(int fd, std::uint64_t size, ReadBuffer& buffer,
                                        FunctionRef<void(std::string_view)> on_read) {
  // Small enough to stay in a core's own cache from the read to the copy.
  constexpr std::size_t kPiece = std::size_t{128} << 10;
  thread_local const std::unique_ptr<char[]> piece(new char[kPiece]);
  buffer.clear();
  buffer.reserve(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    auto n = read_some(fd, piece.get(), kPiece);
    if (!n) {
      buffer.clear();
      return fail(n.error());
    }
    if (*n == 0) break;
    const std::string_view bytes(piece.get(), *n);
    on_read(bytes);
    // A file that grew grows the buffer by half again.
    std::memcpy(buffer.reserve(filled + bytes.size()) + filled, bytes.data(), bytes.size());
    filled += bytes.size();
    buffer.set_size(filled);
  }
  return {};
}

Result<void, OsError> flush_directory(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return fail(last_os_error());
  return {};
}

Result<void, OsError> write_new_at(int dir_fd, const char* name, std::string_view bytes, NewFile how,
                                   std::string_view shown) {
  if (auto fault = fault_before(FsStep::WriteFile, shown)) return fail(*fault);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (how.exclusive ? O_EXCL : O_TRUNC);
  UniqueFd fd(open_at(dir_fd, name, flags, static_cast<mode_t>(how.mode)));
  if (!fd.valid()) return fail(last_os_error());
  VANTOREL_TRY(write_all(fd.get(), bytes));
  if (how.flush) {
    if (auto fault = fault_before(FsStep::SyncFile, shown)) return fail(*fault);
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
  }
  if (fd.close() != 0) return fail(last_os_error());
  return {};
}

namespace {

// Gives the new file open at `fd` its mode (when `keep_mode`), its bytes, and
// flushes them. Steps (WriteFile, SyncFile) are named `shown`.
Result<void, OsError> fill_and_flush(int fd, std::optional<std::uint32_t> keep_mode, std::string_view bytes,
                                     std::string_view shown) {
  if (keep_mode && ::fchmod(fd, static_cast<mode_t>(*keep_mode)) != 0) return fail(last_os_error());
  if (auto fault = fault_before(FsStep::WriteFile, shown)) return fail(*fault);
  VANTOREL_TRY(write_all(fd, bytes));
  if (auto fault = fault_before(FsStep::SyncFile, shown)) return fail(*fault);
  if (::fsync(fd) != 0) return fail(last_os_error());
  return {};
}

// The same through a sibling made under its name first and locked right
// after: for a file system that cannot make a file without a name.
Result<void, OsError> replace_through_named_sibling(int dir_fd, const char* target, const char* temp,
                                                   std::optional<std::uint32_t> keep_mode, std::string_view bytes,
                                                   std::string_view shown) {
  UniqueFd fd(open_at(dir_fd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(last_os_error());
  // Held through a descriptor of its own until the rename, past the close
  // that reports how the writing went.
  const WriterLock writing = WriterLock::hold_open(fd.get());
  auto abandon = [&](OsError error) -> Result<void, OsError> {
    fd.reset();
    ::unlinkat(dir_fd, temp, 0);
    return fail(error);
  };
  if (auto filled = fill_and_flush(fd.get(), keep_mode, bytes, shown); !filled) return abandon(filled.error());
  if (fd.close() != 0) return abandon(last_os_error());
  if (auto fault = fault_before(FsStep::Rename, shown)) return abandon(*fault);
  if (::renameat(dir_fd, temp, dir_fd, target) != 0) return abandon(last_os_error());
  return {};
}

// Gives the unnamed file open at `fd` the name `name` in `dir_fd`: through
// its entry in /proc, as any process may, else by the descriptor itself,
// which the kernel may allow only to a privileged process. -1 with errno.
int link_unnamed(int fd, int dir_fd, const char* name) {
  char proc[40];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return -1;
  return ::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
}

}  // namespace

Result<void, OsError> replace_through_sibling(int dir_fd, const char* target, const char* temp,
                                             std::optional<std::uint32_t> keep_mode, std::string_view bytes,
                                             std::string_view shown) {
  // The sibling is made without a name, locked, written and flushed, and
  // only then named: a judge that sees its name finds it locked, whatever
  // process-id namespace it judges from, and a writer killed before that
  // leaves nothing behind.
  const std::string_view temp_path(temp);
  const std::size_t slash = temp_path.rfind('/');
  const std::string directory =
      slash == std::string_view::npos ? std::string(".") : std::string(temp_path.substr(0, slash == 0 ? 1 : slash));
  UniqueFd fd(open_at(dir_fd, directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
      return replace_through_named_sibling(dir_fd, target, temp, keep_mode, bytes, shown);
    return fail(last_os_error());
  }
  const WriterLock writing = WriterLock::hold_open(fd.get());
  bool named = false;
  auto abandon = [&](OsError error) -> Result<void, OsError> {
    fd.reset();
    if (named) ::unlinkat(dir_fd, temp, 0);
    return fail(error);
  };
  if (auto filled = fill_and_flush(fd.get(), keep_mode, bytes, shown); !filled) return abandon(filled.error());
  if (auto fault = fault_before(FsStep::Link, shown)) return abandon(*fault);
  if (link_unnamed(fd.get(), dir_fd, temp) != 0) {
    if (errno == EEXIST) return abandon(last_os_error());
    // No way to name it here (no /proc, and no privilege for the
    // descriptor's own link): written once more, under its name.
    fd.reset();
    return replace_through_named_sibling(dir_fd, target, temp, keep_mode, bytes, shown);
  }
  named = true;
  if (fd.close() != 0) return abandon(last_os_error());
  if (auto fault = fault_before(FsStep::Rename, shown)) return abandon(*fault);
  if (::renameat(dir_fd, temp, dir_fd, target) != 0) return abandon(last_os_error());
  return {};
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

Result<DirListing, OsError> list_path(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return fail(last_os_error());
  return list_stream(dir);
}

Result<DirListing, OsError> list_open_directory(int dir_fd) {
  UniqueFd own(open_at(dir_fd, ".", kOpenDirectory));
  if (!own.valid()) return fail(last_os_error());
  DIR* dir = ::fdopendir(own.get());
  if (dir == nullptr) return fail(last_os_error());
  (void)own.release();  // the stream owns it now
  return list_stream(dir);
}

void remove_contents(int dir_fd) {
  auto listing = list_open_directory(dir_fd);
  if (!listing) return;
  for (const DirEntry& entry : listing->entries) {
    const char* name = entry.name.c_str();
    if (entry.type == FileType::Directory) {
      const UniqueFd child(open_at(dir_fd, name, kOpenDirectory | O_NOFOLLOW));
      if (child.valid()) remove_contents(child.get());
      ::unlinkat(dir_fd, name, AT_REMOVEDIR);
    } else {
      ::unlinkat(dir_fd, name, 0);
    }
  }
}

}  // namespace vantorel::platform::detail
