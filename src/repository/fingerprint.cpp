#include "repository/fingerprint.hpp"

#include <cerrno>

#include "digest/sha256.hpp"
#include "platform/fs.hpp"
#include "repository/paths.hpp"
#include "repository/tree_walk.hpp"

namespace vantorel::repository {

namespace {

using platform::FileType;
using platform::InputFile;

constexpr std::size_t kReadChunk = 256 * 1024;

// The SHA-256 of everything the file still holds, read in pieces. One hasher
// per thread, started afresh for each file: hashing many small files should
// not allocate and free a digest context for each.
Result<digest::Sha256Digest, platform::OsError> hash_open_file(InputFile& file) {
  thread_local std::string buffer(kReadChunk, '\0');
  thread_local digest::Sha256 hasher;
  hasher.reset();
  for (;;) {
    auto n = file.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) break;
    hasher.update(std::string_view(buffer.data(), *n));
  }
  return hasher.finish();
}

// True when `real` (a canonical path) is `root` or lies below it. The root is
// normally the handle's canonical root; a root given in another form is made
// canonical before a negative answer.
bool inside_root(const fs::path& root, const fs::path& real) {
  return is_within(real, root) || is_within(real, normalize_path(root));
}

// The part of `path` below `root` when `path` is lexically below it, without
// a trailing separator; nothing otherwise (the root itself included).
std::optional<std::string_view> relative_below(const fs::path& root, const fs::path& path) {
  std::string_view r = root.native();
  const std::string_view p = path.native();
  while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
  const std::size_t skip = r == "/" ? 1 : r.size() + 1;
  if (r.empty() || p.size() <= skip || p.compare(0, r.size(), r) != 0 || (r != "/" && p[r.size()] != '/'))
    return std::nullopt;
  std::string_view rest = p.substr(skip);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  return rest;
}

// The one-call open below the root's descriptor. Nothing when it cannot
// answer as the check by path would (no descriptor, no openat2, EXDEV for a
// path the check by path may still admit, and any error where the check by
// path would answer from the metadata first, such as EACCES on a FIFO).
std::optional<Result<InputFile, FileReadError>> open_below(const platform::Directory* root_handle,
                                                           const fs::path& root, const fs::path& path) {
  if (root_handle == nullptr) return std::nullopt;
  const std::optional<std::string_view> relative = relative_below(root, path);
  if (!relative) return std::nullopt;
  const std::string text(*relative);
  auto file = root_handle->open_file_beneath(text.c_str());
  if (!file) {
    const int error = file.error().code;
    // Where the path or a directory on it does not exist, the metadata the
    // check by path reads first fails the same way.
    if (error == ENOENT || error == ENOTDIR)
      return Result<InputFile, FileReadError>(fail(FileReadError{FileReadError::Kind::Io, file.error()}));
    return std::nullopt;
  }
  if (file->metadata().type != FileType::File)
    return Result<InputFile, FileReadError>(fail(FileReadError{FileReadError::Kind::NotRegularFile, {}}));
  return Result<InputFile, FileReadError>(std::move(*file));
}

// Opens `path` for reading when it is a regular file (links followed) that
// lies inside `root`, checking by path. Metadata is checked before opening so
// that no device or FIFO is ever opened.
Result<InputFile, FileReadError> open_confined(const fs::path& root, const fs::path& path,
                                               const platform::FileMetadata* known = nullptr) {
  using Kind = FileReadError::Kind;
  platform::FileMetadata meta;
  if (known != nullptr) {
    meta = *known;
  } else {
    auto read = platform::metadata(path);
    if (!read) return fail(FileReadError{Kind::Io, read.error()});
    meta = *read;
  }
  if (meta.type != FileType::File) return fail(FileReadError{Kind::NotRegularFile, {}});
  auto file = InputFile::open(path);
  if (!file) return fail(FileReadError{Kind::Io, file.error()});
  if (file->metadata().type != FileType::File) return fail(FileReadError{Kind::NotRegularFile, {}});
  auto real = file->real_path();
  if (!real) real = platform::canonicalize(path);
  if (!real) return fail(FileReadError{Kind::Io, real.error()});
  if (!inside_root(root, *real)) return fail(FileReadError{Kind::OutsideRoot, {}});
  return std::move(*file);
}

// The digest of a regular file found by a listing (never through a link).
std::optional<digest::Sha256Digest> hash_listed_file(const fs::path& path) {
  auto file = InputFile::open(path, /*follow_links=*/false);
  if (!file || file->metadata().type != FileType::File) return std::nullopt;
  auto digest = hash_open_file(*file);
  if (!digest) return std::nullopt;
  return *digest;
}

types::PathFingerprint directory_fingerprint(const fs::path& dir) {
  digest::Sha256 hasher;
  for (const fs::path& file : list_files_recursive(dir)) {
    hasher.update(slash_path(file));
    if (auto digest = hash_listed_file(file))
      hasher.update(std::string_view(reinterpret_cast<const char*>(digest->data()), digest->size()));
  }
  return {hasher.finish_hex(), std::string(types::kDirectoryKind)};
}

types::PathFingerprint empty_directory_fingerprint() {
  return {digest::sha256_hex(""), std::string(types::kDirectoryKind)};
}

types::PathFingerprint file_fingerprint(const std::optional<digest::Sha256Digest>& digest) {
  return {digest ? digest::to_hex(*digest) : std::string(types::kUnreadableDigest), std::string(types::kFileKind)};
}

types::PathFingerprint special_fingerprint() {
  return {std::string(types::kSpecialDigest), std::string(types::kOtherKind)};
}

}  // namespace

