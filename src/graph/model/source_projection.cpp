#include "graph/model/source_projection.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/decimal.hpp"
#include "digest/sha256.hpp"
#include "json/text.hpp"
#include "platform/parallel.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "repository/walk.hpp"

namespace vantorel::graph {

namespace {

// The names of the writers' leftovers at the root of one projection.
using LeftoverNames = std::vector<std::string>;

LeftoverNames leftover_names(const std::filesystem::path& root, const repository::GitFacts& facts) {
  LeftoverNames names;
  for (StoreLeftover& leftover : find_store_leftovers(root, facts)) names.push_back(std::move(leftover.name));
  return names;
}

// The store, the leftovers of its writers and the capability declaration:
// what the engine writes about the repository is never part of it.
bool is_excluded_path(std::string_view path, const LeftoverNames& leftovers) {
  if (is_durable_graph_path(path) || is_capability_record_path(path)) return true;
  if (leftovers.empty() || path.substr(0, 4) != "zul.") return false;
  const std::string_view top = path.substr(0, path.find('/'));
  return std::find(leftovers.begin(), leftovers.end(), top) != leftovers.end();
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
void hash_walked_files(const repository::RepositoryHandle& handle, const repository::RootWalk& walk,
                       const LeftoverNames& leftovers, std::size_t first, std::size_t last,
                       std::vector<SourceFileEntry>& entries) {
  // Each range has its own root (whose last directory stays open between
  // files, hence one per thread).
  const repository::ConfinedRoot root(handle.root());
  for (std::size_t i = first; i < last; ++i) {
    const std::string_view relative = walk.files[i];
    std::string path = relative_slash_text(relative);
    if (is_excluded_path(path, leftovers)) continue;
    std::optional<types::PathFingerprint> fingerprint = root.fingerprint_below(relative);
    if (!fingerprint) continue;
    entries[i] = SourceFileEntry{std::move(path), std::move(fingerprint->digest)};
  }
}

}  // namespace

SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::RootWalk& walk,
                                 const repository::GitFacts& facts, unsigned workers) {
  const LeftoverNames leftovers = leftover_names(handle.root(), facts);
  // Reading and hashing a large tree is shared between threads, each taking
  // one contiguous range of the walk (so that files of one directory stay
  // together); the entries keep the walk's order whatever the threads do.
  const std::size_t count = walk.files.size();
  const std::size_t threads = std::clamp<std::size_t>(count / kMinFilesPerHashingThread, 1,
                                                      platform::worker_count(workers, kMaxHashingThreads));
  std::vector<SourceFileEntry> entries(count);
  platform::parallel_for(threads, static_cast<unsigned>(threads), [&](std::size_t t) {
    hash_walked_files(handle, walk, leftovers, count * t / threads, count * (t + 1) / threads, entries);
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

std::optional<SourceFileEntry> confined_file_entry(const repository::ConfinedRoot& root, const LeftoverNames& leftovers,
                                                   const std::filesystem::path& file);

}  // namespace

SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::GitFacts& facts) {
  repository::WalkResult walk = repository::walk_repository_files(handle, handle.root(), facts);
  const LeftoverNames leftovers = leftover_names(handle.root(), facts);
  // One descriptor of the root serves every file's confined open.
  const repository::ConfinedRoot root(handle.root());
  std::vector<SourceFileEntry> files;
  files.reserve(walk.files.size());
  for (const std::filesystem::path& file : walk.files)
    if (std::optional<SourceFileEntry> entry = confined_file_entry(root, leftovers, file))
      files.push_back(std::move(*entry));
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

std::optional<SourceFileEntry> confined_file_entry(const repository::ConfinedRoot& root, const LeftoverNames& leftovers,
                                                   const std::filesystem::path& file) {
  std::string path = walked_display_path(root.path(), file);
  if (is_excluded_path(path, leftovers)) return std::nullopt;
  std::optional<types::PathFingerprint> fingerprint = root.fingerprint(file);
  if (!fingerprint) return std::nullopt;
  return SourceFileEntry{std::move(path), std::move(fingerprint->digest)};
}

}  // namespace

std::optional<SourceFileEntry> source_file_entry(const repository::RepositoryHandle& handle,
                                                 const repository::GitFacts& facts,
                                                 const std::filesystem::path& file) {
  return confined_file_entry(repository::ConfinedRoot(handle.root()), leftover_names(handle.root(), facts), file);
}

bool is_durable_graph_path(std::string_view p) { return p == "zul" || p.substr(0, 4) == "zul/"; }

bool is_capability_record_path(std::string_view p) { return p == "governance/zul-capability.json"; }

std::optional<std::uint32_t> store_sibling_writer(std::string_view name) {
  std::string_view rest;
  for (std::string_view stem : {"zul.building-", "zul.previous-"})
    if (name.substr(0, stem.size()) == stem) rest = name.substr(stem.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // A writer names its directories by its own id and a clock reading of 64
  // bits (0 before the epoch).
  const std::optional<std::uint64_t> pid = parse_plain_decimal(rest.substr(0, dash), UINT32_MAX);
  if (!pid || *pid == 0 || *pid >= platform::process_id_limit()) return std::nullopt;
  if (!parse_plain_decimal(rest.substr(dash + 1), UINT64_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

std::optional<std::uint32_t> store_leftover_writer(std::string_view name, platform::FileType type,
                                                   const repository::GitFacts& facts) {
  if (type != platform::FileType::Directory) return std::nullopt;
  const std::optional<std::uint32_t> writer = store_sibling_writer(name);
  // Asked last: it may take a git query, which a tree without such a
  // directory never needs.
  if (!writer) return std::nullopt;
  const std::optional<bool> tracked = facts.tracks_at_or_below(name);
  if (!tracked || *tracked) return std::nullopt;
  return writer;
}

std::vector<StoreLeftover> find_store_leftovers(const std::filesystem::path& root, const repository::GitFacts& facts) {
  std::vector<StoreLeftover> found;
  auto listing = platform::read_dir(root);
  if (!listing) return found;
  for (platform::DirEntry& entry : listing->entries) {
    if (std::string_view(entry.name).substr(0, 4) != "zul.") continue;
    platform::FileType type = entry.type;
    if (type == platform::FileType::Unknown) {
      auto meta = platform::symlink_metadata(root / entry.name);
      if (!meta) continue;
      type = meta->type;
    }
    if (std::optional<std::uint32_t> writer = store_leftover_writer(entry.name, type, facts))
      found.push_back(StoreLeftover{std::move(entry.name), *writer});
  }
  return found;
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
