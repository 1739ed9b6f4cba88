// Who may still be at work on an entry a writer named after itself. The
// engine's writers make entries beside what they replace (a file's temporary
// sibling, the store's building directory, the store moved aside, a planner's
// private copy), name each after their process id and the moment they named
// it (a realtime clock reading), and hold an exclusive lock on it while they
// work there. Whoever finds such an entry later (a request cleaning up what
// killed writers left, a check warning of it) asks here whether its writer
// may still run: only what an ended writer left is anyone else's to remove.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/descriptor.hpp"

namespace vantorel::platform {

namespace fs = std::filesystem;

class Directory;

// A writer as the name of an entry it made tells it.
struct NamedWriter {
  std::uint32_t process = 0;      // its process id
  std::uint64_t named_at_ns = 0;  // when it named the entry: realtime nanoseconds since the Unix epoch

  bool operator==(const NamedWriter&) const = default;
};

// The name of a new temporary sibling of the file `name`, unique on this
// machine: ".{name}.tmp-{process id}-{clock reading}-{counter}", the clock
// reading in nanoseconds since the Unix epoch (0 before it), the counter this
// process's own.
std::string temporary_sibling_name(std::string_view name);
// The writer of `entry` when it is exactly a name temporary_sibling_name(name)
// gives: the three numbers in plain decimal (no sign, no leading zero), the
// process id above 0 and below the system's limit (process_id_limit), the
// clock reading and the counter within 64 bits. None for any other name.
std::optional<NamedWriter> temporary_sibling_writer(std::string_view entry, std::string_view name);

// The exclusive lock a writer holds on an entry it made (a directory or a
// regular file), from right after making it until the entry is renamed into
// place or removed; released when the object is dropped. Holding it tells
// the writer's liveness to a judge in any process, also one in another
// process-id namespace, where the id in the name means nothing. Taking it is
// best effort: a writer that cannot lock still works (its liveness is then
// judged by its process alone), and a judge looking at the entry at that
// instant is waited for only briefly.
class WriterLock {
 public:
  WriterLock() = default;  // holds nothing
  // Locks the directory or regular file at `path`, a final link refused.
  static WriterLock hold(const fs::path& path);
  // Locks the file open at `fd` through a descriptor of its own (closing
  // `fd` afterwards keeps the lock).
  static WriterLock hold_open(int fd);

  bool held() const { return fd_.valid(); }

 private:
  explicit WriterLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Whether the writer that named the entry `name` of `directory` may still be
// at work there, so that the entry is its work in progress: true when
//   (a) a lock is held on the entry (a WriterLock), or
//   (b) a process with the writer's id runs and started no later than the
//       moment in the name (plus a small margin, see the definition).
// Only when neither holds has the writer ended. (b) covers the writers of
// earlier releases, which take no lock, and the instant between making an
// entry and locking it; (a) covers a writer in another process-id namespace
// that shares the directory. The entry is opened itself (never through a
// link, without blocking, only a directory or a regular file) to try a
// shared lock without waiting. What cannot be told is taken as running.
bool writer_may_run(const Directory& directory, std::string_view name, const NamedWriter& writer);

// Whether a process that may be `writer` runs: (b) above alone.
bool writer_process_may_run(const NamedWriter& writer);

// The start of a process in clock ticks since the system booted, from the
// text of its /proc/<pid>/stat (the 22nd field, counted after the command
// name in parentheses, which may itself hold spaces and parentheses); none
// for any other text.
std::optional<std::uint64_t> parse_process_start_ticks(std::string_view stat);

}  // namespace vantorel::platform
