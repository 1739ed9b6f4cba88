#include "platform/writer_liveness.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

#include "base/decimal.hpp"
#include "platform/clock.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "platform/posix_files.hpp"

namespace vantorel::platform {

namespace {

std::atomic<std::uint64_t> sibling_counter{0};

// How a judge and a writer open an entry for its lock: the entry itself,
// never what a link names, never waiting on a FIFO or a device, never into
// a controlling terminal.
constexpr int kOpenForLock = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool lockable(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

}  // namespace

std::string temporary_sibling_name(std::string_view name) {
  const std::int64_t now = unix_time_ns();
  return "." + std::string(name) + ".tmp-" + std::to_string(process_id()) + "-" +
         std::to_string(now > 0 ? static_cast<std::uint64_t>(now) : 0) + "-" +
         std::to_string(sibling_counter.fetch_add(1, std::memory_order_relaxed));
}

std::optional<NamedWriter> temporary_sibling_writer(std::string_view entry, std::string_view name) {
  // ".{name}.tmp-", then three numbers separated by "-".
  if (entry.size() < name.size() + 6 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
      entry.substr(1 + name.size(), 5) != ".tmp-")
    return std::nullopt;
  std::string_view rest = entry.substr(name.size() + 6);
  const std::size_t first = rest.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = rest.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> process = parse_plain_decimal(rest.substr(0, first), UINT32_MAX);
  if (!process || *process == 0 || *process >= process_id_limit()) return std::nullopt;
  const std::optional<std::uint64_t> named_at = parse_plain_decimal(rest.substr(first + 1, second - first - 1));
  if (!named_at || !parse_plain_decimal(rest.substr(second + 1))) return std::nullopt;
  return NamedWriter{static_cast<std::uint32_t>(*process), *named_at};
}

WriterLock WriterLock::hold_open(int fd) {
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return WriterLock();
  // A judge holds its shared lock only for the instant of its look; one
  // that holds it longer is no judge, and the writer goes on without.
  for (int attempt = 0; ::flock(own.get(), LOCK_EX | LOCK_NB) != 0; ++attempt) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt == 100) return WriterLock();
    sleep_for(std::chrono::milliseconds(1));
  }
  return WriterLock(std::move(own));
}

WriterLock WriterLock::hold(const fs::path& path) {
  const UniqueFd fd(detail::open_at(AT_FDCWD, path.c_str(), kOpenForLock));
  if (!fd.valid()) return WriterLock();
  auto st = detail::status_of(fd.get());
  if (!st || !lockable(st->st_mode)) return WriterLock();
  return hold_open(fd.get());
}

namespace {

enum class LockLook : std::uint8_t { Held, Free, Unknown };

// Whether a lock is held on the entry `name` of the directory `dir_fd`.
LockLook look_at_lock(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? LockLook::Free : LockLook::Unknown;
  // Only a directory or a regular file is opened: opening a device can act
  // on it, and no writer makes anything else.
  if (!lockable(st.st_mode)) return LockLook::Free;
  const UniqueFd fd(detail::open_at(dir_fd, name, kOpenForLock));
  if (!fd.valid()) return errno == ENOENT ? LockLook::Free : LockLook::Unknown;
  auto opened = detail::status_of(fd.get());
  if (!opened) return LockLook::Unknown;
  if (!lockable(opened->st_mode)) return LockLook::Free;
  while (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockLook::Held;
    // A file system without such locks: no writer can hold one there, and
    // its process is all there is to judge by.
    return LockLook::Free;
  }
  return LockLook::Free;  // the shared lock goes with the descriptor
}

// What may be added to a writer's clock reading before a process's start
// is too late for it to be the writer. The kernel gives a process's start
// in clock ticks since boot (10 ms each, rounded down), taken here to the
// realtime clock through the present distance between the two clocks,
// which moves whenever the realtime clock is set or slewed: the converted
// start is off by a tick or so, and more after a clock adjustment. A writer
// names its entries after it started, so its true start is never after the
// reading; two seconds absorb the conversion's error, and a process that
// started later than that after the reading is another one with the id.
constexpr std::uint64_t kStartMarginNs = 2'000'000'000;

std::int64_t clock_ns(clockid_t clock) {
  struct timespec ts;
  if (::clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The start of the process `pid` on the realtime clock, in nanoseconds since
// the epoch (negative before it); none when it is not listed or cannot be
// read.
std::optional<std::int64_t> process_start_ns(std::uint32_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  const UniqueFd fd(detail::open_at(AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  // The line is well below this: a command name of 64 bytes at most and 52
  // numbers.
  char buffer[2048];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  const std::optional<std::uint64_t> ticks =
      parse_process_start_ticks(std::string_view(buffer, static_cast<std::size_t>(n)));
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!ticks || per_second <= 0 || *ticks > static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000)) return std::nullopt;
  const std::int64_t since_boot =
      static_cast<std::int64_t>(*ticks) * 1'000'000'000 / static_cast<std::int64_t>(per_second);
  return clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_BOOTTIME) + since_boot;
}

}  // namespace

std::optional<std::uint64_t> parse_process_start_ticks(std::string_view stat) {
  // The command name may hold anything, ")" included; the fields after it
  // cannot.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  // Fields 3 (the state) to 22 (the start), each after one space.
  for (int field = 3;; ++field) {
    if (rest.empty() || rest[0] != ' ') return std::nullopt;
    rest.remove_prefix(1);
    std::size_t end = rest.find_first_of(" \n");
    if (end == std::string_view::npos) end = rest.size();
    if (end == 0) return std::nullopt;
    if (field == 22) return parse_plain_decimal(rest.substr(0, end));
    rest.remove_prefix(end);
  }
}

bool writer_process_may_run(const NamedWriter& writer) {
  if (writer.process == 0 || writer.process > static_cast<std::uint32_t>(INT_MAX)) return false;
  const std::optional<std::int64_t> start = process_start_ns(writer.process);
  // Not listed: gone, unless /proc hides other users' processes or is not
  // there at all; then the id is all that can be told.
  if (!start) return process_running(writer.process);
  if (*start < 0) return true;
  const std::uint64_t latest =
      writer.named_at_ns > UINT64_MAX - kStartMarginNs ? UINT64_MAX : writer.named_at_ns + kStartMarginNs;
  return static_cast<std::uint64_t>(*start) <= latest;
}

bool writer_may_run(const Directory& directory, std::string_view name, const NamedWriter& writer) {
  const std::string n(name);
  switch (look_at_lock(directory.fd_.get(), n.c_str())) {
    case LockLook::Held:
    case LockLook::Unknown:
      return true;
    case LockLook::Free:
      break;
  }
  return writer_process_may_run(writer);
}

}  // namespace vantorel::platform
