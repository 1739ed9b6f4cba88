// The metadata dispatch: which adapter reads a file of a metadata language
// (json, toml, yaml, markdown), run so that nothing it throws leaves its file,
// and the catalog of those adapters written into every coverage record and
// compatibility record.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "graph/extraction/coverage.hpp"
#include "graph/metadata/identifiers.hpp"
#include "graph/extraction/adapter.hpp"

namespace vantorel::graph::metadata {

// The catalog's adapter for json, toml, yaml and markdown; nullptr otherwise.
std::unique_ptr<MetadataAdapter> metadata_adapter_for(SourceLanguage language);

// The facts and coverage of one metadata file. Never throws: a language
// without an adapter is skipped as unsupported_language, and anything an
// adapter throws leaves the file failed with "metadata adapter panicked while
// parsing this file" and no facts.
FileExtraction extract(SourceLanguage language, const AdapterInput& input) noexcept;

// Runs `adapter` on `input`; whatever it throws becomes the file's failed
// coverage with no facts. `extract` runs every adapter through this.
FileExtraction extract_guarded(const MetadataAdapter& adapter, const AdapterInput& input) noexcept;

// Language display name -> adapter version text.
std::map<std::string, std::string> metadata_adapter_versions();
// Language display name -> declared relation names, in catalog order.
std::map<std::string, std::vector<std::string>> metadata_relations_supported();

}  // namespace vantorel::graph::metadata
