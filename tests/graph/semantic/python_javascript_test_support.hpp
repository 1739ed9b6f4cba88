// Helpers for the Python and script adapter tests: one adapter call on a
// snippet, a check of the fact shapes every language adapter shares, and a
// compact description of what was emitted for table-driven expectations.
#pragma once

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/model/records.hpp"
#include "graph/extraction/adapter.hpp"
#include "graph/extraction/coverage.hpp"

namespace vantorel::graph::testing {

inline FileExtraction run_adapter(const SemanticAdapter& adapter, std::string_view path, std::string_view source) {
  const ResourcePolicy policy;
  return adapter.extract(AdapterInput{path, source, policy});
}

inline FileExtraction run_adapter_with_deadline(const SemanticAdapter& adapter, std::string_view path,
                                                std::string_view source, std::chrono::nanoseconds deadline) {
  ResourcePolicy policy;
  policy.parse_deadline = deadline;
  return adapter.extract(AdapterInput{path, source, policy});
}

// The semantic symbol node an adapter should emit for `path`: an import
// (SymbolKind::Module) carries no location, a definition carries its span.
inline GraphNode expected_symbol(std::string id, std::string label, std::string_view path, SymbolKind kind,
                                 std::optional<GraphSourceLocation> location = std::nullopt) {
  GraphNode node;
  node.id = std::move(id);
  node.kind = GraphNodeKind::Symbol;
  node.label = std::move(label);
  node.layer = GraphLayer::Semantic;
  node.source = types::RecordRef(types::RecordKind::File, std::string(path), std::string(path));
  node.symbol_kind = kind;
  node.location = location;
  return node;
}

// The "defines" edge from the file node of `path` to a definition, at the
// definition's own span.
inline GraphEdge expected_defines(std::string_view path, const GraphNode& definition) {
  GraphEdge edge;
  edge.from = "file:" + std::string(path);
  edge.to = definition.id;
  edge.kind = GraphEdgeKind::Defines;
  edge.layer = GraphLayer::Semantic;
  edge.derivation = DerivationClass::Parser;
  edge.source = types::RecordRef(types::RecordKind::File, std::string(path), std::string(path));
  edge.location = definition.location;
  return edge;
}

// Checks what every symbol and import of a language adapter has in common
// (kind, layer, source, role, one edge per node from the file node at the
// right location, no exports edge) and describes each node in emission order
// as "<symbol_kind> <id>". A symbol's label is the last part of its id; an
// import's label is its text.
inline std::vector<std::string> describe_facts(const FileExtraction& x, std::string_view path) {
  const types::RecordRef source(types::RecordKind::File, std::string(path), std::string(path));
  const std::string file_id = "file:" + std::string(path);
  std::vector<std::string> lines;
  EXPECT_EQ(x.edges.size(), x.nodes.size()) << "one edge per node, none exported";
  for (std::size_t i = 0; i < x.nodes.size(); ++i) {
    const GraphNode& n = x.nodes[i];
    const bool is_import = n.id.starts_with("import:");
    EXPECT_EQ(n.kind, GraphNodeKind::Symbol) << n.id;
    EXPECT_EQ(n.layer, GraphLayer::Semantic) << n.id;
    EXPECT_EQ(n.source, source) << n.id;
    EXPECT_FALSE(n.manifest_kind.has_value()) << n.id;
    EXPECT_TRUE(n.symbol_kind.has_value()) << n.id;
    if (is_import) {
      EXPECT_EQ(n.id, "import:" + std::string(path) + ":" + n.label);
      EXPECT_EQ(n.symbol_kind, SymbolKind::Module) << n.id;
      EXPECT_FALSE(n.location.has_value()) << n.id;
    } else {
      EXPECT_TRUE(n.id.ends_with(":" + n.label)) << n.id << " label " << n.label;
      EXPECT_TRUE(n.location.has_value()) << n.id;
    }
    if (n.symbol_kind == SymbolKind::Test) {
      EXPECT_TRUE(n.node_role && n.node_role->as_str() == "test_target") << n.id;
    } else {
      EXPECT_FALSE(n.node_role.has_value()) << n.id;
    }
    if (i < x.edges.size()) {
      const GraphEdge& e = x.edges[i];
      EXPECT_EQ(e.from, file_id);
      EXPECT_EQ(e.to, n.id);
      EXPECT_EQ(e.kind, is_import ? GraphEdgeKind::Imports : GraphEdgeKind::Defines) << n.id;
      EXPECT_EQ(e.layer, GraphLayer::Semantic);
      EXPECT_EQ(e.derivation, DerivationClass::Parser);
      EXPECT_EQ(e.source, source);
      EXPECT_TRUE(e.location.has_value()) << n.id;
      if (!is_import) {
        EXPECT_EQ(e.location, n.location) << n.id;
      }
      EXPECT_FALSE(e.relation_role.has_value());
    }
    lines.push_back(std::string(n.symbol_kind ? name_of(*n.symbol_kind) : "?") + " " + n.id);
  }
  return lines;
}

inline std::string describe_coverage(const FileCoverage& c) { return json::write_compact(to_value(c)); }

// The depth of the deepest node (the root at 0), named or anonymous; lets a
// test show that its fixture sits exactly where it means to on the limit.
inline std::size_t deepest_node_depth(const TSLanguage* grammar, std::string_view source) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, grammar);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  std::size_t depth = 0, deepest = 0;
  for (;;) {
    deepest = std::max(deepest, depth);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    bool done = false;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (depth == 0 || !ts_tree_cursor_goto_parent(&cursor)) {
        done = true;
        break;
      }
      --depth;
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cursor);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return deepest;
}

// True when the tree holds an ERROR or an inserted missing node anywhere (for
// fixtures meant to be clean).
inline bool has_error_node(const TSLanguage* grammar, std::string_view source) {
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, grammar);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
  const bool found = ts_node_has_error(ts_tree_root_node(tree));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return found;
}

}  // namespace vantorel::graph::testing
