// The Rust language adapter: modules, functions, tests, types, enums, traits,
// type aliases, macros and impl blocks as symbols, use declarations as imports.
#pragma once

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph {

inline constexpr std::string_view kRustAdapterVersion = "rust-adapter-0.2.0";

class RustAdapter final : public SemanticAdapter {
 public:
  SourceLanguage language() const override { return SourceLanguage::Rust; }
  FileExtraction extract(const AdapterInput& input) const override;
};

}  // namespace vantorel::graph
