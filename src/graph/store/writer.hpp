// Writing and removing the durable graph, and the two preconditions of a
// build: git must not ignore the store, and ".gitattributes" must keep its
// files byte-exact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/store/shard_line.hpp"
#include "graph/store/format.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph::store {

// Writes the store for `graph` in a temporary sibling of `zul/`, flushes it,
// swaps it into place and declares the capability enabled. What writers that
// no longer run left beside the store goes first. The previous store stays
// byte-identical on every failure before the swap; once the new one is in
// place, the old one failing to go fails nothing (what is left of it stays at
// its sibling name). Shards are serialised and flushed on up to `workers`
// threads (0: one per core, at most eight); the bytes written never depend on
// the number.
Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, const RepositoryGraph& graph,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility,
                                                      unsigned workers = 0);

// The same for a graph the caller is done with, which is consumed: its
// memory is let go on a thread of its own once its shards are written, while
// the store is flushed and swapped into place. The bytes written are the
// same.
Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, RepositoryGraph&& graph,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility,
                                                      unsigned workers = 0);

// The same for a rebuilt graph whose reused records are partly still the
// stored lines kept for them (consumed): each bucket's lines are merged, as
// they stand, with the graph's records of that bucket. Every kept shard has
// a bucket of its own, its lines in line order and each in its bucket (what
// rebuild_incrementally gives). The bytes written are those written for
// the graph holding every record.
Result<Manifest, GraphDiagnostic> write_durable_graph(const fs::path& root, RepositoryGraph&& graph,
                                                      KeptShardLines&& kept_lines,
                                                      const std::string& source_projection_fingerprint,
                                                      std::optional<SemanticCoverage> semantic_coverage,
                                                      std::optional<SemanticCompatibility> semantic_compatibility,
                                                      unsigned workers = 0);

// Removes `zul/` (never a file or link in its place): moved aside to a
// previous-store name first, so that a store that cannot be moved stays whole
// where it was, then removed there. What cannot be removed stays at that
// name, for the next write to remove with what other ended writers left.
Result<void, GraphDiagnostic> remove_durable_store(const fs::path& root);

// Declares the capability disabled, then moves the store aside as above and
// removes it there, so that a reader meanwhile finds the store under either
// declaration, or no store under "disabled", never an enabled graph without
// one. A declaration that cannot be written is "graph.capability-io", with
// nothing changed; a store that cannot be moved is "graph.io", with the
// declaration put back byte for byte (removed when there was none).
Result<void, GraphDiagnostic> disable_graph_store(const fs::path& root);

// The label of the ignore check's queries.
inline constexpr std::string_view kIgnoreCheckQuery = "graph.check-ignore";
// The warning of a store enabled where git did not say whether it ignores it.
inline constexpr std::string_view kIgnoreUncheckedCode = "graph.ignore-unchecked";

// Fails with "graph.enablement-ignored" when git would ignore the store or
// the declaration. Where the root is in a repository (locate_repository) but
// git gives no answer (it refuses the repository, runs out of time, cannot
// run), the build goes on and this gives the warning "graph.ignore-unchecked"
// that says so, with git's reason and the way out: a store that git may
// ignore is never enabled without a word. Nothing for a root in no repository,
// where git is not asked.
Result<std::optional<GraphDiagnostic>, GraphDiagnostic> check_not_ignored(const repository::RepositoryHandle& handle);

// Appends the missing required lines to ".gitattributes" (replacing the file
// atomically); a file that is not a regular UTF-8 file is never rewritten.
// True when the file was written.
Result<bool, GraphDiagnostic> ensure_gitattributes(const fs::path& root);

// Nanoseconds since the Unix epoch; 0 before it.
std::uint64_t unix_nanos_now();

}  // namespace vantorel::graph::store
