#include "mutation/repository_lock.hpp"

#include <cerrno>

#include "digest/sha256.hpp"

namespace vantorel::mutation {

namespace {

// Why the lock at `lock_path` could not be taken or looked at, for the
// person who must clear the way: what stands there when it is not a regular
// file (the system's words for that are "Too many levels of symbolic links"
// and "Invalid argument"), else the system's text.
std::string lock_reason(const platform::Directory* directory, const platform::OsError& error) {
  std::string reason = error.text();
  if (directory != nullptr) {
    if (auto found = directory->child_metadata(kLockFileName); found && *found) {
      switch ((*found)->type) {
        case platform::FileType::File: break;
        case platform::FileType::Directory: reason = "it is a directory, not a regular file"; break;
        case platform::FileType::Symlink: reason = "it is a symbolic link, not a regular file"; break;
        default: reason = "it is a pipe, a socket or a device, not a regular file"; break;
      }
      if ((*found)->type != platform::FileType::File) reason += "; remove it, and the next request makes the file";
    }
  }
  return reason;
}

std::string lock_failure(const platform::Directory* directory, const std::filesystem::path& lock_path,
                         const platform::OsError& error) {
  return "cannot take the repository's lock " + lock_path.string() + ": " + lock_reason(directory, error);
}

std::string probe_failure(const platform::Directory* directory, const std::filesystem::path& lock_path,
                          const platform::OsError& error) {
  return "cannot tell whether a request holds the repository's lock " + lock_path.string() +
         ", so no unfinished apply was looked for: " + lock_reason(directory, error);
}

}  // namespace

std::string journal_file_name(std::string_view prefix) {
  if (prefix.empty()) return std::string(kJournalFileName);
  return "vantorel-mutation-" + digest::sha256_hex(prefix).substr(0, 16) + ".journal";
}

Result<std::optional<RepositoryLock>, std::string> lock_repository(const std::filesystem::path& root) {
  repository::RepositoryLocation location = repository::locate_repository(root);
  if (location.place == repository::RepositoryPlace::None) return std::optional<RepositoryLock>();
  if (location.place == repository::RepositoryPlace::Refused)
    return fail("cannot take the repository's lock: " + location.problem + "; " + location.remedy);
  const std::filesystem::path lock_path = location.git_dir / kLockFileName;
  // The directory is opened by its link-free path, so the lock file and the
  // journal beside it are reached through one descriptor of one directory.
  auto directory = platform::Directory::open(location.git_dir, platform::FinalLink::Refuse);
  if (!directory) return fail(lock_failure(nullptr, lock_path, directory.error()));
  // The file first, as earlier releases take it, then the directory: every
  // process takes them in this order, so none waits for the file while
  // holding the directory.
  auto file = platform::FileLock::acquire(*directory, kLockFileName);
  if (!file) return fail(lock_failure(&*directory, lock_path, file.error()));
  auto whole = platform::FileLock::acquire_directory(*directory);
  if (!whole) return fail(lock_failure(nullptr, lock_path, whole.error()));
  return std::optional<RepositoryLock>(
      RepositoryLock{std::move(file).value(), std::move(whole).value(),
                     JournalPlace{std::move(directory).value(), std::move(location.git_dir),
                                  journal_file_name(location.prefix)}});
}

LockProbe probe_repository_lock(const std::filesystem::path& root) {
  LockProbe probe;
  repository::RepositoryLocation location = repository::locate_repository(root);
  const auto unknown = [&](std::string reason) {
    LockProbe told;
    told.state = LockProbe::State::Unknown;
    told.reason = std::move(reason);
    return told;
  };
  // Where git cannot tell which repository holds a root below the top of a
  // work tree, the lock of the repository it is in may be held, by a
  // request at another root of it, and a journal of this root's may wait
  // there: neither can be looked at.
  if (location.place == repository::RepositoryPlace::Refused && location.from_above)
    return unknown("cannot tell whether a request holds the repository's lock, so no unfinished apply was looked "
                   "for: " +
                   location.problem + "; " + location.remedy);
  if (!location.found()) return probe;
  const std::filesystem::path lock_path = location.git_dir / kLockFileName;
  auto directory = platform::Directory::open(location.git_dir, platform::FinalLink::Refuse);
  if (!directory) return unknown(probe_failure(nullptr, lock_path, directory.error()));
  // In the writers' order: the file, then the directory, whose lock tells a
  // holder whose file was deleted under it.
  auto file = platform::FileLock::try_shared(*directory, kLockFileName);
  if (!file) {
    if (file.error().code == EWOULDBLOCK) {
      probe.state = LockProbe::State::Held;
      return probe;
    }
    return unknown(probe_failure(&*directory, lock_path, file.error()));
  }
  auto whole = platform::FileLock::try_shared_directory(*directory);
  if (!whole) {
    if (whole.error().code == EWOULDBLOCK) {
      probe.state = LockProbe::State::Held;
      return probe;
    }
    return unknown(probe_failure(nullptr, lock_path, whole.error()));
  }
  probe.shared_file = std::move(file).value();
  probe.shared_directory = std::move(whole).value();
  probe.place = JournalPlace{std::move(directory).value(), std::move(location.git_dir),
                             journal_file_name(location.prefix)};
  return probe;
}

}  // namespace vantorel::mutation
