// A bound on how deep a TOML document can nest its tables, checked before the
// TOML reader sees the text. The reader bounds nested arrays and inline tables
// itself but not dotted keys and table headers: a header of a hundred thousand
// dotted segments recurses that deep while it is built and again when it is
// freed, and would take the process down instead of failing one file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::graph::metadata {

inline constexpr std::size_t kMaxTomlDepth = 512;

// The reason to refuse `text` ("tables nested deeper than 512 levels at line
// L"), or none. Depth counts header and dotted-key segments plus the inline
// tables and arrays that enclose a key. Strings and comments are skipped, so
// dots and brackets inside them never count. Nothing else is judged: syntax is
// the reader's business.
std::optional<std::string> toml_prescan(std::string_view text, std::size_t depth_limit = kMaxTomlDepth);

}  // namespace vantorel::graph::metadata
