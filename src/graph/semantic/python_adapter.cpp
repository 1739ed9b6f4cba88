#include "graph/semantic/python_adapter.hpp"

#include <optional>
#include <string>
#include <utility>

#include "graph/extraction/extraction.hpp"
#include "json/text.hpp"

namespace vantorel::graph {

namespace {

// Decides, for each syntax node in document order, whether it is a class or
// function definition (a symbol that also names the scope of what it holds)
// or an import statement. Decorated definitions need no case of their own:
// the walk reaches the definition inside, whose location is the definition's.
struct PythonVisitor {
  struct Siblings {};

  ExtractionSink& sink;
  std::string_view source;

  std::optional<std::string> enter(TSNode node, const std::string& container, Siblings&) {
    if (node_kind_is(node, "class_definition")) {
      std::optional<std::string> name = declaration_name(node, source);
      if (!name) return std::nullopt;
      sink.emit_symbol(node, container, "class", *name, SymbolKind::Type, false);
      return python_join_container(container, *name);
    }
    if (node_kind_is(node, "function_definition")) {
      std::optional<std::string> name = declaration_name(node, source);
      if (!name) return std::nullopt;
      // The test rule comes first: a test inside a class stays a test.
      if (is_python_test_name(*name))
        sink.emit_symbol(node, container, "test", *name, SymbolKind::Test, false);
      else if (container.empty())
        sink.emit_symbol(node, container, "function", *name, SymbolKind::Function, false);
      else
        sink.emit_symbol(node, container, "method", *name, SymbolKind::Method, false);
      return python_join_container(container, *name);
    }
    // "from __future__ import ..." has a node kind of its own and is no import.
    if (node_kind_is(node, "import_statement") || node_kind_is(node, "import_from_statement")) {
      const std::string text = node_text(node, source);
      sink.emit_import(node, json::trim_unicode(text));
    }
    return std::nullopt;
  }
};

}  // namespace

std::string python_join_container(std::string_view container, std::string_view name) {
  if (container.empty()) return std::string(name);
  std::string joined(container);
  joined += '.';
  joined += name;
  return joined;
}

bool is_python_test_name(std::string_view name) { return name == "test" || name.starts_with("test_"); }

FileExtraction PythonAdapter::extract(const AdapterInput& input) const {
  ExtractionSink sink(SourceLanguage::Python, input.relative_path);
  PythonVisitor visitor{sink, input.bytes};
  return run_extraction(tree_sitter_python(), "Python", input, sink, visitor);
}

}  // namespace vantorel::graph
