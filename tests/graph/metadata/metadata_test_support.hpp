// Helpers for the metadata tests: run one file through the dispatch and show
// its facts as compact rows that a table of expectations can hold.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "graph/metadata/dispatch.hpp"
#include "graph/metadata/identifiers.hpp"

namespace vantorel::graph::metadata::testing {

inline FileExtraction run(SourceLanguage language, std::string_view path, std::string_view bytes) {
  const ResourcePolicy policy{};
  return extract(language, AdapterInput{path, bytes, policy});
}

// "id | label | layer | manifest kind or - | node role or -"
inline std::vector<std::string> node_rows(const FileExtraction& x) {
  std::vector<std::string> rows;
  for (const GraphNode& n : x.nodes) {
    std::string row = n.id + " | " + n.label + " | " + std::string(name_of(n.layer)) + " | ";
    row += n.manifest_kind ? std::string(name_of(*n.manifest_kind)) : "-";
    row += " | ";
    row += n.node_role ? n.node_role->as_str() : "-";
    rows.push_back(std::move(row));
  }
  return rows;
}

// "from -> to | kind | layer | relation role or -"
inline std::vector<std::string> edge_rows(const FileExtraction& x) {
  std::vector<std::string> rows;
  for (const GraphEdge& e : x.edges) {
    std::string row = e.from + " -> " + e.to + " | " + std::string(name_of(e.kind)) + " | " +
                      std::string(name_of(e.layer)) + " | ";
    row += e.relation_role ? e.relation_role->as_str() : "-";
    rows.push_back(std::move(row));
  }
  return rows;
}

// What every metadata fact shares: kind manifest, the file as source, no
// location or symbol kind; manifest kind only on the manifest node; edges of
// derivation manifest with the file as source and no location.
inline void expect_common_shape(const FileExtraction& x, std::string_view path) {
  const types::RecordRef source = file_record_ref(path);
  for (std::size_t i = 0; i < x.nodes.size(); ++i) {
    const GraphNode& n = x.nodes[i];
    EXPECT_EQ(n.kind, GraphNodeKind::Manifest) << n.id;
    ASSERT_TRUE(n.source.has_value()) << n.id;
    EXPECT_EQ(*n.source, source) << n.id;
    EXPECT_FALSE(n.location.has_value()) << n.id;
    EXPECT_FALSE(n.symbol_kind.has_value()) << n.id;
    EXPECT_EQ(n.manifest_kind.has_value(), i == 0) << n.id;
  }
  if (!x.nodes.empty()) {
    EXPECT_EQ(x.nodes.front().id, manifest_node_id(path));
  }
  EXPECT_EQ(x.edges.size() + 1, x.nodes.size());
  for (const GraphEdge& e : x.edges) {
    EXPECT_EQ(e.derivation, DerivationClass::Manifest) << e.to;
    EXPECT_EQ(e.source, source) << e.to;
    EXPECT_FALSE(e.location.has_value()) << e.to;
  }
}

inline std::string coverage_text(const FileCoverage& c) {
  switch (c.state) {
    case FileCoverage::State::Complete: return "complete";
    case FileCoverage::State::Partial: return "partial: " + c.reason;
    case FileCoverage::State::Skipped: return "skipped: " + std::string(json::enum_name(c.skip_reason));
    case FileCoverage::State::Failed: return "failed: " + c.reason;
  }
  return "?";
}

}  // namespace vantorel::graph::metadata::testing
