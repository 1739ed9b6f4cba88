// The Python language adapter: classes, functions, methods and test functions
// as symbols, import statements as imports.
#pragma once

#include <string>
#include <string_view>

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph {

inline constexpr std::string_view kPythonAdapterVersion = "python-adapter-0.2.0";

class PythonAdapter final : public SemanticAdapter {
 public:
  SourceLanguage language() const override { return SourceLanguage::Python; }
  FileExtraction extract(const AdapterInput& input) const override;
};

// Python symbols nest by class and function, joined with ".": "Outer.method".
std::string python_join_container(std::string_view container, std::string_view name);
// A test function is named "test" or begins with "test_".
bool is_python_test_name(std::string_view name);

}  // namespace vantorel::graph