std::string FileReadError::text() const {
  switch (kind) {
    case Kind::Io:
      return os.text();
    case Kind::NotRegularFile:
      return "not a regular file";
    case Kind::OutsideRoot:
      return "path leads outside the repository root";
  }
  return os.text();
}

ConfinedRoot::ConfinedRoot(const fs::path& root) : root_(root) {
  if (auto handle = platform::Directory::open_anchor(root)) handle_.emplace(std::move(*handle));
}

Result<InputFile, FileReadError> ConfinedRoot::open(const fs::path& path, const platform::FileMetadata* known) const {
  if (known != nullptr && known->type != FileType::File)
    return fail(FileReadError{FileReadError::Kind::NotRegularFile, {}});
  if (auto opened = open_below(handle_ ? &*handle_ : nullptr, root_, path)) return std::move(*opened);
  return open_confined(root_, path, known);
}

std::optional<types::PathFingerprint> ConfinedRoot::fingerprint(const fs::path& path) const {
  // The common case, a regular file inside the root, takes one open and no
  // lookup by path; everything else is answered from the metadata.
  if (auto opened = open_below(handle_ ? &*handle_ : nullptr, root_, path); opened && opened->ok()) {
    std::optional<digest::Sha256Digest> digest;
    if (auto d = hash_open_file(opened->value())) digest = *d;
    return file_fingerprint(digest);
  }
  auto meta = platform::metadata(path);
  if (!meta) return std::nullopt;
  switch (meta->type) {
    case FileType::File: {
      std::optional<digest::Sha256Digest> digest;
      if (auto file = open(path, &*meta)) {
        if (auto d = hash_open_file(*file)) digest = *d;
      }
      return file_fingerprint(digest);
    }
    case FileType::Directory: {
      auto real = platform::canonicalize(path);
      if (!real || !inside_root(root_, *real)) return empty_directory_fingerprint();
      return directory_fingerprint(path);
    }
    default:
      return special_fingerprint();
  }
}

std::optional<types::PathFingerprint> ConfinedRoot::fingerprint_below(std::string_view relative) const {
  const std::size_t slash = relative.rfind('/');
  const std::string_view directory = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const platform::Directory* base = handle_ ? &*handle_ : nullptr;
  if (base != nullptr && !directory.empty()) {
    if (!last_directory_known_ || last_directory_ != directory) {
      // Opened below the root, so a file opened below it lies below the root.
      last_directory_.assign(directory);
      last_directory_known_ = true;
      last_directory_handle_.reset();
      if (auto opened = handle_->open_beneath(last_directory_.c_str()))
        last_directory_handle_.emplace(std::move(*opened));
    }
    base = last_directory_handle_ ? &*last_directory_handle_ : nullptr;
  }
  if (base != nullptr && !name.empty()) {
    thread_local std::string text;
    text.assign(name);
    // A link leading out of the directory is refused here (EXDEV) and taken
    // the long way below, where the root alone decides.
    if (auto file = base->open_file_beneath(text.c_str()); file && file->metadata().type == FileType::File) {
      std::optional<digest::Sha256Digest> digest;
      if (auto d = hash_open_file(*file)) digest = *d;
      return file_fingerprint(digest);
    }
  }
  return fingerprint(root_ / relative);
}

Result<std::string, FileReadError> read_repository_file(const fs::path& root, const fs::path& path,
                                                        std::uint64_t max_bytes) {
  return read_repository_file(ConfinedRoot(root), path, max_bytes);
}

Result<std::string, FileReadError> read_repository_file(const ConfinedRoot& root, const fs::path& path,
                                                        std::uint64_t max_bytes) {
  auto file = root.open(path);
  if (!file) return fail(std::move(file).error());
  auto bytes = file->read_to_end(max_bytes);
  if (!bytes) return fail(FileReadError{FileReadError::Kind::Io, bytes.error()});
  return std::move(*bytes);
}

Result<digest::Sha256Digest, FileReadError> hash_repository_file(const fs::path& root, const fs::path& path) {
  auto file = ConfinedRoot(root).open(path);
  if (!file) return fail(std::move(file).error());
  auto digest = hash_open_file(*file);
  if (!digest) return fail(FileReadError{FileReadError::Kind::Io, digest.error()});
  return *digest;
}

std::optional<types::PathFingerprint> fingerprint_path(const fs::path& path) {
  auto meta = platform::metadata(path);
  if (!meta) return std::nullopt;
  switch (meta->type) {
    case FileType::File: {
      std::optional<digest::Sha256Digest> digest;
      if (auto file = InputFile::open(path); file && file->metadata().type == FileType::File) {
        if (auto d = hash_open_file(*file)) digest = *d;
      }
      return file_fingerprint(digest);
    }
    case FileType::Directory:
      return directory_fingerprint(path);
    default:
      return special_fingerprint();
  }
}

std::optional<types::PathFingerprint> path_fingerprint(const fs::path& root, const fs::path& path) {
  return ConfinedRoot(root).fingerprint(path);
}

std::vector<fs::path> list_files_recursive(const fs::path& dir) {
  std::vector<fs::path> files;
  detail::for_each_entry_below(dir, [&](const fs::path& current, const platform::DirEntry& entry) {
    if (entry.type == FileType::File) files.push_back(current / entry.name);
    return entry.type == FileType::Directory;
  });
  sort_slash_paths(files);
  return files;
}

std::vector<types::ReadFact> compute_read_facts(const fs::path& root, const std::vector<fs::path>& paths) {
  std::vector<types::ReadFact> facts;
  facts.reserve(paths.size());
  const ConfinedRoot confined(root);  // one descriptor of the root for every path
  for (const fs::path& path : paths)
    facts.push_back(types::ReadFact{display_path(root, path), confined.fingerprint(path)});
  return types::sort_unique_read_facts(std::move(facts));
}

}  // namespace vantorel::repository
