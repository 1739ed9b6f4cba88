/*
 * Gives each file a contribution with its path and digest, coverage skipped as an unsupported
 * language, and no nodes or edges. The language and content tests answer the same for any input;
 * of the helpers, only the adapter factory looks at its argument.
 */
#include "graph/semantic/pipeline.hpp"

#include "graph/semantic/rust_adapter.hpp"

namespace vantorel::graph {

ResourcePolicy default_resource_policy() { return ResourcePolicy{}; }

FileContribution build_file_contribution(const repository::RepositoryHandle&, std::string_view relative_path,
                                         std::string_view source_digest, const ResourcePolicy&) {
  FileContribution c;
  c.entry.relative_path = std::string(relative_path);
  c.entry.coverage = FileCoverage::skipped(SkipReason::UnsupportedLanguage);
  c.entry.source_digest = std::string(source_digest);
  return c;
}

std::optional<SourceLanguage> language_for_path(std::string_view) { return std::nullopt; }
bool is_binary_content(std::string_view) { return false; }
bool is_minified_content(std::string_view) { return false; }
bool is_generated_content(std::string_view) { return false; }

// Null for every language but Rust, so a caller must check before use.
std::unique_ptr<SemanticAdapter> adapter_for(SourceLanguage language) {
  if (language == SourceLanguage::Rust) return std::make_unique<RustAdapter>();
  return nullptr;
}

}  // namespace vantorel::graph
