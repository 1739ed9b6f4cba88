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
SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::GitFacts& facts);
// The same projection from the walk of the whole tree made when the context
// was loaded (walk.root is the handle's root). A large tree is read and
// hashed on up to `workers` threads (0: one per usable processor); the
// answer does not depend on the number.
SourceProjection project_sources(const repository::RepositoryHandle& handle, const repository::RootWalk& walk,
                                 unsigned workers = 0);

// The entry of one file as the walk lists it (a normalised absolute path), or
// none when it is excluded or gone.
std::optional<SourceFileEntry> source_file_entry(const repository::RepositoryHandle& handle,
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
// The process id in the name of one of the store's temporary siblings at
// the root, "zul.building-{pid}-{nanos}" or "zul.previous-{pid}-{nanos}" with
// both numbers in decimal as a writer makes them; none for any other name.
std::optional<std::uint32_t> store_sibling_writer(std::string_view name);
// One of those siblings, or anything below one: the engine's own, never the
// repository's content.
bool is_store_sibling_path(std::string_view relative_path);

// SHA-256 over the entries (path, 0x00, digest, separated by line feeds), then
// each boundary (line feed, "boundary", 0x00, path, 0x00, kind); lower-case hex.
std::string source_projection_fingerprint(const SourceProjection& projection);

enum class RelativePathError : std::uint8_t { Empty, Absolute, Escape, Malformed };

// The path less its trailing "/" characters when it is a well-formed
// repository-relative path; otherwise why it is refused.
Result<std::string, RelativePathError> validate_relative_path(std::string_view text);

}  // namespace vantorel::graph
