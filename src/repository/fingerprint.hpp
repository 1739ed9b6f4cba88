// Fingerprints of paths, read facts, and the confined reads of repository files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "digest/sha256.hpp"
#include "platform/directory.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "repository/handle.hpp"
#include "types/path_fingerprint.hpp"

namespace vantorel::repository {

namespace fs = std::filesystem;

// The largest file `read_repository_file` reads by default.
inline constexpr std::uint64_t kMaxRepositoryFileBytes = 64ull << 20;

// Why a file of the repository was not read.
struct FileReadError {
  enum class Kind : std::uint8_t {
    Io,              // the system refused; `os` says why (EFBIG when too large)
    NotRegularFile,  // a directory, device, FIFO, ...
    OutsideRoot,     // the path (through a link) leads outside the repository root
  };
  Kind kind = Kind::Io;
  platform::OsError os;

  std::string text() const;
};

// The root of confined reads, opened once for many of them. Each file is
// opened in one call relative to the root's descriptor, the kernel refusing
// any resolution that leaves the root (the confinement rule itself); where
// the kernel cannot do that, or refuses a path that today's check admits (an
// absolute link pointing inside the root), the file is opened by its path and
// its real path checked against the root.
class ConfinedRoot {
 public:
  explicit ConfinedRoot(const fs::path& root);

  const fs::path& path() const { return root_; }
  // Opens `path` when it is a regular file (links followed) inside the root.
  // `known` is the path's metadata when the caller has it already.
  Result<platform::InputFile, FileReadError> open(const fs::path& path,
                                                  const platform::FileMetadata* known = nullptr) const;
  // path_fingerprint of `path` against this root.
  std::optional<types::PathFingerprint> fingerprint(const fs::path& path) const;
  // The same for the root joined with `relative` (no "." or ".." names, no
  // empty ones), building the absolute path only when the one-call open
  // cannot answer. The directory of the last call stays open, so files of
  // one directory, taken one after another, each cost one name to resolve
  // (hence: one thread at a time).
  std::optional<types::PathFingerprint> fingerprint_below(std::string_view relative) const;

 private:
  fs::path root_;
  std::optional<platform::Directory> handle_;
  mutable std::string last_directory_;  // relative; valid when last_directory_known_
  mutable bool last_directory_known_ = false;
  mutable std::optional<platform::Directory> last_directory_handle_;
};

// Reads a whole file when it is a regular file (links followed) lying inside
// the canonical `root`, up to `max_bytes`.
Result<std::string, FileReadError> read_repository_file(const fs::path& root, const fs::path& path,
                                                        std::uint64_t max_bytes = kMaxRepositoryFileBytes);
// The same through a root opened once for many reads.
Result<std::string, FileReadError> read_repository_file(const ConfinedRoot& root, const fs::path& path,
                                                        std::uint64_t max_bytes = kMaxRepositoryFileBytes);
// The SHA-256 of such a file, read in pieces (no size limit, little memory).
Result<digest::Sha256Digest, FileReadError> hash_repository_file(const fs::path& root, const fs::path& path);

// The fingerprint of a path as it is now (see path_fingerprint), without
// confinement: for paths the engine itself chose.
std::optional<types::PathFingerprint> fingerprint_path(const fs::path& path);

// The fingerprint of `path` as it is now, reading only inside `root`:
// - metadata unavailable (missing, dangling link): absent;
// - a regular file: the SHA-256 of its content, or "unreadable", kind "file";
// - a directory: the SHA-256 over, for each file of list_files_recursive in
//   order, its slash text followed by the raw digest of its content (nothing
//   for an unreadable file), kind "directory";
// - anything else: "special", kind "other".
// A file or directory that a link places outside `root` is not read: it
// counts as unreadable, respectively as a directory that cannot be listed.
std::optional<types::PathFingerprint> path_fingerprint(const fs::path& root, const fs::path& path);
inline std::optional<types::PathFingerprint> path_fingerprint(const RepositoryHandle& handle, const fs::path& path) {
  return path_fingerprint(handle.root(), path);
}

// Every regular file below `dir` at any depth (links neither followed nor
// listed, no name skipped), as `dir` joined with the entry names, sorted by
// slash text.
std::vector<fs::path> list_files_recursive(const fs::path& dir);

// The canonical list of the read facts of `paths`.
std::vector<types::ReadFact> compute_read_facts(const fs::path& root, const std::vector<fs::path>& paths);

}  // namespace vantorel::repository
