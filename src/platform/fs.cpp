#include "platform/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/directory.hpp"
#include "platform/posix_files.hpp"
#include "platform/writer_liveness.hpp"

namespace vantorel::platform {

namespace {

using detail::fault_before;
using detail::from_stat;
using detail::open_at;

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
  const UniqueFd fd(open_at(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link, buffer, sizeof buffer);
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

Result<DirListing, OsError> read_dir(const fs::path& path) { return detail::list_path(path.c_str()); }

Result<InputFile, OsError> InputFile::from_opened(int fd) {
  UniqueFd owned(fd);
  auto st = detail::status_of(owned.get());
  if (!st) return fail(st.error());
  return InputFile(std::move(owned), from_stat(*st));
}

Result<InputFile, OsError> InputFile::open(const fs::path& path, bool follow_links) {
  if (auto fault = fault_before(FsStep::ReadFile, path.native())) return fail(*fault);
  int flags = detail::kOpenForReading;
  if (!follow_links) flags |= O_NOFOLLOW;
  const int fd = open_at(AT_FDCWD, path.c_str(), flags);
  if (fd < 0) return fail(last_os_error());
  return from_opened(fd);
}

Result<std::size_t, OsError> InputFile::read(char* buffer, std::size_t size) {
  if (read_whole_) return std::size_t{0};
  const bool first = at_start_;
  at_start_ = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, size);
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
  const bool regular =
      at_start_ ? metadata_.type == FileType::File : ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    const off_t position = at_start_ ? 0 : ::lseek(fd_.get(), 0, SEEK_CUR);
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
  const std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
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

namespace {

// Opens `root/<components...>` as read_file_below does and reads it into
// `buffer` (a string or a ReadBuffer) with `read_rest(fd, size, buffer)`.
template <class Buffer, class ReadRest>
Result<void, OsError> read_below_into(const fs::path& root, std::initializer_list<std::string_view> components,
                                      Buffer& buffer, ReadRest read_rest) {
  buffer.clear();
  if (detail::faults_installed()) {
    fs::path shown = root;
    for (std::string_view component : components) shown /= component;
    if (auto fault = fault_before(FsStep::ReadFile, shown.native())) return fail(*fault);
  }
  UniqueFd current(open_at(AT_FDCWD, root.c_str(), detail::kOpenDirectory));
  if (!current.valid()) return fail(last_os_error());
  std::size_t index = 0;
  std::string name;
  for (std::string_view component : components) {
    name.assign(component);
    const bool last = ++index == components.size();
    const int flags = O_NOFOLLOW | (last ? detail::kOpenForReading : detail::kOpenDirectory);
    UniqueFd next(open_at(current.get(), name.c_str(), flags));
    if (!next.valid()) return fail(last_os_error());
    current = std::move(next);
  }
  auto st = detail::status_of(current.get());
  if (!st) return fail(st.error());
  if (S_ISDIR(st->st_mode)) return fail(OsError{EISDIR});
  if (!S_ISREG(st->st_mode)) return fail(OsError{EINVAL});
  return read_rest(current.get(), static_cast<std::uint64_t>(st->st_size), buffer);
}

// The plain reader, one overload chosen.
template <class Buffer>
Result<void, OsError> read_whole(int fd, std::uint64_t size, Buffer& buffer) {
  return detail::read_rest_into(fd, size, buffer);
}

}  // namespace

Result<void, OsError> read_file_below(const fs::path& root, std::initializer_list<std::string_view> components,
                                      std::string& buffer) {
  return read_below_into(root, components, buffer, read_whole<std::string>);
}

Result<void, OsError> read_file_below(const fs::path& root, std::initializer_list<std::string_view> components,
                                      ReadBuffer& buffer) {
  return read_below_into(root, components, buffer, read_whole<ReadBuffer>);
}

Result<void, OsError> read_file_below(const fs::path& root, std::initializer_list<std::string_view> components,
                                      ReadBuffer& buffer, FunctionRef<void(std::string_view)> on_read) {
  return read_below_into(root, components, buffer, [&](int fd, std::uint64_t size, ReadBuffer& into) {
    return detail::read_rest_through(fd, size, into, on_read);
  });
}

Result<std::string, OsError> read_file_below(const fs::path& root,
                                             std::initializer_list<std::string_view> components) {
  std::string bytes;
  VANTOREL_TRY(read_file_below(root, components, bytes));
  return bytes;
}

Result<void, OsError> write_new_file(const fs::path& path, std::string_view bytes, NewFile how) {
  return detail::write_new_at(AT_FDCWD, path.c_str(), bytes, how, path.native());
}

Result<void, OsError> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path temp = parent / temporary_sibling_name(path.filename().string());

  // An existing regular file keeps its permission bits; a new one gets the
  // usual mode less the umask.
  std::optional<std::uint32_t> keep_mode;
  if (auto existing = symlink_metadata(path); existing && existing->type == FileType::File) keep_mode = existing->mode;
  VANTOREL_TRY(detail::replace_through_sibling(AT_FDCWD, path.c_str(), temp.c_str(), keep_mode, bytes, path.native()));
  // Make the rename itself durable.
  if (auto fault = fault_before(FsStep::SyncDirectory, parent.native())) return fail(*fault);
  const UniqueFd dir(open_at(AT_FDCWD, parent.c_str(), detail::kOpenDirectory));
  if (dir.valid()) return detail::flush_directory(dir.get());
  return {};
}

Result<void, OsError> make_directory(const fs::path& path, std::uint32_t mode) {
  if (auto fault = fault_before(FsStep::MakeDirectory, path.native())) return fail(*fault);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> create_dir_all(const fs::path& path) {
  if (auto fault = fault_before(FsStep::MakeDirectory, path.native())) return fail(*fault);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(from_error_code(ec));
  return {};
}

Result<void, OsError> sync_directory(const fs::path& path) {
  if (auto fault = fault_before(FsStep::SyncDirectory, path.native())) return fail(*fault);
  const UniqueFd dir(open_at(AT_FDCWD, path.c_str(), detail::kOpenDirectory | O_NOFOLLOW));
  if (!dir.valid()) return fail(last_os_error());
  return detail::flush_directory(dir.get());
}

Result<void, OsError> remove_file(const fs::path& path) {
  if (auto fault = fault_before(FsStep::Remove, path.native())) return fail(*fault);
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> remove_dir_all(const fs::path& path) {
  if (auto fault = fault_before(FsStep::RemoveTree, path.native())) return fail(*fault);
  // What lies below goes one name at a time relative to its open directory
  // (a large tree costs one name per entry, not its whole path); whatever is
  // left, the directory itself included, goes by path, which also reports
  // the first thing that cannot be removed.
  if (const UniqueFd dir(open_at(AT_FDCWD, path.c_str(), detail::kOpenDirectory | O_NOFOLLOW));
      dir.valid())
    detail::remove_contents(dir.get());
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(from_error_code(ec));
  return {};
}

Result<void, OsError> rename_path(const fs::path& from, const fs::path& to) {
  if (auto fault = fault_before(FsStep::Rename, from.native())) return fail(*fault);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> exchange_paths(const fs::path& a, const fs::path& b) {
  if (auto fault = fault_before(FsStep::Exchange, a.native())) return fail(*fault);
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail(last_os_error());
  return {};
}

fs::path temp_directory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') return fs::path(tmpdir);
  return fs::path("/tmp");
}

Result<fs::path, OsError> create_temp_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / std::string(prefix)).string() + "XXXXXX";
  if (auto fault = fault_before(FsStep::MakeDirectory, pattern)) return fail(*fault);
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error());
  return fs::path(pattern);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::uint32_t user_id() { return static_cast<std::uint32_t>(::geteuid()); }

namespace {

// The kernel's own ceiling on pid_max.
constexpr std::uint32_t kHighestProcessIdLimit = 4194304;

}  // namespace

std::optional<std::uint32_t> parse_process_id_limit(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Below 2 no process but the first could have an id.
  if (value < 2 || value > kHighestProcessIdLimit) return std::nullopt;
  return value;
}

std::uint32_t process_id_limit() {
  static const std::uint32_t limit = [] {
    const int fd = ::open("/proc/sys/kernel/pid_max", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kHighestProcessIdLimit;
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return kHighestProcessIdLimit;
    return parse_process_id_limit(std::string_view(buffer, static_cast<std::size_t>(n))).value_or(kHighestProcessIdLimit);
  }();
  return limit;
}

bool process_running(std::uint32_t pid) {
  // 0 and ids past the signed range would address process groups or every
  // process: never asked.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace vantorel::platform
