/*
 * Defines how the durable graph is laid out and encoded: which bucket a record goes to, how shard
 * files are named, and how the manifest is written and read as JSON. A record's key is hashed to a
 * bucket, and the bucket gives the file name that shard_bucket_of turns back into a number. The
 * write functions emit keys by hand and the Reader specialisations list the same names, so a field
 * renamed, added or removed on one side needs the same change on the other.
 */
#include "graph/store/format.hpp"

#include <cstdio>

#include "digest/sha256.hpp"

namespace vantorel::graph::store {

// The upper end is the current kGraphSchemaVersion, and kSupportedSchemaVersionsText spells out
// the same range, so the three change together.
bool is_supported_schema_version(std::uint32_t version) { return version >= 1 && version <= 3; }

fs::path zul_dir(const fs::path& root) { return root / std::string(kStoreDirName); }
fs::path manifest_path(const fs::path& root) { return zul_dir(root) / std::string(kManifestFileName); }

std::uint32_t shard_index(std::string_view key) {
  const digest::Sha256Digest hash = digest::sha256(key);
  // The bytes are assembled by shifts, so the bucket does not depend on the machine's byte order.
  // A digest starting de ad be ef gives 0xdeadbeef, and modulo 16 that is bucket 15. Changing the
  // hash, the byte order or kShardCount would move records away from the shards that existing
  // stores hold them in.
  const std::uint32_t head = (static_cast<std::uint32_t>(hash[0]) << 24) |
                             (static_cast<std::uint32_t>(hash[1]) << 16) |
                             (static_cast<std::uint32_t>(hash[2]) << 8) | static_cast<std::uint32_t>(hash[3]);
  return head % kShardCount;
}

const std::string& node_shard_key(const GraphNode& node) { return node.id; }

std::string_view edge_kind_name(const GraphEdge& edge) { return edge_kind_name(edge.kind); }

std::string_view edge_kind_name(GraphEdgeKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  // The enumerator's value indexes the name table, so the table must follow the enum's order. A
  // value past its end gets a placeholder instead of a read out of bounds.
  if (index >= std::size(json::EnumNames<GraphEdgeKind>::names)) return "unknown";
  return json::EnumNames<GraphEdgeKind>::names[index];
}

std::string edge_shard_key(const GraphEdge& edge) {
  std::string key;
  edge_shard_key_into(key, edge);
  return key;
}

void edge_shard_key_into(std::string& key, const GraphEdge& edge) {
  edge_shard_key_into(key, edge.from, edge.to, edge.kind);
}

void edge_shard_key_into(std::string& key, std::string_view from, std::string_view to, GraphEdgeKind kind) {
  const std::string_view kind_name = edge_kind_name(kind);
  // The parts must not be views into `key` itself, as its text is dropped here before they are
  // copied in.
  key.clear();
  // The extra 2 is for the two separating spaces, so the appends below never reallocate.
  key.reserve(from.size() + to.size() + kind_name.size() + 2);
  key += from;
  key += ' ';
  key += to;
  key += ' ';
  key += kind_name;
}

std::optional<std::uint32_t> shard_bucket_of(std::string_view name) {
  // The name check comes first because the digit loop relies on it: characters 6 to 9 are then
  // known to be digits. "shard-0012.jsonl" gives 12, while "shard-0016.jsonl" is a well-formed
  // name but has no bucket, since 16 is not below kShardCount.
  if (!is_shard_file_name(name)) return std::nullopt;
  std::uint32_t bucket = 0;
  for (char c : name.substr(6, 4)) bucket = bucket * 10 + static_cast<std::uint32_t>(c - '0');
  if (bucket >= kShardCount) return std::nullopt;
  return bucket;
}

std::string shard_file_name(std::uint32_t bucket) {
  // Even a ten-digit bucket needs only 23 bytes with the terminator. Four digits is a minimum
  // width, so a bucket of 10000 or more would give a name that is_shard_file_name refuses.
  char buf[32];
  std::snprintf(buf, sizeof buf, "shard-%04u.jsonl", static_cast<unsigned>(bucket));
  return buf;
}

bool is_shard_file_name(std::string_view name) {
  constexpr std::string_view prefix = "shard-";
  constexpr std::string_view suffix = ".jsonl";
  // The exact length, 6 + 4 + 6 = 16, is settled first, so the substr calls below cannot start
  // past the end and throw.
  if (name.size() != prefix.size() + 4 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix) return false;
  if (name.substr(prefix.size() + 4) != suffix) return false;
  for (char c : name.substr(prefix.size(), 4))
    if (c < '0' || c > '9') return false;
  return true;
}

// ---- Writing ---------------------------------------------------------------

void write(json::Writer& w, const ShardEntry& e) {
  w.begin_object();
  w.key("shard");
  w.string(e.shard);
  w.key("sha256");
  w.string(e.sha256);
  w.key("count");
  w.u64(e.count);
  w.end_object();
}

namespace {

void write_layer_counts(json::Writer& w, const std::map<GraphLayer, std::uint64_t>& counts) {
  w.begin_object();
  // The map iterates in layer order, so equal counts give the same text; an empty map gives an
  // empty object.
  for (const auto& [layer, count] : counts) {
    w.key(name_of(layer));
    w.u64(count);
  }
  w.end_object();
}

void write_shard_list(json::Writer& w, const std::vector<ShardEntry>& entries) {
  w.begin_array();
  for (const ShardEntry& e : entries) write(w, e);
  w.end_array();
}

}  // namespace

void write(json::Writer& w, const Coverage& c) {
  w.begin_object();
  w.key("nodes_by_layer");
  write_layer_counts(w, c.nodes_by_layer);
  w.key("edges_by_layer");
  write_layer_counts(w, c.edges_by_layer);
  w.end_object();
}

void write(json::Writer& w, const SemanticCompatibility& c) {
  w.begin_object();
  w.key("graph_schema_major");
  w.u64(c.graph_schema_major);
  w.key("pipeline_version");
  w.string(c.pipeline_version);
  w.key("adapter_versions");
  w.begin_object();
  for (const auto& [key, version] : c.adapter_versions) {
    w.key(key);
    w.string(version);
  }
  w.end_object();
  w.key("resource_policy_version");
  w.string(c.resource_policy_version);
  w.end_object();
}

void write(json::Writer& w, const Manifest& m) {
  w.begin_object();
  w.key("graph_schema_version");
  w.u64(m.graph_schema_version);
  w.key("generator_version");
  w.string(m.generator_version);
  w.key("source_projection_fingerprint");
  w.string(m.source_projection_fingerprint);
  w.key("node_count");
  w.u64(m.node_count);
  w.key("edge_count");
  w.u64(m.edge_count);
  w.key("shard_count");
  w.u64(m.shard_count);
  w.key("node_shards");
  write_shard_list(w, m.node_shards);
  w.key("edge_shards");
  write_shard_list(w, m.edge_shards);
  w.key("coverage");
  write(w, m.coverage);
  w.key("excluded_policy_id");
  w.string(m.excluded_policy_id);
  // An unset record is left out altogether, not written as null; the reader marks both of these
  // keys as optional to match.
  if (m.semantic_coverage) {
    w.key("semantic_coverage");
    write_semantic_coverage(w, *m.semantic_coverage);
  }
  if (m.semantic_compatibility) {
    w.key("semantic_compatibility");
    write(w, *m.semantic_compatibility);
  }
  w.end_object();
}

Result<std::string, std::string> manifest_file_text(const Manifest& m) {
  json::Writer w(json::Style::Pretty);
  write(w, m);
  // The writer reports a failure only here, so the text exists only if the whole value was
  // written.
  return std::move(w).finish();
}

Result<std::string, std::string> manifest_compact_text(const Manifest& m) {
  json::Writer w(json::Style::Compact);
  write(w, m);
  return std::move(w).finish();
}

// Checks the record's shape only: a manifest with an unsupported schema version still parses, and
// is_supported_schema_version has to be asked separately.
Result<Manifest, json::Error> parse_manifest(std::string_view text) { return json::from_text<Manifest>(text); }

}  // namespace vantorel::graph::store

