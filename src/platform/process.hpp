// Child processes with piped output, contained in their own process group.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "platform/descriptor.hpp"
#include "platform/os_error.hpp"

namespace vantorel::platform {

// How a child ended: its exit code, or the signal that killed it.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code && *code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

// A one-shot signal that wakes `read_pipe_to_end` on another thread.
class CancelEvent {
 public:
  CancelEvent();
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;
  // Fails only when the system cannot make the event.
  bool valid() const { return read_.valid() && write_.valid(); }
  void signal();
  int fd() const { return read_.get(); }

 private:
  UniqueFd read_;
  UniqueFd write_;
};

// The path of `program` as a child would be started from it: a name with a
// slash as it stands, any other the first regular, executable file of that
// name in the absolute directories of PATH (/usr/local/bin:/usr/bin:/bin
// where PATH is unset). ENOENT where there is none.
Result<std::string, OsError> find_program(const std::string& program);

// Reads a pipe until its end. Fails with the read error, or with ECANCELED
// when `cancel` is signalled first.
Result<std::string, OsError> read_pipe_to_end(const UniqueFd& pipe, const CancelEvent* cancel);

// Reads a pipe as it is written: `take` gets each piece read, until the
// end, or until it answers false (nothing more is wanted; the rest stays
// unread). Fails as read_pipe_to_end does.
Result<void, OsError> read_pipe_pieces(const UniqueFd& pipe, const CancelEvent* cancel,
                                       FunctionRef<bool(std::string_view)> take);

// Writes `bytes` into a pipe, then closes it. A reader that closed its end
// before taking everything is no failure here (what it did with less is
// its own answer to give): the write stops, and no SIGPIPE reaches the
// process. Fails with the write error, or with ECANCELED when `cancel` is
// signalled first (a reader that neither reads nor ends, say). Call it on
// a thread of its own: it blocks while the pipe is full.
Result<void, OsError> write_pipe_and_close(UniqueFd pipe, std::string_view bytes, const CancelEvent& cancel);

// Environment variables, as name and value.
using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// The variables of this process's environment, in its order.
EnvironmentVariables environment_variables();

struct ChildOptions {
  // A program name without "/" is looked up in the absolute directories of
  // PATH (relative entries are skipped, so the working directory is never
  // searched); a name with "/" is used as it stands.
  std::string program;
  std::vector<std::string> args;  // without the program name
  std::filesystem::path working_dir;
  // The child's whole environment: nothing of the engine's own reaches it
  // unless it is here.
  EnvironmentVariables environment;
  // Whether standard input is a pipe whose writing end the Child holds
  // (take_stdin); otherwise it reads the null device.
  bool piped_input = false;
};

// What a running child has done so far, as the system counts it.
struct ChildUsage {
  // The CPU time (user and system) spent: the work it did, however long it
  // waited for a CPU that other work held.
  std::chrono::nanoseconds cpu{0};
  // The pages of memory it touched for the first time (the faults the
  // system served it, minor and major): each new piece of memory it takes,
  // and each part of a mapped file it reads for the first time. A process
  // that goes round in memory it already holds adds none.
  std::uint64_t pages_touched = 0;
  // Whether it is asleep, waiting for something (a file, a pipe, a disk, a
  // lock, a signal to go on), rather than ready to run.
  bool waiting = false;
};

// A running child. Standard input reads the null device, or a pipe
// (ChildOptions::piped_input); standard output and standard error are pipes;
// no other descriptor of the engine is passed on.
// The child leads a new process group, is killed when the thread that started
// it ends, and is killed with its whole group when the Child is destroyed
// without having been reaped.
class Child {
 public:
  // Starts the child. Failing to find the program, to enter the working
  // directory or to execute the program is reported here.
  static Result<Child, OsError> spawn(const ChildOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  int pid() const { return pid_; }
  // The writing end of the input pipe (invalid unless piped_input), and the
  // read ends of the output pipes; each can be taken once.
  UniqueFd take_stdin() { return std::move(stdin_); }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  // Whether the child has ended, without waiting and without reaping it (its
  // process id stays reserved, so the group can still be killed safely).
  Result<std::optional<ExitStatus>, OsError> try_wait();
  // Waits up to `limit` for the child to end, without reaping it; nothing
  // when it still runs. Sleeps on a process descriptor where the system has
  // them, so an ending child is seen at once.
  Result<std::optional<ExitStatus>, OsError> wait_for(std::chrono::nanoseconds limit);
  // What the child has done so far, as the system counts it (with what the
  // children it has waited for did): readable until the child is reaped.
  Result<ChildUsage, OsError> usage() const;
  // Kills every process of the child's group (the child included) with SIGKILL.
  void kill_group();
  // Waits for the child to end and reaps it.
  Result<ExitStatus, OsError> wait();

 private:
  Child() = default;
  int pid_ = -1;
  bool reaped_ = false;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
  UniqueFd pidfd_;  // readable once the child has ended; invalid where unsupported
};

// Makes this process the reaper of every orphaned descendant: a process that
// a child starts and that outlives its parent (a daemon that called setsid()
// to leave the child's process group) becomes a child of this process instead
// of escaping to init, where nothing could end it. False when the system
// refuses.
bool become_child_subreaper();

// Kills with SIGKILL, and reaps, every child process of this process that no
// live Child owns, until none is left: the orphans that a subreaper collects
// (see become_child_subreaper). Children that a Child still owns are left to
// it, so a query running on another thread is never disturbed.
void kill_orphaned_children();

}  // namespace vantorel::platform
