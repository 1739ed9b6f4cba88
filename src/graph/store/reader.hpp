// Reading the durable graph back: the manifest, single shards, the whole
// graph, and the shard-line parser they share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "graph/model/records.hpp"
#include "graph/model/repository_graph.hpp"
#include "graph/store/format.hpp"
#include "platform/os_error.hpp"

namespace vantorel::graph::store {

// The manifest; none when `zul/manifest.json` is not a regular file (links
// not followed); "graph.io" when it cannot be read as UTF-8 text;
// "graph.manifest-malformed" when it is not a valid manifest.
Result<std::optional<Manifest>, GraphDiagnostic> read_manifest(const fs::path& root);

// True when `zul/` or `zul/manifest.json` is not there (ENOENT): asked after
// a read of a store that was found went wrong, it tells a store removed
// meanwhile ("graph.disable" moves it aside before it declares the graph
// disabled) from a damaged one, which is still there.
bool store_gone(const fs::path& root);

// The bytes of `zul/<directory>/<name>`, opened without following links.
// The name must satisfy is_shard_file_name (else EINVAL).
Result<std::string, platform::OsError> read_shard_bytes(const fs::path& root, std::string_view directory,
                                                        std::string_view name);

// Parses shard text: lines split at line feeds (a carriage return before one
// is dropped), empty lines skipped, every other line one record. The error is
// the JSON reader's text for the first line that is not a record.
Result<std::vector<GraphNode>, std::string> parse_node_shard_text(std::string_view text);
Result<std::vector<GraphEdge>, std::string> parse_edge_shard_text(std::string_view text);

// One shard's records. "graph.path-unsafe" for a name outside the shard rule,
// "graph.shard-missing" when the file cannot be read as UTF-8 text,
// "graph.shard-malformed" for a line that is not a record.
Result<std::vector<GraphNode>, GraphDiagnostic> read_node_shard(const fs::path& root, std::string_view name);
Result<std::vector<GraphEdge>, GraphDiagnostic> read_edge_shard(const fs::path& root, std::string_view name);

// The whole graph the manifest lists: a later node of the same id replaces an
// earlier one, relations canonical without duplicates. No verification.
Result<RepositoryGraph, GraphDiagnostic> load_durable_graph(const fs::path& root, const Manifest& manifest);

// Brings relations into canonical order without duplicates (the result of
// canonicalize_edges, with each record moved once).
void canonical_edge_sort(std::vector<GraphEdge>& edges);

// The relations of several shards in canonical order without duplicates,
// merged on their (from, to) order; the shards are consumed.
std::vector<GraphEdge> merge_edge_shards(std::vector<std::vector<GraphEdge>>& shards);

// "graph.path-unsafe" message for a shard name outside the rule.
std::string unsafe_shard_name_message(std::string_view directory, std::string_view name);

}  // namespace vantorel::graph::store
