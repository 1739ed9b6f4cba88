#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/fs.hpp"
#include "platform/posix_files.hpp"

extern char** environ;

namespace vantorel::platform {

CancelEvent::CancelEvent() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_.reset(fds[0]);
    write_.reset(fds[1]);
  }
}

void CancelEvent::signal() {
  if (!write_.valid()) return;
  // The pipe never blocks: when it is full, the reader has been woken already.
  (void)detail::write_all(write_.get(), std::string_view("\1", 1));
}

Result<void, OsError> read_pipe_pieces(const UniqueFd& pipe, const CancelEvent* cancel,
                                       FunctionRef<bool(std::string_view)> take) {
  char buffer[65536];
  for (;;) {
    if (cancel != nullptr && cancel->valid()) {
      struct pollfd fds[2] = {{pipe.get(), POLLIN, 0}, {cancel->fd(), POLLIN, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return fail(last_os_error());
      }
      if (fds[1].revents != 0) return fail(OsError{ECANCELED});
      if (fds[0].revents == 0) continue;
    }
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(last_os_error());
    }
    if (!take(std::string_view(buffer, static_cast<std::size_t>(n)))) return {};
  }
}

Result<std::string, OsError> read_pipe_to_end(const UniqueFd& pipe, const CancelEvent* cancel) {
  std::string out;
  Result<void, OsError> read = read_pipe_pieces(pipe, cancel, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!read) return fail(read.error());
  return out;
}

