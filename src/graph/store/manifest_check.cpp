#include "graph/store/manifest_check.hpp"

#include <string_view>
#include <unordered_map>

namespace vantorel::graph::store {

namespace {

// A sum of declared counts: as many as a manifest lists, of 64 bits each,
// never wrap around.
using Total = unsigned __int128;

std::string decimal(Total value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

void mismatch(std::vector<GraphDiagnostic>& findings, std::string declared, Total value, std::string_view against,
              Total total) {
  if (value == total) return;
  findings.push_back(durable_error("graph.manifest-count-mismatch", "manifest declares " + declared + " " +
                                                                         decimal(value) + " but " + std::string(against) +
                                                                         " " + decimal(total)));
}

// The bucket number a shard file name carries, whatever its size; none for
// a name outside the rule (verification names that one as unsafe).
std::optional<std::uint32_t> named_bucket(std::string_view name) {
  if (!is_shard_file_name(name)) return std::nullopt;
  std::uint32_t bucket = 0;
  for (const char c : name.substr(std::string_view("shard-").size(), 4))
    bucket = bucket * 10 + static_cast<std::uint32_t>(c - '0');
  return bucket;
}

// One list of shards: names listed more than once, in the order of their
// first listing; shards of no bucket the manifest declares; the count it
// declares of the list's records against the entries' own.
void check_list(const Manifest& manifest, const std::vector<ShardEntry>& list, std::string_view directory,
                std::string_view list_key, std::string_view count_key, std::uint64_t declared,
                std::vector<GraphDiagnostic>& findings) {
  std::unordered_map<std::string_view, std::size_t> listings;
  listings.reserve(list.size());
  for (const ShardEntry& entry : list) ++listings[entry.shard];
  for (const ShardEntry& entry : list) {
    auto it = listings.find(entry.shard);
    if (it->second < 2) continue;
    findings.push_back(durable_error("graph.duplicate-shard", std::string(directory) + "/" + entry.shard +
                                                                  ": manifest lists the shard " +
                                                                  std::to_string(it->second) + " times"));
    it->second = 0;  // named once
  }
  for (const ShardEntry& entry : list) {
    const std::optional<std::uint32_t> bucket = named_bucket(entry.shard);
    if (bucket && *bucket >= manifest.shard_count)
      findings.push_back(durable_error("graph.manifest-count-mismatch",
                                       "manifest declares shard_count " + std::to_string(manifest.shard_count) +
                                           " but lists " + std::string(directory) + "/" + entry.shard));
  }
  Total total = 0;
  for (const ShardEntry& entry : list) total += entry.count;
  mismatch(findings, std::string(count_key), declared, "its " + std::string(list_key) + " declare", total);
}

Total sum_of(const std::map<GraphLayer, std::uint64_t>& by_layer) {
  Total total = 0;
  for (const auto& [layer, count] : by_layer) total += count;
  return total;
}

// The coverage's counts are those of its per-file list, each file counted
// by its state (as the build counts them).
void check_semantic_coverage(const SemanticCoverage& coverage, std::vector<GraphDiagnostic>& findings) {
  const FileStateCounts listed = count_file_states(coverage.per_file);
  const std::string list = "semantic_coverage.per_file lists";
  mismatch(findings, "semantic_coverage.files_considered", coverage.files_considered, list, listed.considered);
  mismatch(findings, "semantic_coverage.files_complete", coverage.files_complete, list, listed.complete);
  mismatch(findings, "semantic_coverage.files_partial", coverage.files_partial, list, listed.partial);
  mismatch(findings, "semantic_coverage.files_skipped_unsupported_language",
           coverage.files_skipped_unsupported_language, list, listed.skipped_unsupported_language);
  mismatch(findings, "semantic_coverage.files_skipped_policy", coverage.files_skipped_policy, list,
           listed.skipped_policy);
  mismatch(findings, "semantic_coverage.files_failed", coverage.files_failed, list, listed.failed);
}

}  // namespace

std::vector<GraphDiagnostic> manifest_findings(const Manifest& manifest) {
  std::vector<GraphDiagnostic> findings;
  check_list(manifest, manifest.node_shards, kNodesDirName, "node_shards", "node_count", manifest.node_count, findings);
  check_list(manifest, manifest.edge_shards, kEdgesDirName, "edge_shards", "edge_count", manifest.edge_count, findings);
  mismatch(findings, "node_count", manifest.node_count, "its coverage.nodes_by_layer declare",
           sum_of(manifest.coverage.nodes_by_layer));
  mismatch(findings, "edge_count", manifest.edge_count, "its coverage.edges_by_layer declare",
           sum_of(manifest.coverage.edges_by_layer));
  if (manifest.semantic_coverage) check_semantic_coverage(*manifest.semantic_coverage, findings);
  return findings;
}

}  // namespace vantorel::graph::store