namespace vantorel::json {

namespace {

// A per-layer count map: keys must name a layer.
Status read_layer_counts(Deserializer& d, std::map<graph::GraphLayer, std::uint64_t>& out) {
  // Entries from an earlier read into the same map must not mix with these.
  out.clear();
  return d.read_map("a map", [&out](std::string&& key, Deserializer& e) -> Status {
    const auto layer = enum_from_name<graph::GraphLayer>(key);
    // An unknown layer name fails the whole read, with an error built from the accepted names,
    // rather than being skipped.
    if (!layer) {
      constexpr auto& names = EnumNames<graph::GraphLayer>::names;
      return fail(unknown_variant(key, names, std::size(names)));
    }
    std::uint64_t count = 0;
    VANTOREL_TRY(read(e, count));
    out.insert_or_assign(*layer, count);
    return {};
  });
}

}  // namespace

Status Reader<graph::store::ShardEntry>::read(Deserializer& d, graph::store::ShardEntry& out) {
  using S = graph::store::ShardEntry;
  return read_record(d, "struct ShardEntry", out, required("shard", &S::shard),
                     required("sha256", &S::sha256), required("count", &S::count));
}

Status Reader<graph::store::Coverage>::read(Deserializer& d, graph::store::Coverage& out) {
  // The order matters: the callback below gets a field's index in this table and takes 0 to mean
  // the node counts.
  static constexpr FieldSpec specs[] = {{"nodes_by_layer", Presence::Required},
                                        {"edges_by_layer", Presence::Required}};
  static constexpr RecordShape shape{"struct Coverage", specs, std::size(specs)};
  return d.read_record(shape, [&out](std::size_t index, Deserializer& e) -> Status {
    return read_layer_counts(e, index == 0 ? out.nodes_by_layer : out.edges_by_layer);
  });
}

Status Reader<graph::store::SemanticCompatibility>::read(Deserializer& d, graph::store::SemanticCompatibility& out) {
  using C = graph::store::SemanticCompatibility;
  return read_record(d, "struct SemanticCompatibility", out,
                     required("graph_schema_major", &C::graph_schema_major),
                     required("pipeline_version", &C::pipeline_version),
                     required("adapter_versions", &C::adapter_versions),
                     required("resource_policy_version", &C::resource_policy_version));
}

// Reads the optional semantic coverage through the semantic layer's reader.
template <>
struct Reader<std::optional<graph::SemanticCoverage>> {
  static Status read(Deserializer& d, std::optional<graph::SemanticCoverage>& out) {
    // Two questions are answered here: whether the read failed, and whether a value is present.
    Result<bool, Error> some = d.read_option();
    if (!some) return fail(std::move(some).error());
    if (!*some) {
      out.reset();
      return {};
    }
    graph::SemanticCoverage value{};
    Status s = graph::store::read_semantic_coverage(d, value);
    // Assigned only after a successful read, so a failure leaves the caller's earlier value as it
    // was.
    if (s) out = std::move(value);
    return s;
  }
};

Status Reader<graph::store::Manifest>::read(Deserializer& d, graph::store::Manifest& out) {
  using M = graph::store::Manifest;
  // The ten fields that are written unconditionally are required; only the two semantic records
  // may be missing.
  return read_record(d, "struct Manifest", out,
                     required("graph_schema_version", &M::graph_schema_version),
                     required("generator_version", &M::generator_version),
                     required("source_projection_fingerprint", &M::source_projection_fingerprint),
                     required("node_count", &M::node_count), required("edge_count", &M::edge_count),
                     required("shard_count", &M::shard_count), required("node_shards", &M::node_shards),
                     required("edge_shards", &M::edge_shards), required("coverage", &M::coverage),
                     required("excluded_policy_id", &M::excluded_policy_id),
                     optional("semantic_coverage", &M::semantic_coverage),
                     optional("semantic_compatibility", &M::semantic_compatibility));
}

}  // namespace vantorel::json
