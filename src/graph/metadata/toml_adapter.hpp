// Facts of Cargo manifests and Python project files, read with a TOML reader.
// Every other TOML file is left alone.
#pragma once

#include <string>
#include <string_view>

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph::metadata {

class TomlMetadataAdapter final : public MetadataAdapter {
 public:
  std::string_view version() const override;
  // "Cargo.toml" or "pyproject.toml", case-sensitive, in any directory.
  bool accepts(std::string_view relative_path) const override;
  FileExtraction extract(const AdapterInput& input) const override;
};

// The distribution name of a Python requirement ("black[jupyter]==24.1" ->
// "black"); empty when the requirement names nothing.
std::string requirement_name(std::string_view requirement);

}  // namespace vantorel::graph::metadata