Result<void, OsError> write_pipe_and_close(UniqueFd pipe, std::string_view bytes, const CancelEvent& cancel) {
  // A reader gone before the end raises SIGPIPE in the writing thread: held
  // back here, it is taken before the thread goes on, so it never reaches
  // the process (whose default for it is to end).
  sigset_t broken_pipe, previous;
  ::sigemptyset(&broken_pipe);
  ::sigaddset(&broken_pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
  const bool was_blocked = ::sigismember(&previous, SIGPIPE) == 1;
  // Non-blocking, so that a full pipe waits in poll, where the cancel event
  // can end the wait.
  const int flags = ::fcntl(pipe.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK);
  Result<void, OsError> outcome;
  while (!bytes.empty()) {
    const ssize_t n = ::write(pipe.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      // The signal the failed write raised, pending for this thread only.
      const struct timespec now = {0, 0};
      if (!was_blocked) (void)::sigtimedwait(&broken_pipe, nullptr, &now);
      break;
    }
    if (n < 0 && errno != EAGAIN) {
      outcome = fail(last_os_error());
      break;
    }
    struct pollfd fds[2] = {{pipe.get(), POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
    const int rc = ::poll(fds, cancel.valid() ? 2 : 1, -1);
    if (rc < 0 && errno != EINTR) {
      outcome = fail(last_os_error());
      break;
    }
    if (rc > 0 && cancel.valid() && fds[1].revents != 0) {
      outcome = fail(OsError{ECANCELED});
      break;
    }
  }
  pipe.reset();
  if (!was_blocked) ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return outcome;
}

EnvironmentVariables environment_variables() {
  EnvironmentVariables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return variables;
}

namespace {

// The children that a Child owns and will reap itself. A sweep of orphans
// (kill_orphaned_children) leaves them alone. The lock is also held across
// fork, so that a sweep on another thread never sees a new child before it is
// registered.
std::mutex owned_children_mutex;
std::set<pid_t> owned_children;

void forget_owned_child(pid_t pid) {
  const std::lock_guard<std::mutex> lock(owned_children_mutex);
  owned_children.erase(pid);
}

// Moves a descriptor to a number above the standard streams, so that setting
// up the child's streams can never overwrite it.
int above_standard_streams(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = above_standard_streams(fds[0]);
  fds[1] = above_standard_streams(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    return false;
  }
  return true;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Finds the program in the absolute directories of PATH. Relative entries
// (including the empty one, which means the current directory) are skipped:
// the child's working directory is untrusted content.
Result<std::string, OsError> find_program(const std::string& program) {
  if (program.empty()) return fail(OsError{ENOENT});
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string_view search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = search.find(':');
    const std::string_view dir = search.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += program;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return fail(OsError{ENOENT});
}

namespace {

std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> env;
  env.reserve(options.environment.size());
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked child: closes every descriptor above the standard
// streams except `keep`, so that no descriptor the engine opened or inherited
// without close-on-exec reaches the child, nor whatever the child leaves
// running. `fallback_limit` bounds the loop used where close_range is missing.
void close_other_descriptors(int keep, int fallback_limit) {
  auto close_span = [fallback_limit](unsigned low, unsigned high) {
    if (low > high) return;
    if (::syscall(SYS_close_range, low, high, 0u) == 0) return;
    for (unsigned fd = low; fd <= high && fd < static_cast<unsigned>(fallback_limit); ++fd)
      ::close(static_cast<int>(fd));
  };
  close_span(3, static_cast<unsigned>(keep) - 1);
  close_span(static_cast<unsigned>(keep) + 1, ~0u);
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void report_and_exit(int status_fd, int error) {
  ssize_t ignored = ::write(status_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Result<Child, OsError> Child::spawn(const ChildOptions& options) {
  auto program = find_program(options.program);
  if (!program) return fail(program.error());

  std::vector<std::string> argv_texts;
  argv_texts.reserve(options.args.size() + 1);
  argv_texts.push_back(options.program);
  for (const std::string& a : options.args) argv_texts.push_back(a);
  std::vector<char*> argv = pointers_of(argv_texts);
  std::vector<std::string> env_texts = child_environment(options);
  std::vector<char*> envp = pointers_of(env_texts);
  const std::string working_dir = options.working_dir.string();

  int out[2], err[2], status[2];
  if (!make_pipe(out)) return fail(last_os_error());
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (!make_pipe(err)) return fail(last_os_error());
  UniqueFd err_read(err[0]), err_write(err[1]);
  if (!make_pipe(status)) return fail(last_os_error());
  UniqueFd status_read(status[0]), status_write(status[1]);
  // What the child reads: the null device, or a pipe the caller writes.
  UniqueFd child_input, input_write;
  if (options.piped_input) {
    int in[2];
    if (!make_pipe(in)) return fail(last_os_error());
    child_input.reset(in[0]);
    input_write.reset(in[1]);
  } else {
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return fail(last_os_error());
    child_input.reset(above_standard_streams(null_fd));
    if (!child_input.valid()) return fail(last_os_error());
  }

  struct rlimit files;
  const int fallback_fd_limit =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY && files.rlim_cur < (1u << 20)
          ? static_cast<int>(files.rlim_cur)
          : (1 << 20);
  const pid_t parent = ::getpid();
  // No signal handler of the engine may run in the child before exec.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::unique_lock<std::mutex> owned_lock(owned_children_mutex);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int sfd = status_write.get();
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(sfd, errno);
    if (::getppid() != parent) ::_exit(127);  // the engine is already gone
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    if (::dup2(child_input.get(), 0) < 0 || ::dup2(out_write.get(), 1) < 0 || ::dup2(err_write.get(), 2) < 0)
      report_and_exit(sfd, errno);
    if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0) report_and_exit(sfd, errno);
    close_other_descriptors(sfd, fallback_fd_limit);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program->c_str(), argv.data(), envp.data());
    report_and_exit(sfd, errno);
  }
  const int fork_errno = errno;
  if (pid > 0) owned_children.insert(pid);
  owned_lock.unlock();
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(OsError{fork_errno});

  // Also set here, so the group exists whichever process runs first.
  ::setpgid(pid, pid);
  out_write.reset();
  err_write.reset();
  status_write.reset();
  child_input.reset();

  Child child;
  child.pid_ = pid;
  // The child is not reaped before this object says so, so its id cannot name
  // another process here.
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0u);
  if (pidfd >= 0) child.pidfd_.reset(static_cast<int>(pidfd));
  child.stdin_ = std::move(input_write);
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);

  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    (void)child.wait();
    return fail(OsError{child_errno});
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      pidfd_(std::move(other.pidfd_)) {}

Child::~Child() {
  if (pid_ <= 0 || reaped_) return;
  kill_group();
  // A killed child ends at once unless the kernel holds it; do not wait on
  // that forever (an unreaped child is collected when the engine exits).
  auto ended = wait_for(std::chrono::milliseconds(250));
  if (ended && ended->has_value()) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Reaped or not, the child is no longer this object's: a later sweep of
  // orphans collects it if it is still there.
  forget_owned_child(pid_);
}

Result<std::optional<ExitStatus>, OsError> Child::try_wait() {
  for (;;) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    ExitStatus status;
    if (info.si_code == CLD_EXITED)
      status.code = info.si_status;
    else
      status.signal = info.si_status;
    return std::optional<ExitStatus>{status};
  }
}

Result<std::optional<ExitStatus>, OsError> Child::wait_for(std::chrono::nanoseconds limit) {
  const Instant deadline = monotonic_now() + limit;
  for (;;) {
    auto polled = try_wait();
    if (!polled || polled->has_value()) return polled;
    const Instant now = monotonic_now();
    if (instant_at_or_after(now, deadline)) return polled;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int timeout_ms = left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
    if (pidfd_.valid()) {
      struct pollfd fd = {pidfd_.get(), POLLIN, 0};
      if (::poll(&fd, 1, timeout_ms) < 0 && errno != EINTR) return fail(last_os_error());
    } else {
      sleep_for(std::chrono::milliseconds(timeout_ms < 10 ? timeout_ms : 10));
    }
  }
}

Result<ChildUsage, OsError> Child::usage() const {
  if (pid_ <= 0 || reaped_) return fail(OsError{ESRCH});
  // Read with plain calls: this is no file of the user's, and is read at
  // every look at a running query.
  const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_os_error());
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(last_os_error());
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  // "<pid> (<name>) <state> ..." : the name may hold blanks and parentheses,
  // so the fields are counted from the last ')'. After it come the state
  // (field 3), the faults (minflt, cminflt, majflt and cmajflt: fields 10 to
  // 13), then utime, stime, cutime and cstime (fields 14 to 17), in clock
  // ticks.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return fail(OsError{EINVAL});
  std::string_view rest = text.substr(close + 1);
  ChildUsage usage;
  long long ticks = 0;
  for (int field = 3; field <= 17; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t blank = rest.find(' ');
    const std::string_view value = rest.substr(0, blank);
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
    if (field == 3) {
      // Running or ready to run ('R'); a zombie has ended. Every other
      // state sleeps or is stopped.
      if (value.empty()) return fail(OsError{EINVAL});
      usage.waiting = value.front() != 'R' && value.front() != 'Z' && value.front() != 'X';
      continue;
    }
    if (field < 10) continue;
    long long number = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || number < 0)
      return fail(OsError{EINVAL});
    if (field < 14)
      usage.pages_touched += static_cast<std::uint64_t>(number);
    else
      ticks += number;
  }
  static const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return fail(OsError{EINVAL});
  usage.cpu = std::chrono::nanoseconds(ticks * (1'000'000'000LL / ticks_per_second));
  return usage;
}

void Child::kill_group() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

Result<ExitStatus, OsError> Child::wait() {
  int raw;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &raw, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return fail(last_os_error());
  }
  reaped_ = true;
  forget_owned_child(pid_);
  ExitStatus status;
  if (WIFEXITED(raw))
    status.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    status.signal = WTERMSIG(raw);
  return status;
}

namespace {

// Appends the process ids listed in one "children" file of /proc.
void read_children_file(const fs::path& path, std::vector<pid_t>& out) {
  auto read = read_file(path);
  if (!read) return;
  const std::string& text = *read;
  long value = 0;
  bool in_number = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      in_number = true;
    } else {
      if (in_number && value > 0) out.push_back(static_cast<pid_t>(value));
      value = 0;
      in_number = false;
    }
  }
  if (in_number && value > 0) out.push_back(static_cast<pid_t>(value));
}

// The children of every thread of this process.
std::vector<pid_t> list_children() {
  std::vector<pid_t> children;
  auto tasks = read_dir("/proc/self/task");
  if (!tasks) return children;
  for (const DirEntry& entry : tasks->entries) {
    if (entry.name[0] < '0' || entry.name[0] > '9') continue;
    read_children_file(fs::path("/proc/self/task") / entry.name / "children", children);
  }
  return children;
}

}  // namespace

bool become_child_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

void kill_orphaned_children() {
  // Killing one orphan can hand its own children to this process, so sweep
  // until a listing finds none. The rounds are bounded: a process that stays
  // after SIGKILL is held by the kernel and cannot be helped here.
  constexpr int kMaxRounds = 64;
  for (int round = 0; round < kMaxRounds; ++round) {
    std::vector<pid_t> orphans;
    {
      const std::lock_guard<std::mutex> lock(owned_children_mutex);
      for (const pid_t pid : list_children())
        if (owned_children.count(pid) == 0) orphans.push_back(pid);
      // An unreaped child keeps its process id reserved, so the id cannot
      // name another process here.
      for (const pid_t pid : orphans) ::kill(pid, SIGKILL);
    }
    if (orphans.empty()) return;
    const Instant give_up = monotonic_now() + std::chrono::milliseconds(250);
    for (const pid_t pid : orphans) {
      for (;;) {
        int status;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (instant_at_or_after(monotonic_now(), give_up)) break;
        sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
}

}  // namespace vantorel::platform
