#include "platform/posix_files.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/clock.hpp"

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
  m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return m;
}

int close_keeping_errno(int fd) {
  const int saved = errno;
  const int rc = ::close(fd);
  errno = saved;
  return rc;
}

Result<struct stat, OsError> stat_or_close(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    OsError error = last_os_error();
    ::close(fd);
    return fail(error);
  }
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
std::atomic<std::uint64_t> sibling_counter{0};
}  // namespace

std::string temporary_sibling_name(std::string_view name) {
  return "." + std::string(name) + ".tmp-" + std::to_string(process_id()) + "-" +
         std::to_string(static_cast<std::uint64_t>(unix_time_ns())) + "-" +
         std::to_string(sibling_counter.fetch_add(1, std::memory_order_relaxed));
}

namespace {
// One or more ASCII digits, then `end` (or the end of the text when `end` is NUL).
bool digits_then(std::string_view& text, char end) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return false;
  if (end == '\0') {
    if (n != text.size()) return false;
    text.remove_prefix(n);
    return true;
  }
  if (n == text.size() || text[n] != end) return false;
  text.remove_prefix(n + 1);
  return true;
}
}  // namespace

bool is_temporary_sibling_name(std::string_view entry, std::string_view name, std::optional<std::uint32_t> writer) {
  const std::string prefix = "." + std::string(name) + ".tmp-";
  if (entry.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = entry.substr(prefix.size());
  if (writer) {
    const std::string pid = std::to_string(*writer) + "-";
    if (rest.substr(0, pid.size()) != pid) return false;
    rest.remove_prefix(pid.size());
  } else if (!digits_then(rest, '-')) {
    return false;
  }
  return digits_then(rest, '-') && digits_then(rest, '\0');
}

void take_descriptor(int& mine, int& theirs) noexcept {
  if (&mine == &theirs) return;
  close_descriptor(mine);
  mine = std::exchange(theirs, -1);
}

void close_descriptor(int fd) noexcept {
  if (fd >= 0) ::close(fd);
}

}  // namespace vantorel::platform::detail
