// Open directories: the one way the engine works relative to a directory it
// has opened, one name at a time, never following a symbolic link. Code that
// reads or writes a tree it does not trust walks it with these, so a link
// placed anywhere on the way cannot carry a write (or a read) somewhere else;
// a walk also resolves one name per directory instead of a whole path from
// the top each time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "platform/descriptor.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/writer_liveness.hpp"

namespace vantorel::platform {

// Whether opening a directory by its path follows a link that is its last
// component (links before it are followed either way).
enum class FinalLink : std::uint8_t { Follow, Refuse };

// An open directory. It refers to the directory itself, whatever happens to
// its path later. The `name` of the child operations is one plain component
// (EINVAL otherwise), and a link there is never followed.
class Directory {
 public:
  // Opens the directory at `path`, for everything below.
  static Result<Directory, OsError> open(const fs::path& path, FinalLink final_link = FinalLink::Follow);
  // Opens the directory at `path` only as the anchor of names below it: no
  // permission to read it is needed, and it can be neither listed nor flushed.
  static Result<Directory, OsError> open_anchor(const fs::path& path);

  Directory(Directory&&) noexcept = default;
  Directory& operator=(Directory&&) noexcept = default;

  // A second descriptor of the same directory, for an owner of its own.
  Result<Directory, OsError> duplicate() const;

  // --- Reading ---
  // Lists the directory from its start, as read_dir does.
  Result<DirListing, OsError> list() const;
  // The metadata of the entry `name` itself (a link reports Symlink);
  // nothing when there is no such entry.
  Result<std::optional<FileMetadata>, OsError> child_metadata(std::string_view name) const;
  // Opens the subdirectory `name`; a link (ELOOP) or a non-directory
  // (ENOTDIR) is refused.
  Result<Directory, OsError> open_child(std::string_view name) const;
  // Opens the directory at the "/"-separated `relative` below, one component
  // at a time as open_child does (no link anywhere on the way); "" is this
  // directory itself, opened again.
  Result<Directory, OsError> open_descendant(std::string_view relative) const;
  // Opens the entry `name` for reading, as InputFile::open does with links
  // refused (ELOOP).
  Result<InputFile, OsError> open_file(std::string_view name) const;
  // Reads the regular file `name` whole; a link (ELOOP), a directory (EISDIR)
  // or any other kind of file (EINVAL) is refused without blocking.
  Result<std::string, OsError> read_child(std::string_view name) const;

  // --- Resolving a relative path in one call ---
  // Links are followed as long as the resolution stays below this directory;
  // the kernel refuses with EXDEV a ".." above it, an absolute link and a
  // link leading out, and refuses the magic links of /proc. ENOSYS where the
  // kernel lacks the call.
  // Opens the directory `relative` below, as an anchor (see open_anchor).
  Result<Directory, OsError> open_beneath(const char* relative) const;
  // Opens the file `relative` below for reading.
  Result<InputFile, OsError> open_file_beneath(const char* relative) const;

