// One change to a repository's work items at a time: requests of separate
// processes take an exclusive lock before they load the repository and hold
// it until their apply is done, so two plans never interleave.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/directory.hpp"
#include "repository/git_directory.hpp"

namespace vantorel::mutation {

// The lock file's name inside the git directory.
inline constexpr std::string_view kLockFileName = "vantorel-mutation.lock";
// The journal's name beside it, for a root at the top of its work tree.
inline constexpr std::string_view kJournalFileName = "vantorel-mutation.journal";

// The code of a request refused because the lock cannot be taken, and of
// the warning of "validate" that cannot tell whether a request holds it.
inline constexpr std::string_view kLockFailedCode = "mutation.lock-failed";

// The git directory, open, where a root's lock and its apply journal live,
// and the name of that root's journal there.
struct JournalPlace {
  platform::Directory directory;
  std::filesystem::path directory_path;  // link-free
  std::string journal_name;
};

// A held lock and the directory it lives in, where an apply also keeps its
// journal. The lock is released when the object is dropped.
struct RepositoryLock {
  platform::FileLock file;
  // The git directory's own lock, taken after the file's: it holds however
  // the file is deleted meanwhile.
  platform::FileLock directory_lock;
  JournalPlace place;
};

// Waits for and takes the lock of the repository of `root`, in the git
// directory that repository::locate_repository finds for it (never in the
// working tree), where the lock file is made when missing: first the file
// `vantorel-mutation.lock`, then the directory itself, so every root of one
// repository takes its turn with every other. Only a root in no repository
// takes none (nothing). Where there is a git directory but its lock cannot
// be taken (what stands at the lock's name is not a regular file, or the
// directory refuses to make it), or a ".git" that git would not accept, the
// error is the message that names the lock or the ".git" and why: a request
// must then write nothing, since another could be writing unseen.
Result<std::optional<RepositoryLock>, std::string> lock_repository(const std::filesystem::path& root);

// A look at the lock that neither waits nor makes anything, for a reader
// that must tell a running apply from one that a process left unfinished.
struct LockProbe {
  enum class State : std::uint8_t {
    Free,     // nobody holds it: the journal, if any, was left unfinished
    Held,     // a process holds it now
    Unknown,  // it cannot be told: `reason` says why
  };
  State state = State::Free;
  // Unknown: the warning's text, naming the lock and why.
  std::string reason;
  // Free, in a repository: where the root's journal is, and the lock taken
  // shared (its file's, when there is one, and the directory's) while the
  // probe lives, so that no writer starts before the probe is dropped.
  std::optional<JournalPlace> place;
  std::optional<platform::FileLock> shared_file;
  std::optional<platform::FileLock> shared_directory;
};
// Probes the lock of the repository of `root`. A root in no repository, or
// with a ".git" of its own that git would refuse (no request can take its
// lock either), is Free without a place; a root below the top whose
// repository git cannot tell (it refuses the repository, or does not answer
// in time) is Unknown, with git's reason and the way out. A missing lock
// file is not held, unless the directory's lock is.
LockProbe probe_repository_lock(const std::filesystem::path& root);

// The journal's name for a root at `prefix` within its work tree: the one
// that earlier releases knew at the top, one of the prefix's own below it,
// so that no journal is recovered against another root of the repository.
std::string journal_file_name(std::string_view prefix);

}  // namespace vantorel::mutation
