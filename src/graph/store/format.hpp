// The on-disk form of the durable graph: layout under `zul/`, the manifest and
// its records, the shard bucketing rule and the store's diagnostic record.
// Every reader and writer of the store uses exactly these definitions. The
// forms a stored record takes in memory are named in shard_line.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "graph/model/records.hpp"
#include "graph/projection/semantic_stage.hpp"
#include "json/error.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::graph::store {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kGraphSchemaVersion = 3;
inline constexpr std::string_view kGeneratorVersion = "0.1.0";
inline constexpr std::uint32_t kShardCount = 16;
inline constexpr std::string_view kExcludedPolicyId = "vantorel-source-projection-v1";
inline constexpr std::string_view kStoreDirName = "zul";
inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kNodesDirName = "nodes";
inline constexpr std::string_view kEdgesDirName = "edges";

// The schema versions structural verification accepts, and their message form.
bool is_supported_schema_version(std::uint32_t version);
inline constexpr std::string_view kSupportedSchemaVersionsText = "[1, 2, 3]";

// Code and message of a store failure or verification finding.
struct GraphDiagnostic {
  std::string code;
  std::string message;

  // "<code>: <message>", the form used when one diagnostic is quoted in another.
  std::string text() const { return code + ": " + message; }
  bool operator==(const GraphDiagnostic&) const = default;
};

inline GraphDiagnostic durable_error(std::string code, std::string message) {
  return GraphDiagnostic{std::move(code), std::move(message)};
}

// The manifest's record of one shard file.
struct ShardEntry {
  std::string shard;   // the file name alone
  std::string sha256;  // lower-case hex digest of the file's bytes
  std::uint64_t count = 0;

  bool operator==(const ShardEntry&) const = default;
};

// Per-layer totals; only layers that occur are present.
struct Coverage {
  std::map<GraphLayer, std::uint64_t> nodes_by_layer;
  std::map<GraphLayer, std::uint64_t> edges_by_layer;

  bool operator==(const Coverage&) const = default;
};

// What decides whether an incremental update may reuse stored facts.
struct SemanticCompatibility {
  std::uint32_t graph_schema_major = 0;
  std::string pipeline_version;
  std::map<std::string, std::string> adapter_versions;
  std::string resource_policy_version;

  bool operator==(const SemanticCompatibility&) const = default;
};

struct Manifest {
  std::uint32_t graph_schema_version = 0;
  std::string generator_version;
  std::string source_projection_fingerprint;
  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint32_t shard_count = 0;
  std::vector<ShardEntry> node_shards;
  std::vector<ShardEntry> edge_shards;
  Coverage coverage;
  std::string excluded_policy_id;
  std::optional<SemanticCoverage> semantic_coverage;
  std::optional<SemanticCompatibility> semantic_compatibility;
};

// ---- Layout and bucketing --------------------------------------------------

fs::path zul_dir(const fs::path& root);
fs::path manifest_path(const fs::path& root);

// Bucket 0..15: the low four bits of the big-endian first four bytes of the
// key's SHA-256.
std::uint32_t shard_index(std::string_view key);
const std::string& node_shard_key(const GraphNode& node);
std::string_view edge_kind_name(const GraphEdge& edge);
std::string_view edge_kind_name(GraphEdgeKind kind);
// "<from> <to> <kind name>".
std::string edge_shard_key(const GraphEdge& edge);
// The same key written into `key` (replacing its text), so that a loop over
// many relations reuses one buffer.
void edge_shard_key_into(std::string& key, const GraphEdge& edge);
// The same from the key's parts.
void edge_shard_key_into(std::string& key, std::string_view from, std::string_view to, GraphEdgeKind kind);
// "shard-NNNN.jsonl" with the bucket zero-padded to four digits.
std::string shard_file_name(std::uint32_t bucket);
// True exactly for "shard-" + four ASCII digits + ".jsonl": the only names a
// reader opens, so a committed manifest cannot steer a read elsewhere.
bool is_shard_file_name(std::string_view name);
// The bucket a shard file name gives, when it is a shard name of a bucket
// below kShardCount.
std::optional<std::uint32_t> shard_bucket_of(std::string_view name);

// ---- JSON forms ------------------------------------------------------------

void write(json::Writer& w, const ShardEntry& e);
void write(json::Writer& w, const Coverage& c);
void write(json::Writer& w, const SemanticCompatibility& c);
void write(json::Writer& w, const Manifest& m);

// The manifest in its file layout (two-space pretty form, no final line feed),
// or the writer's error text.
Result<std::string, std::string> manifest_file_text(const Manifest& m);
// The manifest as one compact JSON value (responses embed it).
Result<std::string, std::string> manifest_compact_text(const Manifest& m);

// Reads a manifest from JSON text (whitespace and key order free).
Result<Manifest, json::Error> parse_manifest(std::string_view text);

// The coverage record embedded in the manifest: written and read with the
// semantic layer's own record form.
void write_semantic_coverage(json::Writer& w, const SemanticCoverage& coverage);
json::Status read_semantic_coverage(json::Deserializer& d, SemanticCoverage& coverage);
// True when some file's extraction was partial or failed (skips do not count).
bool semantic_coverage_is_partial(const SemanticCoverage& coverage);
// Adapter key -> version of every language and metadata adapter.
std::map<std::string, std::string> current_adapter_versions();

}  // namespace vantorel::graph::store

namespace vantorel::json {

template <>
struct Reader<graph::store::ShardEntry> {
  static Status read(Deserializer& d, graph::store::ShardEntry& out);
};
template <>
struct Reader<graph::store::Coverage> {
  static Status read(Deserializer& d, graph::store::Coverage& out);
};
template <>
struct Reader<graph::store::SemanticCompatibility> {
  static Status read(Deserializer& d, graph::store::SemanticCompatibility& out);
};
template <>
struct Reader<graph::store::Manifest> {
  static Status read(Deserializer& d, graph::store::Manifest& out);
};
}  // namespace vantorel::json
