// What a path was when it was read: its fingerprint and the read fact that
// pairs it with the path's display form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::types {

// Digest texts that are not SHA-256 digests.
inline constexpr std::string_view kUnreadableDigest = "unreadable";  // a file whose content could not be read
inline constexpr std::string_view kSpecialDigest = "special";        // neither file nor directory
// Fingerprint kinds.
inline constexpr std::string_view kFileKind = "file";
inline constexpr std::string_view kDirectoryKind = "directory";
inline constexpr std::string_view kOtherKind = "other";

// The observed state of a path that exists: `digest` is 64 lower-case hex
// digits or one of the marker texts above; `kind` is "file", "directory" or
// "other".
struct PathFingerprint {
  std::string digest;
  std::string kind;

  bool operator==(const PathFingerprint&) const = default;
};

// One path as observed: its display form ("<root>" for the root itself) and
// its fingerprint, absent when the path's metadata could not be obtained.
struct ReadFact {
  std::string path;
  std::optional<PathFingerprint> fingerprint;

  bool operator==(const ReadFact&) const = default;
};

// Makes a list canonical: stably sorted by `path` bytes, and of several facts
// with one path only the first (in incoming order) kept.
std::vector<ReadFact> sort_unique_read_facts(std::vector<ReadFact> facts);

}  // namespace vantorel::types
