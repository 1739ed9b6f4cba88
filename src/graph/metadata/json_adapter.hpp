// Facts of the three JSON schemas the graph understands, chosen by file name:
// npm package manifests, TypeScript project configurations and Tauri
// application configurations. Every other JSON file is left alone.
#pragma once

#include <string_view>

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph::metadata {

class JsonMetadataAdapter final : public MetadataAdapter {
 public:
  std::string_view version() const override;
  // "package.json", "tauri.conf.json", or a name starting "tsconfig" and
  // ending ".json"; case-sensitive, in any directory.
  bool accepts(std::string_view relative_path) const override;
  FileExtraction extract(const AdapterInput& input) const override;
};

}  // namespace vantorel::graph::metadata
