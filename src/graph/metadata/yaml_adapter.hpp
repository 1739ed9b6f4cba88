// Facts of CI workflows under ".github/workflows/": the workflow's name, its
// jobs, and per job the actions used, the scripts run and the working
// directories. A line scanner reads them; no YAML is interpreted (quotes,
// anchors, block scalars and flow collections stay verbatim text).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph::metadata {

class YamlCiWorkflowAdapter final : public MetadataAdapter {
 public:
  std::string_view version() const override;
  // Paths under ".github/workflows/" (at the root, any depth below it) ending
  // ".yml" or ".yaml"; case-sensitive.
  bool accepts(std::string_view relative_path) const override;
  FileExtraction extract(const AdapterInput& input) const override;
};

// The value of a "key:" line: when `text` starts with `key` directly followed
// by ":", the rest trimmed (possibly empty); otherwise none.
std::optional<std::string_view> workflow_key_value(std::string_view text, std::string_view key);
// Spaces (U+0020 only) at the start of `line`.
std::size_t leading_space_count(std::string_view line);

// The workflow facts of valid UTF-8 `text` (always complete).
FileExtraction scan_workflow_lines(std::string_view path, std::string_view text);

}  // namespace vantorel::graph::metadata
