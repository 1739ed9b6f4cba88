#include "graph/model/source_projection.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "digest/sha256.hpp"
#include "json/text.hpp"
#include "platform/parallel.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "repository/walk.hpp"

namespace vantorel::graph {

namespace {

// The store, its temporary siblings and the capability declaration: what
// the engine writes about the repository is never part of it.
bool is_excluded_path(std::string_view path) {
  return is_durable_graph_path(path) || is_store_sibling_path(path) || is_capability_record_path(path);
}

// The slash text of a relative path: its bytes when they are UTF-8.
std::string relative_slash_text(std::string_view relative) {
  return json::is_valid_utf8(relative) ? std::string(relative) : json::utf8_lossy(relative);
}

}  // namespace

namespace {

// Below this many files per thread, hashing on more threads costs more than
// it saves.
constexpr std::size_t kMinFilesPerHashingThread = 2048;
constexpr unsigned kMaxHashingThreads = 8;

// The entries of the walked files [first, last), in walk order; a file left
// out (excluded, gone) leaves an entry with an empty path.
void hash_walked_files(const repository::RepositoryHandle& handle, const repository::RootWalk& walk, std::size_t first,
                       std::size_t last, std::vector<SourceFileEntry>& entries) {
  // Each range has its own root (whose last directory stays open between
  // files, hence one per thread).
  const repository::ConfinedRoot root(handle.root());
  for (std::size_t i = first; i < last; ++i) {
    const std::string_view relative = walk.files[i];
    std::string path = relative_slash_text(relative);
    if (is_excluded_path(path)) continue;
    std::optional<types::PathFingerprint> fingerprint = root.fingerprint_below(relative);
    if (!fingerprint) continue;
    entries[i] = SourceFileEntry{std::move(path), std::move(fingerprint->digest)};
  }
}

}  // namespace

SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::RootWalk& walk,
                                 unsigned workers) {
  // Reading and hashing a large tree is shared between threads, each taking
  // one contiguous range of the walk (so that files of one directory stay
  // together); the entries keep the walk's order whatever the threads do.
  const std::size_t count = walk.files.size();
  const std::size_t threads = std::clamp<std::size_t>(count / kMinFilesPerHashingThread, 1,
                                                      platform::worker_count(workers, kMaxHashingThreads));
  std::vector<SourceFileEntry> entries(count);
  platform::parallel_for(threads, static_cast<unsigned>(threads), [&](std::size_t t) {
    hash_walked_files(handle, walk, count * t / threads, count * (t + 1) / threads, entries);
  });
  std::erase_if(entries, [](const SourceFileEntry& entry) { return entry.path.empty(); });
  std::vector<SourceFileEntry> files = std::move(entries);
  std::vector<SourceBoundary> boundaries;
  boundaries.reserve(walk.fixtures.size());
  for (std::size_t i = 0; i < walk.fixtures.size(); ++i)
    boundaries.push_back(
        SourceBoundary{relative_slash_text(walk.fixtures[i]), std::string(repository::test_fixture_boundary())});
  return canonical_source_projection(std::move(files), std::move(boundaries));
}

namespace {

std::optional<SourceFileEntry> confined_file_entry(const repository::ConfinedRoot& root,
                                                   const std::filesystem::path& file);

}  // namespace

SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::GitFacts& facts) {
  repository::WalkResult walk = repository::walk_repository_files(handle, handle.root(), facts);
  // One descriptor of the root serves every file's confined open.
  const repository::ConfinedRoot root(handle.root());
  std::vector<SourceFileEntry> files;
  files.reserve(walk.files.size());
  for (const std::filesystem::path& file : walk.files)
    if (std::optional<SourceFileEntry> entry = confined_file_entry(root, file)) files.push_back(std::move(*entry));
  std::vector<SourceBoundary> boundaries;
  boundaries.reserve(walk.fixtures.size());
  for (const std::filesystem::path& dir : walk.fixtures)
    boundaries.push_back(SourceBoundary{repository::display_path(handle.root(), dir), std::string(repository::test_fixture_boundary())});
  return canonical_source_projection(std::move(files), std::move(boundaries));
}

namespace {

// The display path of a file the walk listed. The walk gives normalised paths
// below the handle's root, for which display_path (which normalises again,
// asking the file system) reduces to the text after the root and its
// separator; that is taken directly, anything else goes the long way.
std::string walked_display_path(const std::filesystem::path& root, const std::filesystem::path& file) {
  const std::string& r = root.native();
  const std::string& f = file.native();
  const bool below = !r.empty() && r.back() != '/' && f.size() > r.size() + 1 && f.compare(0, r.size(), r) == 0 &&
                     f[r.size()] == '/';
  if (!below) return repository::display_path(root, file);
  std::string_view rest = std::string_view(f).substr(r.size() + 1);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view segment = rest.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return repository::display_path(root, file);
    start = end + 1;
  }
  return repository::slash_path(std::filesystem::path(rest));
}

