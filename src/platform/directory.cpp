/*
 * Carries out file-system calls relative to an open directory descriptor, and takes advisory locks
 * on files and directories reached the same way. The operations that take a single entry name
 * first check that it is one plain component, so a bad name reaches no system call; those
 * resolving a longer relative path either walk it one component at a time or leave the bounds to
 * the kernel. Most changes then ask the fault hook before acting, and system failures come back as
 * the errno read right after the call. Locks live as long as the descriptor they were taken on.
 */
#include "platform/directory.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/fs.hpp"
#include "platform/posix_files.hpp"

namespace vantorel::platform {

namespace {

using detail::fault_before;
using detail::from_stat;
using detail::open_at;

// An entry name must be one plain component.
bool plain_name(std::string_view name) {
  // A slash would let one name walk through several directories, where O_NOFOLLOW guards just the
  // last. An embedded NUL would cut the name short at the system call, so "a\0b" would act on "a".
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// `name` as a terminated string, when it is a plain name.
Result<std::string, OsError> plain(std::string_view name) {
  // The copy is needed because a string_view need not end in a NUL, which the system calls rely
  // on.
  if (!plain_name(name)) return fail(OsError{EINVAL});
  return std::string(name);
}

// openat2 with the resolution kept beneath `dir_fd`, retried while interrupted.
int open_beneath_fd(int dir_fd, const char* relative, std::uint64_t flags) {
  struct open_how how;
  // openat2 refuses a call whose unused fields are not zero, such as `mode` when nothing is being
  // created, so the whole structure is cleared before the two fields in use are set.
  std::memset(&how, 0, sizeof how);
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

}  // namespace

Result<Directory, OsError> Directory::open(const fs::path& path, FinalLink final_link) {
  const int flags = detail::kOpenDirectory | (final_link == FinalLink::Refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(open_at(AT_FDCWD, path.c_str(), flags));
  if (!fd.valid()) return fail(last_os_error());
  return Directory(std::move(fd));
}

Result<Directory, OsError> Directory::open_anchor(const fs::path& path) {
  // An O_PATH descriptor can serve as the starting point of fstatat or openat, but calls that work
  // on the open file itself, such as fsync and flock, fail on it with EBADF.
  UniqueFd fd(open_at(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_os_error());
  return Directory(std::move(fd));
}

Result<Directory, OsError> Directory::duplicate() const {
  // The new descriptor shares its open file description with the old one, including the read
  // position and any flock. The close-on-exec flag is set in the same call, so no program started
  // meanwhile by another thread inherits it.
  UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd.valid()) return fail(last_os_error());
  return Directory(std::move(fd));
}

Result<DirListing, OsError> Directory::list() const { return detail::list_open_directory(fd_.get()); }

Result<std::optional<FileMetadata>, OsError> Directory::child_metadata(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  struct stat st;
  if (::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is a success holding an empty optional, so callers test the result first and
    // then the optional.
    if (errno == ENOENT) return std::optional<FileMetadata>();
    return fail(last_os_error());
  }
  return std::optional<FileMetadata>(from_stat(st));
}

Result<Directory, OsError> Directory::open_child(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  UniqueFd fd(open_at(fd_.get(), n->c_str(), detail::kOpenDirectory | O_NOFOLLOW));
  if (!fd.valid()) {
    // Saved now because the fstatat below may overwrite errno.
    OsError error = last_os_error();
    // The system reports a link here as "not a directory"; say what it is.
    struct stat st;
    // If this second look fails, or finds something other than a link, the original ENOTDIR
    // stands.
    if (error.code == ENOTDIR && ::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      error = OsError{ELOOP};
    return fail(error);
  }
  return Directory(std::move(fd));
}

Result<Directory, OsError> Directory::open_descendant(std::string_view relative) const {
  // Starting from a descriptor of its own lets the loop replace `current` at each level and leaves
  // this object untouched.
  Result<Directory, OsError> current = duplicate();
  while (current && !relative.empty()) {
    // For "a/b" the first turn opens "a" and leaves "b"; the second finds no slash, opens "b" and
    // ends the loop. "a/" gives the same directory as "a", while "/a" and "a//b" produce an empty
    // component and fail with EINVAL.
    const std::size_t slash = relative.find('/');
    // The child is opened before the assignment drops its parent, so at most one level stays open
    // between turns. An error stored here ends the loop and is returned.
    current = current->open_child(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return current;
}

Result<InputFile, OsError> Directory::open_file(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  if (auto fault = fault_before(FsStep::ReadFile, name)) return fail(*fault);
  const int fd = open_at(fd_.get(), n->c_str(), detail::kOpenForReading | O_NOFOLLOW);
  if (fd < 0) return fail(last_os_error());
  return InputFile::from_opened(fd);
}

Result<std::string, OsError> Directory::read_child(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  const UniqueFd fd(open_at(fd_.get(), n->c_str(), detail::kOpenForReading | O_NOFOLLOW));
  if (!fd.valid()) return fail(last_os_error());
  auto st = detail::status_of(fd.get());
  if (!st) return fail(st.error());
  // The kind is read from the opened descriptor, not from the name, so the file checked is the
  // very file read below, even if the entry is swapped meanwhile.
  if (!S_ISREG(st->st_mode)) return fail(detail::refusal_for(detail::type_of_mode(st->st_mode)));
  std::string bytes;
  VANTOREL_TRY(detail::read_rest_into(fd.get(), static_cast<std::uint64_t>(st->st_size), bytes));
  return bytes;
}

Result<Directory, OsError> Directory::open_beneath(const char* relative) const {
  // `relative` may have several components and is not checked by `plain`; the resolve flags keep
  // it below this directory. O_NOFOLLOW is left out because links that stay inside are allowed.
  UniqueFd fd(open_beneath_fd(fd_.get(), relative, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(last_os_error());
  return Directory(std::move(fd));
}

Result<InputFile, OsError> Directory::open_file_beneath(const char* relative) const {
  const int fd = open_beneath_fd(fd_.get(), relative, detail::kOpenForReading);
  if (fd < 0) return fail(last_os_error());
  return InputFile::from_opened(fd);
}

Result<void, OsError> Directory::make_child(std::string_view name, std::uint32_t mode) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  // Asked after the name check, so a call refused for its name never uses up a numbered step.
  if (auto fault = fault_before(FsStep::MakeDirectory, name)) return fail(*fault);
  if (::mkdirat(fd_.get(), n->c_str(), static_cast<mode_t>(mode)) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> Directory::write_new_child(std::string_view name, std::string_view bytes, NewFile how) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  return detail::write_new_at(fd_.get(), n->c_str(), bytes, how, name);
}

Result<void, OsError> Directory::link_child(std::string_view name, const Directory& from,
                                            std::string_view from_name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  auto source = plain(from_name);
  if (!source) return fail(source.error());
  if (auto fault = fault_before(FsStep::Link, name)) return fail(*fault);
  // With flags of 0, a symbolic link at `from_name` gets the further name itself; its target is
  // not linked.
  if (::linkat(from.fd_.get(), source->c_str(), fd_.get(), n->c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> Directory::replace_child(std::string_view name, std::string_view bytes) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  // Stays empty when no file stands at the name, which tells the helper that there are no
  // permission bits to carry over.
  std::optional<std::uint32_t> keep_mode;
  {
    struct stat st;
    if (::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Refused before the temporary sibling exists. A rename would otherwise put the new file in
      // place of a link or a pipe without complaint.
      if (!S_ISREG(st.st_mode)) return fail(detail::refusal_for(detail::type_of_mode(st.st_mode)));
      // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
      // 0644.
      keep_mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    } else if (errno != ENOENT) {
      return fail(last_os_error());
    }
  }
  // The sibling lies in the same directory, as a rename replaces a file in one step only within a
  // single file system.
  const std::string temp = temporary_sibling_name(name);
  VANTOREL_TRY(detail::replace_through_sibling(fd_.get(), n->c_str(), temp.c_str(), keep_mode, bytes, name));
  // Makes the rename itself durable.
  return flush();
}

Result<void, OsError> Directory::remove_child(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  if (auto fault = fault_before(FsStep::Remove, name)) return fail(*fault);
  if (::unlinkat(fd_.get(), n->c_str(), 0) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> Directory::remove_child_directory(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  if (auto fault = fault_before(FsStep::Remove, name)) return fail(*fault);
  // AT_REMOVEDIR makes this act as rmdir, so a file or a link at the name fails with ENOTDIR.
  if (::unlinkat(fd_.get(), n->c_str(), AT_REMOVEDIR) != 0) return fail(last_os_error());
  return {};
}

Result<void, OsError> Directory::remove_child_tree(std::string_view name) const {
  auto n = plain(name);
  if (!n) return fail(n.error());
  // The whole tree counts as one step, and a fault here strikes before anything below has been
  // removed.
  if (auto fault = fault_before(FsStep::RemoveTree, name)) return fail(*fault);
  {
    // open_child refuses a link or a non-directory before anything is deleted. The inner block
    // closes the child's descriptor before the directory itself is removed.
    auto child = open_child(name);
    if (!child) return fail(child.error());
    detail::remove_contents(child->fd_.get());
  }
  if (::unlinkat(fd_.get(), n->c_str(), AT_REMOVEDIR) != 0) return fail(last_os_error());
  return {};
}

namespace {

// Removes the entry `name` of the directory `fd` when it is a regular file
// (never a link, nor what one names); one already gone is no failure.
Result<void, OsError> remove_regular_child(int fd, const std::string& name) {
  struct stat st;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(last_os_error());
  }
  if (!S_ISREG(st.st_mode)) return {};
  // Asked only once a regular file has been found, so entries passed over are not counted as
  // steps.
  if (auto fault = fault_before(FsStep::Remove, name)) return fail(*fault);
  // Another process may remove the entry between the look and this call; the aim is then already
  // met.
  if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
  return {};
}

}  // namespace

Result<void, OsError> Directory::remove_temporary_siblings(const std::vector<std::string>& names,
                                                          FunctionRef<bool(const TemporarySibling&)> selected) const {
  // Every name is checked before the first removal, so one bad name among many leaves the
  // directory unchanged.
  if (!std::all_of(names.begin(), names.end(), [](const std::string& name) { return plain_name(name); }))
    return fail(OsError{EINVAL});
  if (names.empty()) return {};
  auto listing = list();
  if (!listing) return fail(listing.error());
  // A listing can arrive and still carry an error of its own; it is then given up before any entry
  // is touched.
  if (listing->error) return fail(*listing->error);
  for (const DirEntry& entry : listing->entries) {
    // Every sibling's name is hidden, and a regular file (as far as the
    // listing tells; the removal looks again).
    if (entry.name[0] != '.' || (entry.type != FileType::File && entry.type != FileType::Unknown)) continue;
    for (const std::string& name : names) {
      const std::optional<NamedWriter> writer = temporary_sibling_writer(entry.name, name);
      if (!writer) continue;
      if (selected(TemporarySibling{*this, entry.name, name, *writer})) {
        // The first failed removal ends the work; siblings removed before it stay removed.
        if (auto removed = remove_regular_child(fd_.get(), entry.name); !removed) return removed;
      }
      // An entry is offered to `selected` at most once, even when `names` holds duplicates, and
      // one it declines is not tried against the remaining names.
      break;
    }
  }
  return {};
}

Result<void, OsError> Directory::flush() const {
  // The directory itself is the subject of this step, so the hook is given "." in place of an
  // entry name.
  if (auto fault = fault_before(FsStep::SyncDirectory, ".")) return fail(*fault);
  return detail::flush_directory(fd_.get());
}

void Directory::release_cached_pages(std::string_view name) const {
  if (!plain_name(name)) return;
  const std::string n(name);
  const UniqueFd file(open_at(fd_.get(), n.c_str(), detail::kOpenForReading | O_NOFOLLOW));
  // A length of 0 means up to the end of the file. The result is dropped because this is only
  // advice to the kernel.
  if (file.valid()) (void)::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
}

namespace {

// Opens the lock file `name` of the directory `dir_fd` with `flags` (to
// which the open adds no link, no blocking), when it is a regular file:
// what stands there is looked at first, so that nothing else is ever opened
// (opening a device can act on it), and the opened file again, since the
// entry may have been swapped in between.
Result<UniqueFd, OsError> open_lock_file(int dir_fd, const std::string& name, int flags) {
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) return fail(detail::refusal_for(detail::type_of_mode(st.st_mode)));
  } else if (errno != ENOENT) {
    return fail(last_os_error());
  }
  // The mode counts only when `flags` holds O_CREAT. Without it a missing file fails here with
  // ENOENT, which try_shared turns into "no lock file".
  UniqueFd fd(open_at(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  if (!fd.valid()) return fail(last_os_error());
  auto opened = detail::status_of(fd.get());
  if (!opened) return fail(opened.error());
  if (!S_ISREG(opened->st_mode)) return fail(detail::refusal_for(detail::type_of_mode(opened->st_mode)));
  return fd;
}

// Whether the file open as `fd` is still the one at `name` in the directory
// `dir_fd`: still linked, and the same file (device and inode) as the entry.
Result<bool, OsError> still_at_name(int dir_fd, const std::string& name, int fd) {
  auto opened = detail::status_of(fd);
  if (!opened) return fail(opened.error());
  // Both checks are needed: a deleted lock file has no links left, while one renamed away still
  // has a link but no longer matches the entry at the name.
  if (opened->st_nlink == 0) return false;
  struct stat st;
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail(last_os_error());
  }
  // Inode numbers are unique only within one device, so both must agree.
  return st.st_dev == opened->st_dev && st.st_ino == opened->st_ino;
}

// `flock` with `operation`, retried while interrupted.
Result<void, OsError> flock_fd(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    // With LOCK_NB a conflicting lock shows up here as EWOULDBLOCK and is returned at once;
    // without it the call waits.
    if (errno != EINTR) return fail(last_os_error());
  }
  return {};
}

// A new open of the directory `dir_fd` itself, locked with `operation`: an
// open of its own, so that the lock is this one's and no other descriptor's.
Result<UniqueFd, OsError> lock_directory_fd(int dir_fd, int operation) {
  if (auto fault = fault_before(FsStep::LockFile, ".")) return fail(*fault);
  // Opening "." creates a separate open file description, which is what flock ties a lock to; a
  // duplicated descriptor would share the lock of its original.
  UniqueFd fd(open_at(dir_fd, ".", detail::kOpenDirectory));
  if (!fd.valid()) return fail(last_os_error());
  VANTOREL_TRY(flock_fd(fd.get(), operation));
  return fd;
}

}  // namespace

Result<FileLock, OsError> FileLock::acquire(const Directory& directory, std::string_view name) {
  auto n = plain(name);
  if (!n) return fail(n.error());
  // Each turn opens the name afresh. A descriptor that turns out to be stale is closed at the end
  // of its turn, which also lets go of its lock.
  for (;;) {
    if (auto fault = fault_before(FsStep::LockFile, name)) return fail(*fault);
    auto fd = open_lock_file(directory.fd_.get(), *n, O_RDWR | O_CREAT);
    if (!fd) return fail(fd.error());
    VANTOREL_TRY(flock_fd(fd->get(), LOCK_EX));
    // A lock on a file that no longer stands at the name keeps out only
    // those who opened it before: whoever opens the name now finds another.
    auto kept = still_at_name(directory.fd_.get(), *n, fd->get());
    if (!kept) return fail(kept.error());
    if (*kept) return FileLock(std::move(fd).value());
  }
}

Result<std::optional<FileLock>, OsError> FileLock::try_shared(const Directory& directory, std::string_view name) {
  auto n = plain(name);
  if (!n) return fail(n.error());
  if (auto fault = fault_before(FsStep::LockFile, name)) return fail(*fault);
  auto fd = open_lock_file(directory.fd_.get(), *n, O_RDONLY);
  if (!fd) {
    if (fd.error().code == ENOENT) return std::optional<FileLock>();
    return fail(fd.error());
  }
  // A conflict is an error, unlike a missing file, so callers can tell "held exclusively" from
  // "nothing to lock".
  VANTOREL_TRY(flock_fd(fd->get(), LOCK_SH | LOCK_NB));
  return std::optional<FileLock>(FileLock(std::move(fd).value()));
}

Result<FileLock, OsError> FileLock::acquire_directory(const Directory& directory) {
  auto fd = lock_directory_fd(directory.fd_.get(), LOCK_EX);
  if (!fd) return fail(fd.error());
  return FileLock(std::move(fd).value());
}

Result<FileLock, OsError> FileLock::try_shared_directory(const Directory& directory) {
  // No optional is needed here, unlike try_shared: the directory is already open, so there is no
  // missing case to report.
  auto fd = lock_directory_fd(directory.fd_.get(), LOCK_SH | LOCK_NB);
  if (!fd) return fail(fd.error());
  return FileLock(std::move(fd).value());
}

}  // namespace vantorel::platform
