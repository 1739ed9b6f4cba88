// The one language adapter of the four script languages (JavaScript, JSX,
// TypeScript, TSX): functions, test functions, classes, methods, interfaces,
// type aliases and enums as symbols, import statements as imports.
#pragma once

#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "graph/extraction/adapter.hpp"

namespace vantorel::graph {

inline constexpr std::string_view kJavaScriptTypeScriptAdapterVersion = "javascript-typescript-adapter-0.2.0";

class JavaScriptTypeScriptAdapter final : public SemanticAdapter {
 public:
  // `language` is one of java_script, jsx, type_script and tsx; it picks the
  // grammar and names the language in every symbol id.
  explicit JavaScriptTypeScriptAdapter(SourceLanguage language) : language_(language) {}

  SourceLanguage language() const override { return language_; }
  FileExtraction extract(const AdapterInput& input) const override;

 private:
  SourceLanguage language_;
};

// The grammar of a script language: JavaScript (which parses JSX too) for
// java_script and jsx, TypeScript for type_script, TSX for tsx; null for any
// other language, which the adapter is never made for.
const TSLanguage* javascript_grammar_for(SourceLanguage language);
// Script symbols nest by class only, joined with ".": "Outer.Inner".
std::string javascript_join_container(std::string_view container, std::string_view name);
// A function declaration is a test when its name begins with "test" or "Test".
bool is_javascript_test_name(std::string_view name);

}  // namespace vantorel::graph
