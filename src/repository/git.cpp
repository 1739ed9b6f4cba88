#include "repository/git.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <exception>
#include <optional>
#include <thread>

#include "platform/clock.hpp"

namespace vantorel::repository {

namespace {

// How long a killed child, or readers whose writers were killed, may take to finish.
constexpr std::chrono::nanoseconds kKillGrace = std::chrono::milliseconds(250);

// A duration as "5s", "1.5s", "250ms", "10µs" or "100ns".
std::string duration_text(std::chrono::nanoseconds d) {
  const long long ns = d.count();
  struct Unit {
    long long size;
    int digits;
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = std::to_string(ns / unit.size);
    if (const long long rest = ns % unit.size; rest != 0) {
      std::string fraction = std::to_string(rest);
      fraction.insert(0, static_cast<std::size_t>(unit.digits) - fraction.size(), '0');
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

// Where the readers of one query say that they are done.
struct ReadersDone {
  std::mutex mutex;
  std::condition_variable changed;
};

// One pipe read to its end on its own thread: kept whole, or handed to a
// sink piece by piece as it comes (a streamed query), each piece stamping
// the time git last printed something.
class PipeReader {
 public:
  PipeReader(platform::UniqueFd pipe, const platform::CancelEvent& cancel, ReadersDone& done,
             GitOutputSink* sink = nullptr)
      : pipe_(std::move(pipe)), cancel_(cancel), signal_(done), sink_(sink) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { join(); }

  // Starts the thread; false when the system refused one.
  bool start() {
    try {
      thread_ = std::thread([this] { body(); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool done() const { return done_.load(std::memory_order_acquire); }
  // Whether the sink has had all it wants.
  bool sated() const { return sated_.load(std::memory_order_acquire); }
  // When git last printed something on this pipe (a streamed query).
  platform::Instant last_printed() const {
    return platform::Instant(std::chrono::duration_cast<platform::Instant::duration>(
        std::chrono::nanoseconds(last_printed_.load(std::memory_order_acquire))));
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // After join: the bytes, or why there are none (nullopt: the reader ended abnormally).
  std::optional<Result<std::string, platform::OsError>>& outcome() { return outcome_; }

 private:
  // The monotonic clock's reading, as the atomic holds it.
  static std::int64_t now_count() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(platform::monotonic_now().time_since_epoch()).count();
  }
  void stamp() { last_printed_.store(now_count(), std::memory_order_release); }
  void body() {
    try {
      if (sink_ == nullptr) {
        outcome_.emplace(platform::read_pipe_to_end(pipe_, &cancel_));
      } else {
        Result<void, platform::OsError> read = platform::read_pipe_pieces(pipe_, &cancel_, [&](std::string_view piece) {
          stamp();
          if (sink_->take(piece)) return true;
          sated_.store(true, std::memory_order_release);
          return false;
        });
        if (read)
          outcome_.emplace(std::string());
        else
          outcome_.emplace(fail(read.error()));
      }
    } catch (...) {
      outcome_.reset();
    }
    const std::lock_guard<std::mutex> lock(signal_.mutex);
    done_.store(true, std::memory_order_release);
    signal_.changed.notify_all();
  }

  platform::UniqueFd pipe_;
  const platform::CancelEvent& cancel_;
  ReadersDone& signal_;
  GitOutputSink* sink_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> sated_{false};
  std::atomic<std::int64_t> last_printed_{now_count()};
  std::optional<Result<std::string, platform::OsError>> outcome_;
};

// The query's input written into git's standard input on its own thread,
// so that git's output is read meanwhile whatever its size.
class PipeWriter {
 public:
  PipeWriter(platform::UniqueFd pipe, std::string_view bytes, platform::CancelEvent& cancel)
      : pipe_(std::move(pipe)), bytes_(bytes), cancel_(cancel) {}
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Destroyed once git has ended and its output is read: what is left to
  // write has no reader, or one (a process git left) that neither reads nor
  // ends, so the write stops there.
  ~PipeWriter() {
    if (!thread_.joinable()) return;
    cancel_.signal();
    thread_.join();
  }

  // Starts the thread; false when the system refused one.
  bool start() {
    try {
      thread_ = std::thread([this] { (void)platform::write_pipe_and_close(std::move(pipe_), bytes_, cancel_); });
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  platform::UniqueFd pipe_;
  std::string_view bytes_;
  platform::CancelEvent& cancel_;
  std::thread thread_;
};

// Waits until both readers are done or `limit` passes; true when they finished.
bool wait_for_readers(ReadersDone& done, const PipeReader& out, const PipeReader& err, platform::Instant limit) {
  std::unique_lock<std::mutex> lock(done.mutex);
  return done.changed.wait_until(lock, limit, [&] { return out.done() && err.done(); });
}

// Kills the child's group and waits a little for the child to end (it is
// reaped by its destructor otherwise).
void kill_git_process(platform::Child& child) {
  child.kill_group();
  auto ended = child.wait_for(kKillGrace);
  if (!ended || !ended->has_value()) return;
  (void)child.wait();
}

// Stops both readers after a kill: gives them a moment to see the end of
// their pipes, then cancels them (a process outside the group may still hold
// a pipe open) and joins them.
void stop_readers(platform::CancelEvent& cancel, ReadersDone& done, PipeReader& out, PipeReader& err) {
  if (!wait_for_readers(done, out, err, platform::monotonic_now() + kKillGrace)) cancel.signal();
  out.join();
  err.join();
}

// How often a streamed query looks whether its sink has had enough though
// git prints nothing new.
constexpr std::chrono::nanoseconds kStreamedPoll = std::chrono::milliseconds(20);

// Waits for git to end within `timeout` (with a sink: within `timeout` of
// the last thing git printed), reading its output meanwhile.
Result<GitOutput, GitError> wait_with_timeout(platform::Child& child, std::string_view query, std::string_view input,
                                              std::chrono::nanoseconds timeout, GitOutputSink* sink) {
  platform::UniqueFd out_pipe = child.take_stdout();
  if (!out_pipe.valid()) {
    kill_git_process(child);
    return fail(GitError::resources(std::string(query), "Git stdout pipe was unavailable"));
  }
  platform::UniqueFd err_pipe = child.take_stderr();
  if (!err_pipe.valid()) {
    kill_git_process(child);
    return fail(GitError::resources(std::string(query), "Git stderr pipe was unavailable"));
  }
  platform::CancelEvent cancel;
  if (!cancel.valid()) {
    const platform::OsError error = platform::last_os_error();
    kill_git_process(child);
    return fail(GitError::resources(std::string(query), "unable to contain Git process: " + error.text()));
  }

  ReadersDone done;
  PipeReader out(std::move(out_pipe), cancel, done, sink);
  PipeReader err(std::move(err_pipe), cancel, done);
  if (!out.start()) {
    kill_git_process(child);
    return fail(GitError::resources(std::string(query), "Git stdout reader failed"));
  }
  if (!err.start()) {
    kill_git_process(child);
    stop_readers(cancel, done, out, err);
    return fail(GitError::resources(std::string(query), "Git stderr reader failed"));
  }
  // Declared after the readers: every way out of here has joined them when
  // the writer's end signals the cancel event they share.
  std::optional<PipeWriter> writer;
  if (platform::UniqueFd in_pipe = child.take_stdin(); in_pipe.valid()) {
    writer.emplace(std::move(in_pipe), input, cancel);
    if (!writer->start()) {
      kill_git_process(child);
      stop_readers(cancel, done, out, err);
      return fail(GitError::resources(std::string(query), "Git stdin writer failed"));
    }
  }

  // The limit: `timeout` from the start, or, streamed, from what git
  // printed last.
  const platform::Instant started = platform::monotonic_now();
  const auto deadline = [&] {
    if (sink == nullptr) return started + timeout;
    const platform::Instant printed = out.last_printed();
    return (platform::instant_at_or_after(printed, started) ? printed : started) + timeout;
  };
  const auto timed_out = [&] {
    return sink == nullptr ? git_timeout_error(std::string(query), timeout)
                           : git_stall_error(std::string(query), timeout);
  };
  ExitStatus status;
  bool stopped = false;
  for (;;) {
    // Sleeps until git ends or the limit comes (streamed, a little at a
    // time, to see whether the sink has had enough).
    const platform::Instant now = platform::monotonic_now();
    const platform::Instant limit = deadline();
    auto left = platform::instant_at_or_after(now, limit) ? std::chrono::nanoseconds(0)
                                                           : std::chrono::nanoseconds(limit - now);
    if (sink != nullptr) left = std::min(left, kStreamedPoll);
    auto polled = child.wait_for(left);
    if (!polled) {
      kill_git_process(child);
      stop_readers(cancel, done, out, err);
      return fail(GitError::failed(std::string(query), polled.error().text()));
    }
    if (polled->has_value()) {
      status = **polled;
      // Git is done: end whatever it left behind in its group before the
      // pipes are drained, so no leftover process can hold them open.
      child.kill_group();
      (void)child.wait();
      break;
    }
    if (sink != nullptr && (out.sated() || sink->enough())) {
      // The sink has what it wants: git is stopped, and what it printed
      // up to now is the answer.
      child.kill_group();
      auto ended = child.wait();
      if (ended) status = *ended;
      stopped = true;
      break;
    }
    if (platform::instant_at_or_after(platform::monotonic_now(), deadline())) {
      kill_git_process(child);
      stop_readers(cancel, done, out, err);
      return fail(timed_out());
    }
  }

  // The pipes now hold at most what git wrote last; a process that escaped
  // the group and keeps a pipe open must not hold the query past its limit.
  const platform::Instant grace = platform::monotonic_now() + kKillGrace;
  const platform::Instant reader_limit =
      stopped || platform::instant_at_or_after(grace, deadline()) ? grace : deadline();
  if (!wait_for_readers(done, out, err, reader_limit)) {
    cancel.signal();
    out.join();
    err.join();
    if (!stopped) return fail(timed_out());
  }
  out.join();
  err.join();

  GitOutput output;
  output.status = status;
  output.stopped = stopped || out.sated();
  auto& out_outcome = out.outcome();
  if (!out_outcome) return fail(GitError::resources(std::string(query), "Git stdout reader failed"));
  if (!*out_outcome && !output.stopped) return fail(GitError::failed(std::string(query), out_outcome->error().text()));
  auto& err_outcome = err.outcome();
  if (!err_outcome) return fail(GitError::resources(std::string(query), "Git stderr reader failed"));
  if (!*err_outcome && !output.stopped) return fail(GitError::failed(std::string(query), err_outcome->error().text()));
  if (*out_outcome) output.stdout_bytes = std::move(**out_outcome);
  if (*err_outcome) output.stderr_bytes = std::move(**err_outcome);
  return output;
}

// Whether the caller's variable `name` reaches git (git_environment).
bool git_caller_variable(std::string_view name) {
  static constexpr std::string_view kKept[] = {"PATH",
                                               "HOME",
                                               "XDG_CONFIG_HOME",
                                               "GIT_CONFIG_GLOBAL",
                                               "GIT_CONFIG_SYSTEM",
                                               "GIT_CONFIG_NOSYSTEM",
                                               "GIT_CONFIG_COUNT",
                                               "GIT_CONFIG_PARAMETERS"};
  for (std::string_view kept : kKept)
    if (name == kept) return true;
  // The pairs GIT_CONFIG_COUNT counts: GIT_CONFIG_KEY_0, GIT_CONFIG_VALUE_0, ...
  for (std::string_view numbered : {std::string_view("GIT_CONFIG_KEY_"), std::string_view("GIT_CONFIG_VALUE_")}) {
    if (!name.starts_with(numbered) || name.size() == numbered.size()) continue;
    const std::string_view number = name.substr(numbered.size());
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  }
  return false;
}

}  // namespace

GitError GitError::failed(std::string query, std::string message) {
  return GitError{std::move(query), std::move(message), GitErrorKind::Failed};
}

GitError GitError::resources(std::string query, std::string message) {
  return GitError{std::move(query), std::move(message), GitErrorKind::Resources};
}

std::string GitError::text() const { return query + ": " + message; }

namespace {

// A query past its bound: "Git query <what> <ms>ms".
GitError past_bound_error(std::string query, std::string_view what, std::chrono::nanoseconds timeout) {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
  return GitError{std::move(query), "Git query " + std::string(what) + " " + std::to_string(ms) + "ms",
                  GitErrorKind::TimedOut};
}

}  // namespace

GitError git_timeout_error(std::string query, std::chrono::nanoseconds timeout) {
  return past_bound_error(std::move(query), "exceeded", timeout);
}

GitError git_stall_error(std::string query, std::chrono::nanoseconds timeout) {
  return past_bound_error(std::move(query), "printed nothing for", timeout);
}

SharedGitRunner NativeGitRunner::shared(NativeGitRunner runner) {
  return std::make_shared<const NativeGitRunner>(std::move(runner));
}

std::string NativeGitRunner::debug_text() const {
  return "NativeGitRunner { timeout: " + duration_text(timeout_) + " }";
}

bool is_object_name(std::string_view text) {
  return (text.size() == 40 || text.size() == 64) &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

EnvironmentVariables git_environment(const EnvironmentVariables& variables) {
  static const EnvironmentVariables kSet = {{"GIT_TERMINAL_PROMPT", "0"},
                                            {"GIT_OPTIONAL_LOCKS", "0"},
                                            {"GIT_ALLOW_PROTOCOL", ""},
                                            {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "1"},
                                            {"GIT_TRACE2", "0"},
                                            {"GIT_TRACE2_EVENT", "0"},
                                            {"GIT_TRACE2_PERF", "0"},
                                            {"LC_ALL", "C"}};
  EnvironmentVariables built;
  for (const auto& [name, value] : variables)
    if (git_caller_variable(name)) built.emplace_back(name, value);
  built.insert(built.end(), kSet.begin(), kSet.end());
  return built;
}

Result<GitOutput, GitError> GitRunner::run_streamed(const std::filesystem::path& working_dir,
                                                    const std::vector<std::string>& args, std::string_view query,
                                                    std::string_view input, GitOutputSink& sink) const {
  Result<GitOutput, GitError> answer = run(working_dir, args, query, input);
  if (!answer) return answer;
  std::string printed = std::move(answer->stdout_bytes);
  answer->stdout_bytes.clear();
  answer->stopped = !sink.take(printed);
  return answer;
}

Result<GitOutput, GitError> NativeGitRunner::run(const std::filesystem::path& working_dir,
                                                 const std::vector<std::string>& args, std::string_view query,
                                                 std::string_view input) const {
  return run_child(working_dir, args, query, input, nullptr);
}

Result<GitOutput, GitError> NativeGitRunner::run_streamed(const std::filesystem::path& working_dir,
                                                          const std::vector<std::string>& args, std::string_view query,
                                                          std::string_view input, GitOutputSink& sink) const {
  return run_child(working_dir, args, query, input, &sink);
}

Result<GitOutput, GitError> NativeGitRunner::run_child(const std::filesystem::path& working_dir,
                                                       const std::vector<std::string>& args, std::string_view query,
                                                       std::string_view input, GitOutputSink* sink) const {
  platform::ChildOptions options;
  options.program = program_;
  options.args = git_hardening_args();
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.working_dir = working_dir;
  options.environment = git_environment(platform::environment_variables());
  options.piped_input = !input.empty();
  auto child = platform::Child::spawn(options);
  if (!child) {
    // No process to be had is the engine's want, not git's answer.
    const int code = child.error().code;
    GitError error = GitError::failed(std::string(query), "unable to start Git: " + child.error().text());
    if (code == EAGAIN || code == ENOMEM || code == EMFILE || code == ENFILE) error.kind = GitErrorKind::Resources;
    return fail(std::move(error));
  }
  Result<GitOutput, GitError> result = wait_with_timeout(*child, query, input, timeout_, sink);
  // A process that git started and that left git's process group (setsid)
  // survives the group kill. In the engine, a child subreaper, it has become
  // a child of ours once git ended: end it with the query.
  platform::kill_orphaned_children();
  return result;
}

}  // namespace vantorel::repository
