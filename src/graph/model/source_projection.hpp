// The source projection: the files the graph is built from, each with the
// digest of its content, and the test-fixture directories the walk recorded
// without entering; plus its fingerprint and the check of caller-given
// repository-relative paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "repository/walk.hpp"

namespace vantorel::graph {

struct SourceFileEntry {
  std::string path;    // repository-relative, "/" separators
  std::string digest;  // lower-case hex SHA-256 of the content, or "unreadable"

  bool operator==(const SourceFileEntry&) const = default;
};

struct SourceBoundary {
  std::string path;  // repository-relative directory, "/" separators
  std::string kind;  // always "test_fixture_boundary"

  bool operator==(const SourceBoundary&) const = default;
};

struct SourceProjection {
  std::vector<SourceFileEntry> files;       // ascending path, one entry per path
  std::vector<SourceBoundary> boundaries;   // ascending (path, kind), no duplicates

  bool operator==(const SourceProjection&) const = default;
};

// The projection of the working tree as it is now. Never fails: files that
// cannot be used are left out, unreadable ones carry the digest "unreadable".
// The facts tell which siblings of the store and which copies of replaced
// files are a writer's leftovers (see store_leftover_writer); git is
// asked for the tracked paths only when the tree holds an entry named like
// one.
SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::GitFacts& facts);
// The same projection from the walk of the whole tree made when the context
// was loaded (walk.root is the handle's root) with those facts. A large tree
// is read and hashed on up to `workers` threads (0: one per usable
// processor); the answer does not depend on the number.
SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::RootWalk& walk,
                                 const repository::GitFacts& facts, unsigned workers = 0);

// The entry of one file as the walk lists it (a normalised absolute path), or
// none when it is excluded or gone.
std::optional<SourceFileEntry> source_file_entry(const repository::RepositoryHandle& handle,
                                                 const repository::GitFacts& facts,
                                                 const std::filesystem::path& file);

// Brings walked entries into projection order: a stable sort by path keeping
// the first entry of each path, and boundaries sorted by (path, kind) without
// duplicates.
SourceProjection canonical_source_projection(std::vector<SourceFileEntry> files,
                                             std::vector<SourceBoundary> boundaries);

// The durable store "zul" and everything below it.
bool is_durable_graph_path(std::string_view relative_path);
// The capability declaration "governance/zul-capability.json".
bool is_capability_record_path(std::string_view relative_path);
// The writer in the name of one of the store's temporary siblings at the
// root, "zul.building-{pid}-{nanos}" or "zul.previous-{pid}-{nanos}",
// exactly as a writer makes it: both numbers in decimal, without sign or
// leading zero, the clock reading within 64 bits, the id above 0 and below
// the system's process id limit. None for any other name.
std::optional<platform::NamedWriter> store_sibling_writer(std::string_view name);

// What a writer left in the tree when it was killed or could not remove it:
// one of the store's temporary siblings at the root, or the temporary copy
// of a file that a writer killed while it replaced the file left beside it
// ("{directory}/.{name}.tmp-{pid}-{nanos}-{n}"): of the capability
// declaration or ".gitattributes" (the store's writers), or of the
// dashboard ("dashboard.write").
struct StoreLeftover {
  std::string path;              // repository-relative, "/" separators
  platform::NamedWriter writer;  // as the name tells

  bool operator==(const StoreLeftover&) const = default;
};
// A file that writers replace through a temporary copy beside it.
struct ReplacedFile {
  std::string_view directory;  // repository-relative, "" for the root
  std::string_view name;
};
// The file whose temporary copy the repository-relative `path` is named as,
// whatever the entry there is; none for any other path (a store's sibling
// included).
std::optional<ReplacedFile> replaced_file_of(std::string_view path);
// Whether the entry at the repository-relative `path`, of the type the file
// system gives it (links not followed), is such a leftover: only what a
// writer can have made, a directory at the root with a name
// store_sibling_writer reads, or a regular file beside a replaced file named
// as platform::temporary_sibling_writer reads a sibling of it; either with
// nothing at or below it that git tracks (when git cannot tell, it is not
// one). Its writer when it is, whatever that writer's state. Anything else
// is the repository's content: projected like any other path and never
// removed. The projection, the warnings and the removal all decide by this,
// so that what the graph leaves out is exactly what is warned of and
// removed once its writer has ended.
std::optional<platform::NamedWriter> store_leftover_writer(std::string_view path, platform::FileType type,
                                                           const repository::GitFacts& facts);
// The leftovers in the tree at `root` now: those at the root in the
// listing's order, then the copies beside each replaced file (its directory
// never entered through a link) in the listing's order.
std::vector<StoreLeftover> find_store_leftovers(const std::filesystem::path& root, const repository::GitFacts& facts);

// SHA-256 over the entries (path, 0x00, digest, separated by line feeds), then
// each boundary (line feed, "boundary", 0x00, path, 0x00, kind); lower-case hex.
std::string source_projection_fingerprint(const SourceProjection& projection);

enum class RelativePathError : std::uint8_t { Empty, Absolute, Escape, Malformed };

// The path less its trailing "/" characters when it is a well-formed
// repository-relative path; otherwise why it is refused.
Result<std::string, RelativePathError> validate_relative_path(std::string_view text);

}  // namespace vantorel::graph