  // --- Changing (each a step, see platform/fault_injection.hpp) ---
  // Creates the subdirectory `name` (`mode` less the umask); EEXIST when any
  // entry of that name exists. Step: MakeDirectory.
  Result<void, OsError> make_child(std::string_view name, std::uint32_t mode = 0777) const;
  // Makes the file `name` holding `bytes`, as write_new_file does.
  Result<void, OsError> write_new_child(std::string_view name, std::string_view bytes, NewFile how = {}) const;
  // Gives the file `from_name` of `from` the further name `name` here (a
  // hard link); EEXIST when the name is taken. Step: Link.
  Result<void, OsError> link_child(std::string_view name, const Directory& from, std::string_view from_name) const;
  // Replaces or creates the file `name` with `bytes`: a temporary sibling is
  // written, flushed and renamed over it, then the directory is flushed. A
  // replaced file keeps its permission bits; an entry that is not a regular
  // file is refused (EISDIR for a directory, ELOOP for a link, EINVAL else).
  // On failure the temporary sibling is removed and the entry is as before.
  // Steps: WriteFile, SyncFile, Rename, SyncDirectory.
  Result<void, OsError> replace_child(std::string_view name, std::string_view bytes) const;
  // Removes the non-directory entry `name` (a link itself, never its
  // target). Step: Remove.
  Result<void, OsError> remove_child(std::string_view name) const;
  // Removes the empty subdirectory `name` (ENOTEMPTY otherwise). Step: Remove.
  Result<void, OsError> remove_child_directory(std::string_view name) const;
  // Removes the subdirectory `name` and all below it, one name at a time
  // relative to each open directory; links inside are removed, never
  // followed, and a link (ELOOP) or a non-directory (ENOTDIR) at `name` is
  // refused. The error is that of removing `name` itself (ENOTEMPTY when
  // something below could not go). Step: RemoveTree.
  Result<void, OsError> remove_child_tree(std::string_view name) const;
  // A temporary sibling that `replace_child(file, ...)` leaves when its
  // process ends before the rename, as remove_temporary_siblings finds it.
  struct TemporarySibling {
    const Directory& directory;  // this directory, where the sibling is
    std::string_view entry;      // the sibling's name
    std::string_view file;       // the name of the file it was to replace
    NamedWriter writer;          // as the name tells (temporary_sibling_writer)
  };
  // Removes the temporary siblings of the files `names` of this directory
  // that the caller's rule `selected` picks (by its writer's liveness, say:
  // writer_may_run), from one listing, however many names: regular files
  // named exactly as that process names them. A link, a directory or any
  // other entry of such a name stays, and no link is followed. EINVAL when a
  // name is not one plain component. Steps: Remove, one per sibling.
  Result<void, OsError> remove_temporary_siblings(const std::vector<std::string>& names,
                                                  FunctionRef<bool(const TemporarySibling&)> selected) const;
  // Makes the changes of entries in this directory (a removal, say) durable;
  // file systems that cannot flush a directory are no failure. Step:
  // SyncDirectory.
  Result<void, OsError> flush() const;

  // Hands the cached pages of the regular file `name` back to the system
  // (best effort; the file is untouched): a file about to be replaced is
  // not read again, and its memory can serve what is written next.
  void release_cached_pages(std::string_view name) const;

 private:
  friend class FileLock;
  friend bool writer_may_run(const Directory& directory, std::string_view name, const NamedWriter& writer);
  explicit Directory(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// An advisory lock on a file, held until the object is dropped. The lock
// file is the entry `name` of an open directory and must be a regular file:
// anything else standing there (a directory, a link, dangling or not, a
// pipe, a device) is refused before it is opened, and it is opened without
// following a link and without blocking, so neither a link nor a pipe
// swapped in since can lead the open elsewhere or hold it. A refusal is
// EISDIR for a directory, ELOOP for a link and EINVAL for any other kind.
class FileLock {
 public:
  // Opens (making it when missing) and locks the file exclusively, waiting
  // while another process holds it. The lock is on the file that stands at
  // the name when the call returns: one removed or replaced while this
  // process waited for it (someone deleted it as a stale lock) is let go,
  // and the file at the name now is taken instead. Making the lock file is
  // no change of the tree: step LockFile, never numbered.
  static Result<FileLock, OsError> acquire(const Directory& directory, std::string_view name);
  // Locks the file shared, without waiting and without making it: nothing
  // when there is no such file (no process can hold it), EWOULDBLOCK when a
  // process holds it exclusively. While the shared lock is held, no
  // exclusive holder can start. Step LockFile.
  static Result<std::optional<FileLock>, OsError> try_shared(const Directory& directory, std::string_view name);

  // The same on the directory itself, which no one can remove or replace
  // while it is open: exclusively, waiting; or shared, without waiting
  // (EWOULDBLOCK while another holds it exclusively). A lock file can be
  // deleted under its holder, and a process that comes later makes and
  // locks a new one at once; one that also takes its directory's lock still
  // waits for the holder. Step LockFile (the name ".").
  static Result<FileLock, OsError> acquire_directory(const Directory& directory);
  static Result<FileLock, OsError> try_shared_directory(const Directory& directory);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace vantorel::platform
