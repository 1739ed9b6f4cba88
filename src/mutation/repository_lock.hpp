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

namespace vantorel::mutation {

// The lock file's name inside the git directory.
inline constexpr std::string_view kLockFileName = "vantorel-mutation.lock";

// The code of a request refused because the lock cannot be taken.
inline constexpr std::string_view kLockFailedCode = "mutation.lock-failed";

// A held lock and the directory it lives in, where an apply also keeps its
// journal. The lock is released when the object is dropped.
struct RepositoryLock {
  platform::FileLock file;
  platform::Directory directory;
  std::filesystem::path directory_path;
};

// The link-free path of the worktree's git directory, where the lock lives;
// none for a root without one. Makes nothing.
std::optional<std::filesystem::path> lock_directory_path(const std::filesystem::path& root);

// Waits for and takes the lock of the repository at `root`. The lock file
// lives in the worktree's git directory (".git", or the one a ".git" file
// names), never in the working tree, and is made there when missing. Only a
// root without a git directory takes none (nothing). Where there is a git
// directory but its lock cannot be taken (what stands at the lock's name is
// not a regular file, or the directory refuses to make it), the error is
// the message that names the lock and why: a request must then write
// nothing, since another could be writing unseen.
Result<std::optional<RepositoryLock>, std::string> lock_repository(const std::filesystem::path& root);

// A look at the lock that neither waits nor makes anything, for a reader
// that must tell a running apply from one that a process left unfinished.
struct LockProbe {
  // A process holds the lock now.
  bool held = false;
  // The lock taken shared while the probe lives, when the file is there and
  // nobody held it: no writer starts before the probe is dropped.
  std::optional<platform::FileLock> shared;
};
// Probes the lock of the repository at `root`. A root without a git
// directory, a missing lock file, or one that cannot be opened as a lock
// (which no process can hold either) is not held.
LockProbe probe_repository_lock(const std::filesystem::path& root);

}  // namespace vantorel::mutation
