// The per-file step of semantic extraction: language from the extension, the
// confined read, the size and content rules, the adapter call under a guard,
// and the file's coverage entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/extraction/adapter.hpp"
#include "graph/extraction/coverage.hpp"
#include "repository/fingerprint.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph {

// One file's share of a build: its entry and its facts in emission order.
struct FileContribution {
  FileCoverageEntry entry;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

inline constexpr std::string_view kAdapterPanickedReason = "adapter panicked while parsing this file";

// Never fails: every problem of the file becomes its coverage. Every entry
// carries `source_digest`, whether or not the file was read.
FileContribution build_file_contribution(const repository::RepositoryHandle& handle, std::string_view relative_path,
                                         std::string_view source_digest, const ResourcePolicy& policy);
// The same, reading through `root` (the handle's root, opened once for many
// files; safe to share between threads).
FileContribution build_file_contribution(const repository::ConfinedRoot& root, std::string_view relative_path,
                                         std::string_view source_digest, const ResourcePolicy& policy);

// The adapter's extract under a guard: anything it throws becomes failed
// coverage with kAdapterPanickedReason and no facts.
FileExtraction extract_guarded(const SemanticAdapter& adapter, const AdapterInput& input) noexcept;

// The language of a path from the text after its last "." (of the whole path),
// lower-cased in ASCII; none for anything not in the extension table.
std::optional<SourceLanguage> language_for_path(std::string_view relative_path);

// Content rules, applied in this order after the size rule.
bool is_binary_content(std::string_view bytes);     // NUL among the first 8192 bytes
bool is_minified_content(std::string_view bytes);   // >= 4096 bytes and > 500 bytes per line
bool is_generated_content(std::string_view bytes);  // a generated-file marker in the first 1024 bytes

// A new adapter for a language adapter's language. Metadata languages never
// come here (they go to metadata::extract); asking for one is a caller defect
// and answers none.
std::unique_ptr<SemanticAdapter> adapter_for(SourceLanguage language);

}  // namespace vantorel::graph
