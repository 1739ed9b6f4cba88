/*
 * Turns the syntax tree of a Rust file into symbols and imports. The adapter hands a visitor and a
 * sink to run_extraction, and the visitor's enter takes a node with the container it stands in and
 * a record kept for its siblings. It first lets declare emit what the node is, then updates that
 * record, through which an attribute reaches the function after it. Modules and impl blocks give
 * back a container name, so that what they hold is labelled beneath them.
 */
#include "graph/semantic/rust_adapter.hpp"

#include <optional>
#include <string>

#include "graph/extraction/extraction.hpp"
#include "json/text.hpp"

namespace vantorel::graph {

namespace {

// The size test comes first: with a suffix longer than the text the subtraction would wrap and
// substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A container "net" and a name "impl Point" give "net::impl Point"; an empty container adds no
// separator.
std::string join_container(const std::string& container, std::string_view name) {
  if (container.empty()) return std::string(name);
  std::string joined = container;
  joined += "::";
  joined += name;
  return joined;
}

// Plain `pub` only: restricted forms such as pub(crate) do not export.
bool has_pub_visibility(TSNode item, std::string_view source) {
  bool exported = false;
  for_each_child(item, [&](TSNode child) {
    if (!exported && node_kind_is(child, "visibility_modifier") &&
        json::trim_unicode(node_text(child, source)) == "pub")
      exported = true;
  });
  return exported;
}

// Whether the attribute item names a test: a path "test" or one ending in
// "::test", without arguments.
bool is_test_attribute_item(TSNode attribute_item, std::string_view source) {
  bool test = false;
  for_each_child(attribute_item, [&](TSNode child) {
    // Once a child has matched, later ones must not overwrite the answer.
    if (test) return;
    if (!node_kind_is(child, "attribute") && !node_kind_is(child, "identifier") &&
        !node_kind_is(child, "scoped_identifier"))
      return;
    const std::string text = node_text(child, source);
    // The whole text is compared, so "a::test" passes while "test_case" and "a::test(x)" do not.
    test = text == "test" || ends_with(text, "::test");
  });
  return test;
}

// "impl {type}" or "impl {trait} for {type}", texts as written.
std::string impl_label(TSNode impl_item, std::string_view source) {
  // A block whose type cannot be read still gets a label, "impl <unknown>", so its contents keep a
  // container.
  const std::string type = field_text(impl_item, "type", source).value_or("<unknown>");
  if (auto trait = field_text(impl_item, "trait", source)) return "impl " + *trait + " for " + type;
  return "impl " + type;
}

// The text of a use declaration less its keyword, white space and semicolons;
// a visibility stays ("pub use a::b" reads "pub use a::b").
std::string import_text(TSNode use_declaration, std::string_view source) {
  // The view below points into this string, which must therefore outlive it; the result is copied
  // out at the end.
  const std::string full = node_text(use_declaration, source);
  std::string_view text = full;
  while (text.substr(0, 3) == "use") text.remove_prefix(3);
  // For "use a::b ;" the text is " a::b ;" here and then "a::b ;"; once the semicolon goes, the
  // last trim drops the space left before it.
  text = json::trim_unicode(text);
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return std::string(json::trim_unicode(text));
}

struct RustVisitor {
  // The nearest attribute item among the earlier children of the same parent,
  // kept across comments and extras and cleared by anything else.
  struct Siblings {
    std::optional<TSNode> attribute;
  };

  // The visitor is built as {input.bytes, sink}, so these two fields must keep this order.
  std::string_view source;
  ExtractionSink& sink;

  std::optional<std::string> enter(TSNode node, const std::string& container, Siblings& siblings) {
    // Must run before the record changes: a function is itself no attribute and would clear the
    // one that marks it as a test.
    std::optional<std::string> inner = declare(node, container, siblings);
    if (node_kind_is(node, "attribute_item")) {
      siblings.attribute = node;
    } else if (!ts_node_is_extra(node) && !node_kind_is(node, "line_comment") &&
               !node_kind_is(node, "block_comment")) {
      siblings.attribute.reset();
    }
    return inner;
  }

  void symbol(TSNode node, const std::string& container, std::string_view kind_label, SymbolKind kind,
              bool exported) {
    if (auto name = declaration_name(node, source))
      sink.emit_symbol(node, container, kind_label, *name, kind, exported);
  }

  std::optional<std::string> declare(TSNode node, const std::string& container, const Siblings& siblings) {
    const char* type = ts_node_type(node);
    if (type == nullptr) return std::nullopt;
    const std::string_view kind = type;
    if (kind == "mod_item") {
      auto name = declaration_name(node, source);
      if (!name) return std::nullopt;
      sink.emit_symbol(node, container, "module", *name, SymbolKind::Module, has_pub_visibility(node, source));
      return join_container(container, *name);
    }
    if (kind == "function_item") {
      // A test is recorded as not exported even when it is pub.
      const bool test = siblings.attribute && is_test_attribute_item(*siblings.attribute, source);
      if (test)
        symbol(node, container, "test", SymbolKind::Test, false);
      else
        symbol(node, container, "function", SymbolKind::Function, has_pub_visibility(node, source));
    } else if (kind == "struct_item") {
      symbol(node, container, "type", SymbolKind::Type, has_pub_visibility(node, source));
    } else if (kind == "enum_item") {
      symbol(node, container, "enum", SymbolKind::Enum, has_pub_visibility(node, source));
    } else if (kind == "trait_item") {
      symbol(node, container, "interface", SymbolKind::Interface, has_pub_visibility(node, source));
    } else if (kind == "type_item") {
      symbol(node, container, "type_alias", SymbolKind::TypeAlias, has_pub_visibility(node, source));
    } else if (kind == "macro_definition") {
      symbol(node, container, "macro", SymbolKind::Macro, false);
    } else if (kind == "impl_item") {
      std::string label = impl_label(node, source);
      sink.emit_symbol(node, container, "impl", label, SymbolKind::Implementation, false);
      return join_container(container, label);
    } else if (kind == "use_declaration") {
      sink.emit_import(node, import_text(node, source));
    }
    // Functions, types and traits open no container of their own.
    return std::nullopt;
  }
};

}  // namespace

FileExtraction RustAdapter::extract(const AdapterInput& input) const {
  ExtractionSink sink(SourceLanguage::Rust, input.relative_path);
  RustVisitor visitor{input.bytes, sink};
  return run_extraction(tree_sitter_rust(), "Rust", input, sink, visitor);
}

}  // namespace vantorel::graph