std::optional<SourceFileEntry> confined_file_entry(const repository::ConfinedRoot& root,
                                                   const std::filesystem::path& file) {
  std::string path = walked_display_path(root.path(), file);
  if (is_excluded_path(path)) return std::nullopt;
  std::optional<types::PathFingerprint> fingerprint = root.fingerprint(file);
  if (!fingerprint) return std::nullopt;
  return SourceFileEntry{std::move(path), std::move(fingerprint->digest)};
}

}  // namespace

std::optional<SourceFileEntry> source_file_entry(const repository::RepositoryHandle& handle,
                                                 const std::filesystem::path& file) {
  return confined_file_entry(repository::ConfinedRoot(handle.root()), file);
}

bool is_durable_graph_path(std::string_view p) { return p == "zul" || p.substr(0, 4) == "zul/"; }

bool is_capability_record_path(std::string_view p) { return p == "governance/zul-capability.json"; }

namespace {

// A decimal number as a writer prints one: digits, no leading zero.
bool is_plain_decimal(std::string_view digits) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<std::uint32_t> store_sibling_writer(std::string_view name) {
  std::string_view rest;
  for (std::string_view stem : {"zul.building-", "zul.previous-"})
    if (name.substr(0, stem.size()) == stem) rest = name.substr(stem.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = rest.substr(0, dash);
  const std::string_view nanos = rest.substr(dash + 1);
  // A clock reading has at most 39 digits (128 bits); a process id fits 32.
  if (!is_plain_decimal(pid) || pid.size() > 10 || !is_plain_decimal(nanos) || nanos.size() > 39) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : pid) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool is_store_sibling_path(std::string_view p) {
  return store_sibling_writer(p.substr(0, p.find('/'))).has_value();
}

SourceProjection canonical_source_projection(std::vector<SourceFileEntry> files,
                                             std::vector<SourceBoundary> boundaries) {
  const auto by_path = [](const SourceFileEntry& a, const SourceFileEntry& b) { return a.path < b.path; };
  // Entries from a walk come in this order already; a stable sort of sorted
  // entries changes nothing, so it is skipped.
  if (!std::is_sorted(files.begin(), files.end(), by_path)) std::stable_sort(files.begin(), files.end(), by_path);
  files.erase(std::unique(files.begin(), files.end(),
                          [](const SourceFileEntry& a, const SourceFileEntry& b) { return a.path == b.path; }),
              files.end());
  std::stable_sort(boundaries.begin(), boundaries.end(), [](const SourceBoundary& a, const SourceBoundary& b) {
    if (int c = a.path.compare(b.path); c != 0) return c < 0;
    return a.kind < b.kind;
  });
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  return SourceProjection{std::move(files), std::move(boundaries)};
}

std::string source_projection_fingerprint(const SourceProjection& projection) {
  static constexpr char kZero = '\0';
  static constexpr char kLineFeed = '\n';
  digest::Sha256 hash;
  bool first = true;
  for (const SourceFileEntry& f : projection.files) {
    if (!first) hash.update(std::string_view(&kLineFeed, 1));
    first = false;
    hash.update(f.path);
    hash.update(std::string_view(&kZero, 1));
    hash.update(f.digest);
  }
  for (const SourceBoundary& b : projection.boundaries) {
    hash.update(std::string_view(&kLineFeed, 1));
    hash.update("boundary");
    hash.update(std::string_view(&kZero, 1));
    hash.update(b.path);
    hash.update(std::string_view(&kZero, 1));
    hash.update(b.kind);
  }
  return hash.finish_hex();
}

Result<std::string, RelativePathError> validate_relative_path(std::string_view t) {
  if (t.empty()) return fail(RelativePathError::Empty);
  if (t.find('\\') != std::string_view::npos) return fail(RelativePathError::Malformed);
  if (t[0] == '/') return fail(RelativePathError::Absolute);
  bool letter = (t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z');
  if (letter && t.size() >= 2 && t[1] == ':') return fail(RelativePathError::Absolute);
  std::string_view u = t;
  while (!u.empty() && u.back() == '/') u.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t slash = u.find('/', start);
    std::string_view segment = u.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") return fail(RelativePathError::Escape);
    if (segment.empty()) return fail(RelativePathError::Malformed);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(u);
}

}  // namespace vantorel::graph
