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
// sink piece by piece as it comes (a streamed query), counting the pieces
// either way, so that the one who waits for git sees that it printed
// something.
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
  // How many pieces git has printed on this pipe so far.
  std::uint64_t pieces() const { return pieces_.load(std::memory_order_acquire); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // After join: the bytes, or why there are none (nullopt: the reader ended abnormally).
  std::optional<Result<std::string, platform::OsError>>& outcome() { return outcome_; }

 private:
  void body() {
    try {
      std::string kept;
      Result<void, platform::OsError> read = platform::read_pipe_pieces(pipe_, &cancel_, [&](std::string_view piece) {
        pieces_.fetch_add(1, std::memory_order_release);
        if (sink_ == nullptr) {
          kept.append(piece);
          return true;
        }
        if (sink_->take(piece)) return true;
        sated_.store(true, std::memory_order_release);
        return false;
      });
      if (read)
        outcome_.emplace(std::move(kept));
      else
        outcome_.emplace(fail(read.error()));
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
  std::atomic<std::uint64_t> pieces_{0};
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

// The pipes of one query and the threads that read and write them. Members
// go in reverse order: the writer first, whose end signals the cancel event
// that the readers share, once they are joined.
struct QueryPipes {
  platform::CancelEvent cancel;
  ReadersDone done;
  std::optional<PipeReader> out;
  std::optional<PipeReader> err;
  std::optional<PipeWriter> writer;

  // Waits until both readers are done or `limit` passes; true when they
  // finished. Past the limit they are cancelled (a process outside git's
  // group may still hold a pipe open) and joined either way.
  bool drain(platform::Instant limit) {
    const bool finished = wait_for_readers(done, *out, *err, limit);
    if (!finished) cancel.signal();
    out->join();
    err->join();
    return finished;
  }
  // Stops the readers after a kill: a moment to see the end of their pipes.
  void stop() { (void)drain(platform::monotonic_now() + kKillGrace); }
};

// Starts the threads of a query's pipes: the readers of git's output (the
// standard output's handed to `sink` where there is one) and the writer of
// its `input`. The engine's own want where it cannot; git is then killed.
Result<void, GitError> start_pipes(platform::Child& child, QueryPipes& pipes, std::string_view query,
                                   std::string_view input, GitOutputSink* sink) {
  const auto want = [&](std::string message) {
    kill_git_process(child);
    return fail(GitError::resources(std::string(query), std::move(message)));
  };
  platform::UniqueFd out_pipe = child.take_stdout();
  if (!out_pipe.valid()) return want("Git stdout pipe was unavailable");
  platform::UniqueFd err_pipe = child.take_stderr();
  if (!err_pipe.valid()) return want("Git stderr pipe was unavailable");
  if (!pipes.cancel.valid()) return want("unable to contain Git process: " + platform::last_os_error().text());
  pipes.out.emplace(std::move(out_pipe), pipes.cancel, pipes.done, sink);
  pipes.err.emplace(std::move(err_pipe), pipes.cancel, pipes.done);
  if (!pipes.out->start()) return want("Git stdout reader failed");
  if (!pipes.err->start()) {
    Result<void, GitError> wanted = want("Git stderr reader failed");
    pipes.stop();
    return wanted;
  }
  if (platform::UniqueFd in_pipe = child.take_stdin(); in_pipe.valid()) {
    pipes.writer.emplace(std::move(in_pipe), input, pipes.cancel);
    if (!pipes.writer->start()) {
      Result<void, GitError> wanted = want("Git stdin writer failed");
      pipes.stop();
      return wanted;
    }
  }
  return {};
}

// How often a streamed query looks whether git printed something, or its
// sink has had enough though git prints nothing new.
constexpr std::chrono::nanoseconds kStreamedPoll = std::chrono::milliseconds(20);
// The least a wait sleeps before it looks at git again, and the most: git's
// progress is seen at least this often, so a git that stops making progress
// is stopped soon after it spent its bound since the last progress seen.
constexpr std::chrono::nanoseconds kShortestLook = std::chrono::milliseconds(10);
constexpr std::chrono::nanoseconds kLongestLook = std::chrono::milliseconds(100);
// Once a query of the request made no progress for the limit on the clock,
// another is stopped when it has made none for this long, held as the first
// was (asleep, or ready to run): whatever held the first (a file that never
// answers, a machine that gives git no CPU time) is not waited for again.
constexpr std::chrono::nanoseconds kStillAfterStall = std::chrono::milliseconds(500);

// The first query of this request that made no progress for the limit on
// the clock, whichever runner asked it: one request is one process, and
// every query of it meets the same files and the same machine.
class RequestStall {
 public:
  static RequestStall& of_process() {
    static RequestStall stall;
    return stall;
  }
  // Keeps the first stall only.
  void note(const GitError& error) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!first_) first_ = error;
    met_.store(true, std::memory_order_release);
  }
  std::optional<GitError> first() const {
    if (!met_.load(std::memory_order_acquire)) return std::nullopt;
    const std::lock_guard<std::mutex> hold(lock_);
    return first_;
  }
  void forget() {
    const std::lock_guard<std::mutex> hold(lock_);
    first_.reset();
    met_.store(false, std::memory_order_release);
  }

 private:
  mutable std::mutex lock_;
  std::atomic<bool> met_{false};
  std::optional<GitError> first_;
};

// What git has done so far. Where the system does not say, the time on the
// clock since `started` stands in for its CPU time, which is never less:
// the bound then holds as one on the clock, only printing is progress, and
// a git that makes none is taken to wait.
platform::ChildUsage usage_of(const platform::Child& child, platform::Instant started) {
  if (auto usage = child.usage()) return *usage;
  platform::ChildUsage clock;
  clock.cpu = platform::monotonic_now() - started;
  clock.waiting = true;
  return clock;
}

// The two bounds of one query, owned here alone. The CPU time git spends
// without progress: progress is printing something, or touching memory it
// had not touched before (every object git reads into a new buffer, every
// commit a walk adds to its graph, every part of a pack it maps for the
// first time), so that a query is bounded by what it gets on with, not by
// its whole work: a listing that prints only once git has walked a history
// of a million commits goes on while git walks, and a git that goes round
// in what it holds is stopped. And, far beyond it, the time on the clock in
// which git makes no progress at all: spends no CPU time (to the clock's
// tick) and prints nothing. A git that waits forever (on a FIFO where it
// reads a file, a disk, a network file system) is so stopped, while one
// that the machine gives little CPU time goes on for as long as it works.
class QueryBounds {
 public:
  QueryBounds(std::chrono::nanoseconds cpu_bound, std::chrono::nanoseconds wall_limit, platform::Instant now)
      : cpu_bound_(cpu_bound), wall_limit_(wall_limit), still_since_(now) {}

  // What the last look, `now`, saw: git's usage so far, and whether it
  // printed something since the look before.
  void looked(platform::Instant now, const platform::ChildUsage& usage, bool printed) {
    const bool touched = usage.pages_touched > last_pages_;
    if (printed || touched) cpu_mark_ = std::max(cpu_mark_, usage.cpu);
    if (printed || usage.cpu > last_cpu_) still_since_ = now;
    last_cpu_ = std::max(last_cpu_, usage.cpu);
    last_pages_ = std::max(last_pages_, usage.pages_touched);
    waiting_ = usage.waiting;
  }
  // The error of the bound passed by `now`; none while both hold. git's own
  // work is told first: where it spent the bound, it did, however long the
  // clock ran. Once another query of the request stalled, this one is not
  // waited for.
  std::optional<GitError> passed(std::string_view query, platform::Instant now) const {
    if (last_cpu_ - cpu_mark_ > cpu_bound_) return git_no_progress_error(std::string(query), cpu_bound_);
    if (platform::instant_at_or_after(now, still_since_ + wall_limit_)) return stalled(query);
    if (std::optional<GitError> earlier = RequestStall::of_process().first();
        earlier && platform::instant_at_or_after(now, still_since_ + kStillAfterStall) &&
        waiting_ == (earlier->kind == GitErrorKind::Stalled))
      return git_held_up_again_error(std::string(query), kStillAfterStall, *earlier);
    return std::nullopt;
  }
  // The error of a query that made no progress for the limit on the clock:
  // asleep, waiting for something, or ready to run but given no CPU time.
  GitError stalled(std::string_view query) const {
    return git_stalled_error(std::string(query), wall_limit_, waiting_);
  }
  // The error of a git that ended while a process it left holds its pipes
  // open past the limit on the clock: the query waited on that process.
  GitError held_open(std::string_view query) const { return git_stalled_error(std::string(query), wall_limit_, true); }
  // How long git may go on before the next look.
  std::chrono::nanoseconds until_next_look(platform::Instant now) const {
    const std::chrono::nanoseconds cpu_left = cpu_bound_ - (last_cpu_ - cpu_mark_);
    const std::chrono::nanoseconds still_left = still_since_ + wall_limit_ - now;
    return std::clamp(std::min(cpu_left, still_left), kShortestLook, kLongestLook);
  }
  // When the readers of a git that ended must have drained its pipes: what
  // is left of the limit on the clock, and at least a moment. A process that
  // escaped git's group and keeps a pipe open holds the query no longer.
  platform::Instant drain_limit(platform::Instant now) const {
    const platform::Instant limit = still_since_ + wall_limit_;
    return platform::instant_at_or_after(limit, now + kKillGrace) ? limit : now + kKillGrace;
  }

 private:
  const std::chrono::nanoseconds cpu_bound_;
  const std::chrono::nanoseconds wall_limit_;
  platform::Instant still_since_;  // when git last spent CPU time or printed
  std::chrono::nanoseconds cpu_mark_{0};  // git's CPU time at its last progress, where the bound counts from
  std::chrono::nanoseconds last_cpu_{0};
  std::uint64_t last_pages_ = 0;
  bool waiting_ = false;  // asleep at the last look
};

// How git ended: its status, and whether its sink had had enough (git was
// then stopped, or ended by itself just then).
struct GitEnded {
  ExitStatus status;
  bool sink_had_enough = false;
};

// Waits for git to end, or for its sink to have had enough, within the
// query's bounds; the error of a bound passed, or of a wait that failed (git
// is then still to be killed). Once git ended, whatever it left in its
// group is ended too, before the pipes are drained, so that no leftover
// process holds them open.
Result<GitEnded, GitError> wait_for_git(platform::Child& child, std::string_view query, QueryBounds& bounds,
                                        const PipeReader& out, GitOutputSink* sink, platform::Instant started) {
  std::uint64_t pieces_seen = 0;
  for (;;) {
    const platform::Instant now = platform::monotonic_now();
    const std::uint64_t pieces = out.pieces();
    bounds.looked(now, usage_of(child, started), pieces != pieces_seen);
    pieces_seen = pieces;
    if (std::optional<GitError> passed = bounds.passed(query, now)) return fail(std::move(*passed));
    std::chrono::nanoseconds look = bounds.until_next_look(now);
    if (sink != nullptr) look = std::min(look, kStreamedPoll);
    auto polled = child.wait_for(look);
    if (!polled) return fail(GitError::failed(std::string(query), polled.error().text()));
    const bool sated = sink != nullptr && (out.sated() || sink->enough());
    if (!polled->has_value() && !sated) continue;
    GitEnded ended;
    ended.sink_had_enough = sated;
    child.kill_group();
    auto reaped = child.wait();
    if (polled->has_value())
      ended.status = **polled;
    else if (reaped)
      ended.status = *reaped;
    return ended;
  }
}

// `error`, noted as the request's stall where git made no progress for the
// limit on the clock itself.
GitError stall_noted(GitError error) {
  if (error.stalled() && !error.after_earlier_stall)
    RequestStall::of_process().note(error);
  return error;
}

// Runs the started child to its end within `cpu_bound` of CPU time without
// progress and `wall_limit` on the clock without any, reading its output
// meanwhile.
Result<GitOutput, GitError> wait_with_timeout(platform::Child& child, std::string_view query, std::string_view input,
                                              std::chrono::nanoseconds cpu_bound, std::chrono::nanoseconds wall_limit,
                                              GitOutputSink* sink) {
  QueryPipes pipes;
  if (Result<void, GitError> started = start_pipes(child, pipes, query, input, sink); !started)
    return fail(std::move(started).error());
  const platform::Instant started = platform::monotonic_now();
  QueryBounds bounds(cpu_bound, wall_limit, started);
  Result<GitEnded, GitError> ended = wait_for_git(child, query, bounds, *pipes.out, sink, started);
  if (!ended) {
    kill_git_process(child);
    pipes.stop();
    return fail(stall_noted(std::move(ended).error()));
  }
  // The pipes now hold at most what git wrote last.
  const platform::Instant now = platform::monotonic_now();
  const bool drained = pipes.drain(ended->sink_had_enough ? now + kKillGrace : bounds.drain_limit(now));
  GitOutput output;
  output.status = ended->status;
  output.sink_had_enough = ended->sink_had_enough || pipes.out->sated();
  if (!drained && !output.sink_had_enough) return fail(stall_noted(bounds.held_open(query)));
  auto& out_outcome = pipes.out->outcome();
  if (!out_outcome) return fail(GitError::resources(std::string(query), "Git stdout reader failed"));
  if (!*out_outcome && !output.sink_had_enough)
    return fail(GitError::failed(std::string(query), out_outcome->error().text()));
  auto& err_outcome = pipes.err->outcome();
  if (!err_outcome) return fail(GitError::resources(std::string(query), "Git stderr reader failed"));
  if (!*err_outcome && !output.sink_had_enough)
    return fail(GitError::failed(std::string(query), err_outcome->error().text()));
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

long long whole_milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

GitError git_no_progress_error(std::string query, std::chrono::nanoseconds bound) {
  return GitError{std::move(query),
                  "Git query spent " + std::to_string(whole_milliseconds(bound)) +
                      "ms of CPU time without progress: it printed nothing and touched no memory it had not touched "
                      "before",
                  GitErrorKind::TimedOut};
}

GitError git_stalled_error(std::string query, std::chrono::nanoseconds limit, bool waiting) {
  const std::string ms = std::to_string(whole_milliseconds(limit)) + "ms";
  if (waiting)
    return GitError{std::move(query),
                    "Git query waited " + ms + " without progress, asleep: it spent no CPU time and printed nothing",
                    GitErrorKind::Stalled};
  return GitError{std::move(query),
                  "Git query was given no CPU time for " + ms + ", ready to run, and printed nothing",
                  GitErrorKind::Starved};
}

GitError git_held_up_again_error(std::string query, std::chrono::nanoseconds still, const GitError& earlier) {
  GitError error{std::move(query),
                 "Git query made no progress for " + std::to_string(whole_milliseconds(still)) +
                     "ms and was not waited for, as an earlier query of the request was (" + earlier.text() + ")",
                 earlier.kind};
  error.after_earlier_stall = true;
  return error;
}

void forget_request_git_stall() { RequestStall::of_process().forget(); }

SharedGitRunner NativeGitRunner::shared(NativeGitRunner runner) {
  return std::make_shared<const NativeGitRunner>(std::move(runner));
}

std::string NativeGitRunner::debug_text() const {
  return "NativeGitRunner { timeout: " + duration_text(timeout_) + ", wall_limit: " + duration_text(wall_limit_) + " }";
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
  answer->sink_had_enough = !sink.take(printed);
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
  Result<GitOutput, GitError> result = wait_with_timeout(*child, query, input, timeout_, wall_limit_, sink);
  // A process that git started and that left git's process group (setsid)
  // survives the group kill. In the engine, a child subreaper, it has become
  // a child of ours once git ended: end it with the query.
  platform::kill_orphaned_children();
  return result;
}

}  // namespace vantorel::repository
