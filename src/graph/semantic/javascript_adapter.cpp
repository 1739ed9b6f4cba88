#include "graph/semantic/javascript_adapter.hpp"

#include <optional>
#include <string>
#include <utility>

#include "graph/extraction/extraction.hpp"
#include "json/text.hpp"

namespace vantorel::graph {

namespace {

struct ScriptDeclaration {
  std::string_view node_kind;
  std::string_view kind_label;
  SymbolKind symbol_kind;
};

// Declarations that are symbols but open no scope. Interfaces, type aliases
// and enums occur only in TypeScript and TSX trees. Everything else (arrow
// functions and function expressions bound to variables, generator functions,
// class expressions, abstract classes, signatures without a body, namespaces)
// is walked through without a symbol of its own.
constexpr ScriptDeclaration kPlainDeclarations[] = {
    {"method_definition", "method", SymbolKind::Method},
    {"interface_declaration", "interface", SymbolKind::Interface},
    {"type_alias_declaration", "type_alias", SymbolKind::TypeAlias},
    {"enum_declaration", "enum", SymbolKind::Enum},
};

struct ScriptVisitor {
  struct Siblings {};

  ExtractionSink& sink;
  std::string_view source;

  std::optional<std::string> enter(TSNode node, const std::string& container, Siblings&) {
    if (node_kind_is(node, "function_declaration")) {
      // Functions open no container: what they hold keeps the enclosing one.
      if (std::optional<std::string> name = declaration_name(node, source)) {
        if (is_javascript_test_name(*name))
          sink.emit_symbol(node, container, "test", *name, SymbolKind::Test, false);
        else
          sink.emit_symbol(node, container, "function", *name, SymbolKind::Function, false);
      }
      return std::nullopt;
    }
    if (node_kind_is(node, "class_declaration")) {
      std::optional<std::string> name = declaration_name(node, source);
      if (!name) return std::nullopt;
      sink.emit_symbol(node, container, "class", *name, SymbolKind::Type, false);
      return javascript_join_container(container, *name);
    }
    for (const ScriptDeclaration& declaration : kPlainDeclarations) {
      if (!node_kind_is(node, declaration.node_kind)) continue;
      if (std::optional<std::string> name = declaration_name(node, source))
        sink.emit_symbol(node, container, declaration.kind_label, *name, declaration.symbol_kind, false);
      return std::nullopt;
    }
    if (node_kind_is(node, "import_statement")) {
      const std::string text = node_text(node, source);
      sink.emit_import(node, json::trim_unicode(text));
    }
    return std::nullopt;
  }
};

}  // namespace

const TSLanguage* javascript_grammar_for(SourceLanguage language) {
  switch (language) {
    case SourceLanguage::JavaScript:
    case SourceLanguage::Jsx:
      return tree_sitter_javascript();
    case SourceLanguage::TypeScript:
      return tree_sitter_typescript();
    case SourceLanguage::Tsx:
      return tree_sitter_tsx();
    default:
      return nullptr;
  }
}

std::string javascript_join_container(std::string_view container, std::string_view name) {
  if (container.empty()) return std::string(name);
  std::string joined(container);
  joined += '.';
  joined += name;
  return joined;
}

bool is_javascript_test_name(std::string_view name) { return name.starts_with("test") || name.starts_with("Test"); }

FileExtraction JavaScriptTypeScriptAdapter::extract(const AdapterInput& input) const {
  ExtractionSink sink(language_, input.relative_path);
  ScriptVisitor visitor{sink, input.bytes};
  // A grammar the runtime refuses, or none for a language this adapter is not
  // made for, is reported as "unable to load {display name} grammar".
  return run_extraction(javascript_grammar_for(language_), language_display_name(language_), input, sink, visitor);
}

}  // namespace vantorel::graph
