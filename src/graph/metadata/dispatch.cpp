/*
 * Chooses the adapter for a metadata language, runs it, and turns whatever it throws into a
 * coverage record so that one file cannot stop the rest. The extract function creates a fresh
 * adapter for each call, then hands it to extract_guarded, which holds the try block around the
 * parsing itself. The two catalog functions at the end report adapter versions and relation names
 * without reading a file.
 */
#include "graph/metadata/dispatch.hpp"

#include "graph/metadata/json_adapter.hpp"
#include "graph/metadata/markdown_adapter.hpp"
#include "graph/metadata/toml_adapter.hpp"
#include "graph/metadata/yaml_adapter.hpp"

namespace vantorel::graph::metadata {

std::unique_ptr<MetadataAdapter> metadata_adapter_for(SourceLanguage language) {
  switch (language) {
    case SourceLanguage::Json: return std::make_unique<JsonMetadataAdapter>();
    case SourceLanguage::Toml: return std::make_unique<TomlMetadataAdapter>();
    case SourceLanguage::Yaml: return std::make_unique<YamlCiWorkflowAdapter>();
    case SourceLanguage::Markdown: return std::make_unique<MarkdownMetadataAdapter>();
    default: return nullptr;
  }
}

namespace {

// When not even this small value can be built (memory exhausted), noexcept
// ends the process: nothing sensible remains to report.
FileExtraction panicked() noexcept {
  return {{}, {}, FileCoverage::failed("metadata adapter panicked while parsing this file")};
}

}  // namespace

FileExtraction extract_guarded(const MetadataAdapter& adapter, const AdapterInput& input) noexcept {
  try {
    return adapter.extract(input);
  } catch (...) {
    // One file's defect must not end the build: it is reported in its coverage.
  }
  // Reached just after a catch, when the exception object is already destroyed, so the failure
  // record is built outside the handler.
  return panicked();
}

FileExtraction extract(SourceLanguage language, const AdapterInput& input) noexcept {
  std::unique_ptr<MetadataAdapter> adapter;
  // Creating the adapter allocates and can throw, and this happens before extract_guarded can
  // catch anything, so it needs its own try.
  try {
    adapter = metadata_adapter_for(language);
  } catch (...) {
    return panicked();
  }
  if (!adapter) return {{}, {}, FileCoverage::skipped(SkipReason::UnsupportedLanguage)};
  return extract_guarded(*adapter, input);
}

std::map<std::string, std::string> metadata_adapter_versions() {
  std::map<std::string, std::string> versions;
  for (SourceLanguage language :
       {SourceLanguage::Json, SourceLanguage::Toml, SourceLanguage::Yaml, SourceLanguage::Markdown}) {
    // The pointer is dereferenced unchecked, so every language in the list above must have a case
    // in metadata_adapter_for.
    versions.emplace(std::string(language_display_name(language)), std::string(metadata_adapter_for(language)->version()));
  }
  return versions;
}

std::map<std::string, std::vector<std::string>> metadata_relations_supported() {
  return {
      {"json", {"defines", "depends_on"}},
      {"toml", {"defines", "depends_on", "belongs_to_workspace"}},
      {"yaml", {"defines"}},
      {"markdown", {"references"}},
  };
}

}  // namespace vantorel::graph::metadata
