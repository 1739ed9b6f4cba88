// Who may still be at work on an entry a writer named after itself. The
// engine's writers make entries beside what they replace (a file's temporary
// sibling, the store's building directory, the store moved aside, a planner's
// private copy), name each after their process id and the moment they named
// it (a realtime clock reading), and hold an exclusive lock on it while they
// work there, taken before the entry has its name: whoever can see the name
// finds it locked for as long as its writer runs. Whoever finds such an entry
// later (a request cleaning up what killed writers left, a check warning of
// it) asks here whether its writer may still run: only what an ended writer
// left is anyone else's to remove.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "platform/descriptor.hpp"
#include "platform/os_error.hpp"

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
// regular file), from before the entry has the name a judge reads (see
// make_locked_directory; a file is locked before it is linked into its
// directory) until the entry is renamed into place or removed; released
// when the object is dropped. Holding it tells the writer's liveness to a
// judge in any process, also one in another process-id namespace, where
// the id in the name means nothing. Taking it is best effort: a writer that
// cannot lock still works (its liveness is then judged by its process
// alone), and a judge looking at the entry at that instant is waited for
// only briefly. The lock is on the entry itself: it goes with it through a
// rename. Taking it is a step of its own (LockFile, see
// platform/fault_injection.hpp), so that a test can look at the tree just
// before.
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
  static WriterLock lock_exclusively(int fd);
  UniqueFd fd_;
};

// A directory a writer made, and its lock on it.
struct LockedDirectory {
  fs::path path;
  WriterLock lock;
};

// The hidden name ".{name}" under which a writer makes the directory `name`
// and locks it before renaming it to `name`. Nothing is ever put into a
// directory under this name: what a writer killed in between leaves is
// empty (git never sees it), and is removed by remove_ended_staging_directory.
std::string staging_name(std::string_view name);

// Makes the directory `name` (one plain component) in the directory
// `parent`, `mode` less the umask, locked from the moment it bears that
// name: it is made under staging_name(name), locked, then renamed to `name`
// without replacing anything there (EEXIST when an entry of that name
// exists). A judge that removed the staging directory in between (one that
// could not see its writer, in another process-id namespace) costs another
// attempt; a file system without such a rename gets a plain one once
// nothing stands at `name`. Steps: MakeDirectory, LockFile, Rename.
Result<LockedDirectory, OsError> make_locked_directory(const fs::path& parent, std::string_view name,
                                                       std::uint32_t mode = 0777);
// The same for a new private directory (mode 0700) in `parent` named
// `prefix` and six characters nobody can predict, as mkdtemp makes them.
Result<LockedDirectory, OsError> make_locked_temp_directory(const fs::path& parent, std::string_view prefix);

// Removes the entry `entry` of `directory`, the staging name of an entry
// whose writer is `writer` (as the entry's final name tells), when that
// writer has ended (writer_may_run) and the entry is an empty directory:
// nothing else is what a writer leaves under such a name. True when it was
// removed. Step: Remove.
bool remove_ended_staging_directory(const Directory& directory, std::string_view entry, const NamedWriter& writer);

// Whether the writer that named the entry `name` of `directory` may still be
// at work there, so that the entry is its work in progress: true when
//   (a) a lock is held on the entry (a WriterLock), or
//   (b) a process with the writer's id runs, is no kernel thread, and
//       started no later than the moment in the name (plus a small margin,
//       see the definition).
// Only when neither holds has the writer ended. (b) covers the writers of
// earlier releases, which take no lock, and a writer that could not take
// its lock (a file system without such locks); (a) covers a writer in
// another process-id namespace that shares the directory, where the id in
// the name may be anyone's: a kernel thread is never a writer, whatever its
// id. The entry is opened itself (never through a link, without blocking,
// only a directory or a regular file) to try a shared lock without waiting.
// What cannot be told is taken as running.
bool writer_may_run(const Directory& directory, std::string_view name, const NamedWriter& writer);

// Whether a process that may be `writer` runs: (b) above alone.
bool writer_process_may_run(const NamedWriter& writer);

// What a process's /proc/<pid>/stat tells of it here.
struct ProcessStat {
  std::uint64_t flags = 0;        // the 9th field: the kernel's flags of the process
  std::uint64_t start_ticks = 0;  // the 22nd: its start in clock ticks since the system booted

  bool operator==(const ProcessStat&) const = default;
};
// Both fields of the text of a /proc/<pid>/stat, counted after the command
// name in parentheses (which may itself hold spaces and parentheses); none
// for any other text.
std::optional<ProcessStat> parse_process_stat(std::string_view stat);
// Whether those flags are a kernel thread's (PF_KTHREAD).
bool is_kernel_thread(const ProcessStat& stat);

}  // namespace vantorel::platform
