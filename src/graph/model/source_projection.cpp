#include "graph/model/source_projection.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/decimal.hpp"
#include "digest/sha256.hpp"
#include "json/text.hpp"
#include "platform/directory.hpp"
#include "platform/parallel.hpp"
#include "repository/fingerprint.hpp"
#include "repository/paths.hpp"
#include "repository/walk.hpp"
#include "types/capability_declaration.hpp"
#include "types/dashboard_path.hpp"

namespace vantorel::graph {

namespace {

// The files that writers replace through a temporary sibling beside them
// (platform::temporary_sibling_name), each by its directory ("" for the
// root) and name: the graph's declaration and ".gitattributes" (the store's
// writers), and the dashboard ("dashboard.write"). A writer killed before
// its rename leaves the sibling behind. (A work-item change's own siblings
// are its journal's to remove: mutation/journal.hpp.)
constexpr ReplacedFile kReplacedFiles[] = {
    {types::kCapabilityDirectory, types::kCapabilityFileName},
    {"", ".gitattributes"},
    {types::kDashboardDirectory, types::kDashboardFileName},
};

// How the repository-relative path of a temporary sibling of `file` begins.
std::string copy_path_start(const ReplacedFile& file) {
  return (file.directory.empty() ? std::string() : std::string(file.directory) + "/") + "." +
         std::string(file.name) + ".tmp-";
}

// Whether `path` begins as the path of such a copy does.
bool starts_like_replaced_file_copy(std::string_view path) {
  static const std::vector<std::string> starts = [] {
    std::vector<std::string> all;
    for (const ReplacedFile& file : kReplacedFiles) all.push_back(copy_path_start(file));
    return all;
  }();
  return std::any_of(starts.begin(), starts.end(),
                     [&](const std::string& start) { return path.substr(0, start.size()) == start; });
}

// The directory part of a repository-relative path ("" at the root) and its
// last component.
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// What one projection leaves out of the tree besides the store and the
// declaration: the writers' leftovers.
struct Leftovers {
  std::filesystem::path root;
  const repository::GitFacts* facts = nullptr;
  // The store's siblings at the root that are leftovers: one listing of the
  // root, every file below them left out.
  std::vector<std::string> store_siblings;
};

Leftovers leftovers_of(const std::filesystem::path& root, const repository::GitFacts& facts);

// The store, the leftovers of its writers and the capability declaration:
// what the engine writes about the repository is never part of it.
bool is_excluded_path(std::string_view path, const Leftovers& leftovers) {
  if (is_durable_graph_path(path) || is_capability_record_path(path)) return true;
  if (path.substr(0, 4) == "zul.") {
    if (leftovers.store_siblings.empty()) return false;
    const std::string_view top = path.substr(0, path.find('/'));
    return std::find(leftovers.store_siblings.begin(), leftovers.store_siblings.end(), top) !=
           leftovers.store_siblings.end();
  }
  // A writer's temporary copy is judged where a file of its name is met: a
  // tree without one pays nothing for it.
  if (!starts_like_replaced_file_copy(path)) return false;
  auto meta = platform::symlink_metadata(leftovers.root / std::string(path));
  return meta && store_leftover_writer(path, meta->type, *leftovers.facts).has_value();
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
                       const Leftovers& leftovers, std::size_t first, std::size_t last,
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
  const Leftovers leftovers = leftovers_of(handle.root(), facts);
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

std::optional<SourceFileEntry> confined_file_entry(const repository::ConfinedRoot& root, const Leftovers& leftovers,
                                                   const std::filesystem::path& file);

}  // namespace

SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::GitFacts& facts) {
  repository::WalkResult walk = repository::walk_repository_files(handle, handle.root(), facts);
  const Leftovers leftovers = leftovers_of(handle.root(), facts);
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

std::optional<SourceFileEntry> confined_file_entry(const repository::ConfinedRoot& root, const Leftovers& leftovers,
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
  return confined_file_entry(repository::ConfinedRoot(handle.root()), leftovers_of(handle.root(), facts), file);
}

bool is_durable_graph_path(std::string_view p) { return p == "zul" || p.substr(0, 4) == "zul/"; }

bool is_capability_record_path(std::string_view p) { return p == types::kCapabilityRelativePath; }

std::optional<platform::NamedWriter> store_sibling_writer(std::string_view name) {
  std::string_view rest;
  for (std::string_view stem : {"zul.building-", "zul.previous-"})
    if (name.substr(0, stem.size()) == stem) rest = name.substr(stem.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // A writer names its directories by its own id and a clock reading of 64
  // bits (0 before the epoch).
  const std::optional<std::uint64_t> pid = parse_plain_decimal(rest.substr(0, dash), UINT32_MAX);
  if (!pid || *pid == 0 || *pid >= platform::process_id_limit()) return std::nullopt;
  const std::optional<std::uint64_t> named_at = parse_plain_decimal(rest.substr(dash + 1), UINT64_MAX);
  if (!named_at) return std::nullopt;
  return platform::NamedWriter{static_cast<std::uint32_t>(*pid), *named_at};
}

std::optional<ReplacedFile> replaced_file_of(std::string_view path) {
  const auto [directory, entry] = split_last(path);
  for (const ReplacedFile& file : kReplacedFiles)
    if (file.directory == directory && platform::temporary_sibling_writer(entry, file.name)) return file;
  return std::nullopt;
}

std::optional<platform::NamedWriter> store_leftover_writer(std::string_view path, platform::FileType type,
                                                           const repository::GitFacts& facts) {
  std::optional<platform::NamedWriter> writer;
  if (type == platform::FileType::Directory && path.find('/') == std::string_view::npos) {
    writer = store_sibling_writer(path);
  } else if (type == platform::FileType::File) {
    if (const std::optional<ReplacedFile> file = replaced_file_of(path))
      writer = platform::temporary_sibling_writer(split_last(path).second, file->name);
  }
  // Asked last: it may take a git query, which a tree without such an entry
  // never needs.
  if (!writer) return std::nullopt;
  const std::optional<bool> tracked = facts.tracks_at_or_below(path);
  if (!tracked || *tracked) return std::nullopt;
  return writer;
}

namespace {

// The entry type of a listed entry, links not followed; Unknown when it
// cannot be told.
platform::FileType listed_type(const platform::DirEntry& entry, const std::filesystem::path& directory) {
  if (entry.type != platform::FileType::Unknown) return entry.type;
  auto meta = platform::symlink_metadata(directory / entry.name);
  return meta ? meta->type : platform::FileType::Unknown;
}

// The store's leftovers at the root, in the listing's order.
void find_store_siblings(const std::filesystem::path& root, const repository::GitFacts& facts,
                         std::vector<StoreLeftover>& found) {
  auto listing = platform::read_dir(root);
  if (!listing) return;
  for (platform::DirEntry& entry : listing->entries) {
    if (std::string_view(entry.name).substr(0, 4) != "zul.") continue;
    const platform::FileType type = listed_type(entry, root);
    if (std::optional<platform::NamedWriter> writer = store_leftover_writer(entry.name, type, facts))
      found.push_back(StoreLeftover{std::move(entry.name), *writer});
  }
}

Leftovers leftovers_of(const std::filesystem::path& root, const repository::GitFacts& facts) {
  Leftovers leftovers{root, &facts, {}};
  std::vector<StoreLeftover> found;
  find_store_siblings(root, facts, found);
  for (StoreLeftover& leftover : found) leftovers.store_siblings.push_back(std::move(leftover.path));
  return leftovers;
}

}  // namespace

std::vector<StoreLeftover> find_store_leftovers(const std::filesystem::path& root, const repository::GitFacts& facts) {
  std::vector<StoreLeftover> found;
  find_store_siblings(root, facts, found);
  auto top = platform::Directory::open(root);
  if (!top) return found;
  // Each directory of a replaced file only as a directory of the root: a
  // link on the way is the repository's own, and nothing beyond it is
  // looked at. Only hidden regular files can be copies.
  for (const ReplacedFile& file : kReplacedFiles) {
    auto directory = top->open_descendant(file.directory);
    if (!directory) continue;
    auto listing = directory->list();
    if (!listing) continue;
    const std::filesystem::path at = file.directory.empty() ? root : root / std::string(file.directory);
    const std::string start = copy_path_start(file);
    for (platform::DirEntry& entry : listing->entries) {
      if (entry.name[0] != '.') continue;
      std::string path = file.directory.empty() ? entry.name : std::string(file.directory) + "/" + entry.name;
      if (path.compare(0, start.size(), start) != 0) continue;
      if (std::optional<platform::NamedWriter> writer = store_leftover_writer(path, listed_type(entry, at), facts))
        found.push_back(StoreLeftover{std::move(path), *writer});
    }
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
