// The review snapshot of an assurance mapping: the mapping digest and the
// digests of what the mapping references, as "assurance.snapshot" returns
// them and as the review check recomputes them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "repository/context.hpp"
#include "repository/source_record.hpp"
#include "validation/context.hpp"

namespace vantorel::validation {

inline constexpr std::string_view kDigestAbsent = "absent";
inline constexpr std::string_view kDigestUnresolvable = "unresolvable";

// The snapshot of the mapping whose reference id is `mapping_id`, or why
// there is none. Loads a validation context for the call; writes nothing.
Result<json::Value, std::string> assurance_snapshot(const repository::RepositoryContext& repository,
                                                    std::string_view mapping_id);
Result<json::Value, std::string> review_snapshot(const ValidationContext& context, std::string_view mapping_id);

// The mapping without "created", "updated" and review.snapshot; any other
// value unchanged.
json::Value canonical_projection(const json::Value& value);
// The compact writing with object members sorted by key bytes at every depth.
std::string canonical_json_bytes(const json::Value& value);
// SHA-256 (lower-case hex) of the canonical JSON of the canonical projection.
std::string mapping_digest(const json::Value& mapping);

// The digests of referenced files and records during one call. Files are
// read only when they are regular files inside the root (a link leading out,
// a FIFO or a device is "absent"), hashed in pieces, and remembered by
// normalised path: nothing writes to the repository while validation runs,
// so one file referenced by many mappings is hashed once. Record lists are
// indexed by reference id on first use.
class DigestResolver {
 public:
  explicit DigestResolver(const ValidationContext& context) : context_(context) {}

  // SHA-256 of a file's bytes, or "absent" when it cannot be read.
  std::string file_digest(const std::filesystem::path& path);
  // "unresolvable" outside the root or for anything but a regular file,
  // "absent" when the path does not exist, else the file's digest.
  std::string path_reference_digest(std::string_view reference);
  // The file digest of the first record of `records` whose reference id is
  // `id`; "absent" when there is none.
  std::string record_reference_digest(const std::vector<repository::SourceRecord>& records, std::string_view id);
  // The digest a fresh snapshot would record for a recorded reference.
  std::string current_reference_digest(std::string_view category, std::string_view kind, std::string_view ref);

  // The snapshot entries of one element of a reference array, or nothing.
  std::optional<json::Value> control_reference_entry(const json::Value& element);
  std::optional<json::Value> implementation_reference_entry(const json::Value& element);
  std::optional<json::Value> evidence_reference_entry(const json::Value& element);
  std::optional<json::Value> documentation_reference_entry(const json::Value& element);

 private:
  std::string invariants_digest();

  const ValidationContext& context_;
  std::map<std::filesystem::path, std::string> file_digests_;
  std::map<const std::vector<repository::SourceRecord>*,
           std::unordered_map<std::string_view, const repository::SourceRecord*>>
      record_indexes_;
};

}  // namespace vantorel::validation
