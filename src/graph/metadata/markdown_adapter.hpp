// The outline of every Markdown document: front matter, tagged code fences,
// headings of levels 1 to 6 and the local links it makes. A line scanner and a
// small link tokenizer do the work, and a document yields at most 500 facts.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph::metadata {

inline constexpr std::size_t kMaxMarkdownFacts = 500;

class MarkdownMetadataAdapter final : public MetadataAdapter {
 public:
  std::string_view version() const override;
  // Paths ending ".md" or ".markdown" (case-sensitive). `extract` does not ask:
  // every file handed to it is scanned, whatever the case of its extension.
  bool accepts(std::string_view relative_path) const override;
  FileExtraction extract(const AdapterInput& input) const override;
};

// The inline link and image targets of one line, in order: "[" text "]" "("
// target ")" with the target trimmed; empty targets are dropped.
std::vector<std::string_view> markdown_link_targets(std::string_view line);

// The facts of valid UTF-8 `text` (always complete).
FileExtraction scan_markdown(std::string_view path, std::string_view text);

}  // namespace vantorel::graph::metadata
