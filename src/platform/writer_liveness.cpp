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

WriterLock WriterLock::lock_exclusively(int fd) {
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

WriterLock WriterLock::hold_open(int fd) {
  if (detail::fault_before(FsStep::LockFile, "")) return WriterLock();
  return lock_exclusively(fd);
}

WriterLock WriterLock::hold(const fs::path& path) {
  if (detail::fault_before(FsStep::LockFile, path.native())) return WriterLock();
  const UniqueFd fd(detail::open_at(AT_FDCWD, path.c_str(), kOpenForLock));
  if (!fd.valid()) return WriterLock();
  auto st = detail::status_of(fd.get());
  if (!st || !lockable(st->st_mode)) return WriterLock();
  return lock_exclusively(fd.get());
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

// What the system lists of the process `pid`: a kernel thread, or a process
// that started at `start_ns` on the realtime clock, in nanoseconds since the
// epoch (negative before it); none when it is not listed or cannot be read.
struct ListedProcess {
  bool kernel_thread = false;
  std::int64_t start_ns = 0;
};

std::optional<ListedProcess> listed_process(std::uint32_t pid) {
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
  const std::optional<ProcessStat> stat = parse_process_stat(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (!stat) return std::nullopt;
  if (is_kernel_thread(*stat)) return ListedProcess{true, 0};
  const std::uint64_t ticks = stat->start_ticks;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0 || ticks > static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000)) return std::nullopt;
  const std::int64_t since_boot =
      static_cast<std::int64_t>(ticks) * 1'000'000'000 / static_cast<std::int64_t>(per_second);
  return ListedProcess{false, clock_ns(CLOCK_REALTIME) - clock_ns(CLOCK_BOOTTIME) + since_boot};
}

}  // namespace

std::optional<ProcessStat> parse_process_stat(std::string_view stat) {
  // The command name may hold anything, ")" included; the fields after it
  // cannot.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  ProcessStat parsed;
  // Fields 3 (the state) to 22 (the start), each after one space.
  for (int field = 3;; ++field) {
    if (rest.empty() || rest[0] != ' ') return std::nullopt;
    rest.remove_prefix(1);
    std::size_t end = rest.find_first_of(" \n");
    if (end == std::string_view::npos) end = rest.size();
    if (end == 0) return std::nullopt;
    if (field == 9 || field == 22) {
      const std::optional<std::uint64_t> value = parse_plain_decimal(rest.substr(0, end));
      if (!value) return std::nullopt;
      if (field == 22) {
        parsed.start_ticks = *value;
        return parsed;
      }
      parsed.flags = *value;
    }
    rest.remove_prefix(end);
  }
}

bool is_kernel_thread(const ProcessStat& stat) {
  // PF_KTHREAD of the kernel's sched.h, stable since kernel threads were
  // first flagged (2.6.27).
  constexpr std::uint64_t kKernelThreadFlag = 0x00200000;
  return (stat.flags & kKernelThreadFlag) != 0;
}

bool writer_process_may_run(const NamedWriter& writer) {
  if (writer.process == 0 || writer.process > static_cast<std::uint32_t>(INT_MAX)) return false;
  const std::optional<ListedProcess> listed = listed_process(writer.process);
  // Not listed: gone, unless /proc hides other users' processes or is not
  // there at all; then the id is all that can be told.
  if (!listed) return process_running(writer.process);
  // The id of a writer in another process-id namespace may be a kernel
  // thread's here (those of the first ids started at boot, before any
  // writer's name): the engine never runs as one.
  if (listed->kernel_thread) return false;
  if (listed->start_ns < 0) return true;
  const std::uint64_t latest =
      writer.named_at_ns > UINT64_MAX - kStartMarginNs ? UINT64_MAX : writer.named_at_ns + kStartMarginNs;
  return static_cast<std::uint64_t>(listed->start_ns) <= latest;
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

namespace vantorel::platform {

namespace {

// How many times a writer makes its staging directory anew when a judge
// removed it before it had its name: one judge's removal per attempt, and
// judges remove only what they could not see locked, an instant per entry.
constexpr int kStagingAttempts = 8;

bool plain_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Renames the directory `from` to `to`, never over an entry standing there.
Result<void, OsError> rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (auto fault = detail::fault_before(FsStep::Rename, from.native())) return fail(*fault);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail(last_os_error());
  // A file system without that rename: a plain one, once nothing stands
  // there. The names are this process's own (its id and a clock reading,
  // or characters nobody predicts), so nothing else is made there meanwhile.
  struct stat st;
  if (::fstatat(AT_FDCWD, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(OsError{EEXIST});
  if (errno != ENOENT) return fail(last_os_error());
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

// Locks the directory made at `staging` and gives it the name `target`; on
// failure it is removed again (when still there and empty).
Result<LockedDirectory, OsError> lock_and_place(const fs::path& staging, const fs::path& target) {
  LockedDirectory made{target, WriterLock::hold(staging)};
  if (auto placed = rename_without_replacing(staging, target); !placed) {
    (void)::rmdir(staging.c_str());
    return fail(placed.error());
  }
  return made;
}

}  // namespace

std::string staging_name(std::string_view name) { return "." + std::string(name); }

Result<LockedDirectory, OsError> make_locked_directory(const fs::path& parent, std::string_view name,
                                                       std::uint32_t mode) {
  if (!plain_component(name)) return fail(OsError{EINVAL});
  const fs::path staging = parent / staging_name(name);
  const fs::path target = parent / std::string(name);
  for (int attempt = 1;; ++attempt) {
    if (auto fault = detail::fault_before(FsStep::MakeDirectory, staging.native())) return fail(*fault);
    if (::mkdir(staging.c_str(), static_cast<mode_t>(mode)) != 0) return fail(last_os_error());
    auto placed = lock_and_place(staging, target);
    // ENOENT: the staging directory was removed before it had its name.
    if (placed || placed.error().code != ENOENT || attempt == kStagingAttempts) return placed;
  }
}

Result<LockedDirectory, OsError> make_locked_temp_directory(const fs::path& parent, std::string_view prefix) {
  if (!plain_component(prefix)) return fail(OsError{EINVAL});
  for (int attempt = 1;; ++attempt) {
    std::string pattern = (parent / staging_name(prefix)).string() + "XXXXXX";
    if (auto fault = detail::fault_before(FsStep::MakeDirectory, pattern)) return fail(*fault);
    if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error());
    const fs::path staging(pattern);
    const fs::path target = parent / staging.filename().string().substr(1);
    auto placed = lock_and_place(staging, target);
    // EEXIST: the unpredictable name is taken already; ENOENT as above.
    const bool again = !placed && (placed.error().code == ENOENT || placed.error().code == EEXIST);
    if (!again || attempt == kStagingAttempts) return placed;
  }
}

bool remove_ended_staging_directory(const Directory& directory, std::string_view entry, const NamedWriter& writer) {
  if (writer_may_run(directory, entry, writer)) return false;
  // Only an empty directory goes: a writer puts nothing into its staging
  // directory, so anything else of the name is not a writer's.
  return directory.remove_child_directory(entry).ok();
}

}  // namespace vantorel::platform
