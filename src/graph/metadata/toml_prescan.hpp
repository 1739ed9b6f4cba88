// A bound on how deep a TOML document can nest its tables, checked before the
// TOML reader sees the text. The reader bounds nested arrays and inline tables
// itself but not dotted keys and table headers: a header of a hundred thousand
// dotted segments recurses that deep while it is built and again when it is
// freed, and would take the whole process down instead of one file's coverage.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vantorel::graph::metadata {

inline constexpr std::size_t kMaxTomlDepth = 512;

// The 1-based line on which the document first nests deeper than `limit`
// levels (header and dotted-key segments, plus the inline tables and arrays
// enclosing a key), or none. Strings and comments are skipped, so dots and
// brackets inside them never count. The scan never refuses a document for any
// other reason: syntax is the reader's business.
std::optional<std::size_t> toml_depth_exceeded(std::string_view text, std::size_t limit = kMaxTomlDepth);

}  // namespace vantorel::graph::metadata
