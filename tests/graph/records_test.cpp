/*
 * Pins the JSON form of graph records from both sides: the exact text written for nodes, edges,
 * locations and whole graphs, and what the readers accept or refuse. Most tests build a record or
 * take a literal, pass it through a writer or reader, and compare text, fields or the error
 * message. Records can be written directly or by way of a JSON value, and the two routes are held
 * to the same bytes. Enumerations are also read from values already parsed, where the messages
 * differ from those of the text readers. Names, their order and the key order are part of the
 * expected text, so renaming or moving an enumerator or field shows up here.
 */
#include "graph/model/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/model/repository_graph.hpp"
#include "json/writer.hpp"

namespace vantorel::graph {
namespace {

// The reader's message without the " at line L column C" position suffix.
std::string message_of(const std::string& error) {
  // The search runs from the end, so wording inside the message that happens to contain the same
  // phrase is kept and just the final suffix is cut. An error without a suffix comes back whole.
  std::size_t at = error.rfind(" at line ");
  return at == std::string::npos ? error : error.substr(0, at);
}

// Comparing the whole text shows that absent optionals leave no key at all, not a null, and that
// the key order is fixed.
TEST(GraphRecords, MinimalNodeWritesFourKeysAndReadsBack) {
  GraphNode n;
  n.id = "scope:core";
  n.kind = GraphNodeKind::Scope;
  n.label = "core";
  n.layer = GraphLayer::Physical;
  const std::string text = to_json_text(n);
  EXPECT_EQ(text, R"({"id":"scope:core","kind":"scope","label":"core","layer":"physical"})");
  // Writing through a JSON value must give the same bytes as writing the record directly.
  EXPECT_EQ(json::write_compact(to_value(n)), text);
  auto back = read_graph_node(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, n);
  // The key was not in the text, so the field has to read back as absent and not as an empty
  // reference.
  EXPECT_FALSE(back->source.has_value());
}

// Fills the optional fields of both records except the edge's location, so a key that is dropped,
// renamed or moved breaks the text comparison, and a reader that loses a field breaks the equality
// that follows.
TEST(GraphRecords, FullRecordsRoundTripInDeclarationOrder) {
  GraphNode n;
  n.id = "symbol:x";
  n.kind = GraphNodeKind::Symbol;
  n.label = "x";
  n.layer = GraphLayer::Semantic;
  n.source = types::RecordRef(types::RecordKind::File, "a.rs", "a.rs");
  n.symbol_kind = SymbolKind::TypeAlias;
  // Six different numbers, so two swapped fields cannot cancel out. The last is the largest 64-bit
  // unsigned value, which would lose digits if it passed through a double or a signed integer on
  // the way.
  n.location = GraphSourceLocation{1, 2, 3, 4, 5, UINT64_MAX};
  n.manifest_kind = ManifestKind::TypeScriptConfig;
  // The role constructor gives an optional, empty when the text breaks the identifier rule. A
  // refused name would leave the field absent and the text comparison below would fail.
  n.node_role = node_role_new("runtime_entrypoint");
  const std::string text = to_json_text(n);
  EXPECT_EQ(text,
            R"({"id":"symbol:x","kind":"symbol","label":"x","layer":"semantic",)"
            R"("source":{"kind":"file","id":"a.rs","path":"a.rs"},"symbol_kind":"type_alias",)"
            R"("location":{"start_byte":1,"end_byte":2,"start_row":3,"start_column":4,"end_row":5,)"
            R"("end_column":18446744073709551615},"manifest_kind":"type_script_config","node_role":"runtime_entrypoint"})");
  auto node_back = read_graph_node(text);
  ASSERT_TRUE(node_back.ok()) << node_back.error();
  EXPECT_EQ(*node_back, n);

  GraphEdge e;
  e.from = "a";
  e.to = "b";
  e.kind = GraphEdgeKind::UsesType;
  e.layer = GraphLayer::Package;
  e.derivation = DerivationClass::Inferred;
  // Here the reference's id and path differ, so writing one in place of the other is caught. In
  // the node above both are "a.rs".
  e.source = types::RecordRef(types::RecordKind::WorkItem, "W-1", "work/active/W-1/work-item.json");
  e.relation_role = relation_role_new("generated_by");
  const std::string edge_text = to_json_text(e);
  EXPECT_EQ(edge_text,
            R"({"from":"a","to":"b","kind":"uses_type","layer":"package","derivation":"inferred",)"
            R"("source":{"kind":"work_item","id":"W-1","path":"work/active/W-1/work-item.json"},)"
            R"("relation_role":"generated_by"})");
  EXPECT_EQ(json::write_compact(to_value(e)), edge_text);
  auto edge_back = read_graph_edge(edge_text);
  ASSERT_TRUE(edge_back.ok()) << edge_back.error();
  EXPECT_EQ(*edge_back, e);
}

// Covers what the object form may leave out. A node needs neither layer nor source, and a null
// source counts as absent. An edge may omit layer and derivation but has to carry a source.
TEST(GraphRecords, ReaderDefaultsAndAbsentOptionals) {
  auto node = read_graph_node(R"({"id":"x","kind":"file","label":"x","source":null})");
  ASSERT_TRUE(node.ok()) << node.error();
  EXPECT_EQ(node->layer, GraphLayer::Governance);
  EXPECT_FALSE(node->source.has_value());

  auto edge = read_graph_edge(R"({"from":"a","to":"b","kind":"contains","source":{"kind":"file","id":"f","path":"f"}})");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->layer, GraphLayer::Governance);
  EXPECT_EQ(edge->derivation, DerivationClass::CanonicalRecord);

  // Unknown keys are skipped with their nested values.
  auto skipped = read_graph_node(R"({"extra":{"deep":[1,{"x":null}]},"id":"x","kind":"file","label":"x"})");
  // The skipped object holds an array and another object, so the reader has to consume the nested
  // value to its end before it can find the id key after it.
  ASSERT_TRUE(skipped.ok()) << skipped.error();

  // A one-member object naming a variant with a null value reads as that variant.
  auto layered = read_graph_node(R"({"id":"x","kind":"file","label":"x","layer":{"physical":null}})");
  ASSERT_TRUE(layered.ok()) << layered.error();
  EXPECT_EQ(layered->layer, GraphLayer::Physical);

  // A role read from JSON is kept whatever its text.
  auto role = read_graph_node(R"({"id":"x","kind":"file","label":"x","node_role":"Not A Role"})");
  ASSERT_TRUE(role.ok()) << role.error();
  ASSERT_TRUE(role->node_role.has_value());
  // This string has capitals and spaces, which node_role_new would refuse. Reading does not apply
  // that check, so code that takes a role from a read record cannot rely on the identifier rule.
  EXPECT_EQ(node_role_as_str(*role->node_role), "Not A Role");
  // The unchecked text is also written back unchanged, so reading and rewriting a record does not
  // lose an unusual role.
  EXPECT_NE(to_json_text(*role).find(R"("node_role":"Not A Role")"), std::string::npos);
}

// Each row is a text that the node or edge reader has to reject, with the message it must give.
TEST(GraphRecords, ReaderRefusals) {
  struct Case {
    const char* what;
    bool edge;  // else node
    const char* text;
    // Null means the wording is not pinned: the row then checks just that reading fails and that
    // the error carries a position.
    const char* message;
  };
  // The names stand in declaration order, as the message lists them. A new node kind has to be
  // added here as well.
  const std::string kinds =
      "one of `repository`, `work_item`, `acceptance_criterion`, `evidence_run`, `scope`, `role`, `decision`, "
      "`policy`, `contract`, `invariant`, `frozen_surface`, `audit_finding`, `directory`, `file`, `workspace`, "
      "`configuration_file`, `nested_repository`, `symbol`, `manifest`";
  // Kept in a named string because the table below stores its c_str() pointer. A temporary would
  // be gone before the loop reads it.
  const std::string work_item_kind = "unknown variant `Work_Item`, expected " + kinds;
  // Short arrays are reported by the index of the first missing element that has no default. With
  // three node elements, layer at index 3 takes its default and source at index 4 does not, hence
  // length 4, the same as for an array that ends after layer. For an edge, layer and derivation
  // both default, so three elements give 5, while two stop at kind and give 2. A tenth node
  // element is left over after the nine fields and reads as trailing characters.
  const std::vector<Case> cases = {
      {"edge without source", true, R"({"from":"a","to":"b","kind":"contains"})", "missing field `source`"},
      {"edge with null source", true, R"({"from":"a","to":"b","kind":"contains","source":null})", nullptr},
      {"edge without kind, layer or derivation", true, R"({"from":"a","to":"b"})", "missing field `kind`"},
      {"duplicate kind with equal values", false, R"({"id":"x","kind":"file","kind":"file","label":"x"})",
       "duplicate field `kind`"},
      {"upper-case kind", false, R"({"id":"x","kind":"Work_Item","label":"x"})", work_item_kind.c_str()},
      {"layer as a number", false, R"({"id":"x","kind":"file","label":"x","layer":1})", "expected value"},
      {"layer as null", false, R"({"id":"x","kind":"file","label":"x","layer":null})", "expected value"},
      {"layer as an empty map", false, R"({"id":"x","kind":"file","label":"x","layer":{}})", "expected value"},
      {"layer as a map of two names", false,
       R"({"id":"x","kind":"file","label":"x","layer":{"physical":null,"test":null}})", "expected value"},
      {"layer map with a non-null value", false, R"({"id":"x","kind":"file","label":"x","layer":{"physical":1}})",
       nullptr},
      {"node array of three", false, R"(["x","file","x"])", "invalid length 4, expected struct GraphNode with 9 elements"},
      {"node array of one", false, R"(["x"])", "invalid length 1, expected struct GraphNode with 9 elements"},
      {"node array ending after layer", false, R"(["x","file","x","physical"])",
       "invalid length 4, expected struct GraphNode with 9 elements"},
      {"node array of ten", false, R"(["x","file","x","governance",null,null,null,null,null,null])",
       "trailing characters"},
      {"edge array of three", true, R"(["a","b","contains"])",
       "invalid length 5, expected struct GraphEdge with 8 elements"},
      {"edge array ending after derivation", true, R"(["a","b","contains","physical","filesystem"])",
       "invalid length 5, expected struct GraphEdge with 8 elements"},
      {"edge array of two", true, R"(["a","b"])", "invalid length 2, expected struct GraphEdge with 8 elements"},
      {"node as a number", false, "7", "invalid type: integer `7`, expected struct GraphNode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    if (c.edge) {
      auto r = read_graph_edge(c.text);
      ASSERT_FALSE(r.ok());
      error = r.error();
    } else {
      auto r = read_graph_node(c.text);
      ASSERT_FALSE(r.ok());
      error = r.error();
    }
    // The inputs are single lines, so the line is 1 throughout. The column is left open.
    EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
    if (c.message) {
      EXPECT_EQ(message_of(error), c.message);
    }
  }
}

// The array form takes fields in declaration order, and trailing optionals after source may be
// left out.
TEST(GraphRecords, ArrayFormsReadByPosition) {
  // The null at the fifth place matters: the same array without it is refused in the table above,
  // although an object may simply omit the source key.
  auto node = read_graph_node(R"(["x","file","x","physical",null])");
  ASSERT_TRUE(node.ok()) << node.error();
  EXPECT_EQ(node->layer, GraphLayer::Physical);
  EXPECT_FALSE(node->source.has_value());

  // The source is itself an array of kind, id and path, so the positional form also works for a
  // nested record. The two elements after it are omitted.
  auto edge = read_graph_edge(R"(["a","b","calls","semantic","parser",["file","f","f"]])");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->kind, GraphEdgeKind::Calls);
  EXPECT_EQ(edge->source.path, "f");
}

// Unlike the other two records, a location has no optional parts: a missing key or a short array
// is an error.
TEST(GraphRecords, LocationReading) {
  auto ok = read_graph_source_location("[0,1,2,3,4,18446744073709551615]");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->end_column, UINT64_MAX);
  EXPECT_EQ(to_json_text(*ok),
            R"({"start_byte":0,"end_byte":1,"start_row":2,"start_column":3,"end_row":4,"end_column":18446744073709551615})");

  auto missing = read_graph_source_location(
      R"({"start_byte":0,"end_byte":1,"start_row":2,"start_column":3,"end_row":4})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(message_of(missing.error()), "missing field `end_column`");

  // No field has a default here, so the reported length is simply the number of elements given.
  auto short_array = read_graph_source_location("[0,1,2]");
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(message_of(short_array.error()), "invalid length 3, expected struct GraphSourceLocation with 6 elements");

  // A negative number, a fraction and 2^64, one more than the largest accepted value. They must be
  // refused and not wrapped, rounded or clamped.
  for (const char* bad : {"[-1,0,0,0,0,0]", "[1.5,0,0,0,0,0]", "[18446744073709551616,0,0,0,0,0]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_graph_source_location(bad).ok());
  }
}

// These functions start from a parsed value and have no text position to report, so the messages
// are compared whole without message_of. A non-string, non-map value is named by its type here,
// where the text reader says just "expected value".
TEST(GraphRecords, EnumerationsFromValues) {
  auto layer = graph_layer_from_value(json::Value("test"));
  ASSERT_TRUE(layer.ok());
  EXPECT_EQ(*layer, GraphLayer::Test);
  // Matching is case-sensitive, and the message repeats the given text and lists the accepted
  // names.
  auto bad = graph_layer_from_value(json::Value("Test"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "unknown variant `Test`, expected one of `governance`, `physical`, `semantic`, `build`, `test`, "
            "`runtime`, `package`");
  auto number = symbol_kind_from_value(json::Value(1));
  ASSERT_FALSE(number.ok());
  EXPECT_EQ(number.error(), "invalid type: integer `1`, expected string or map");
  // A map stands for a variant when it has exactly one member. None and two are refused with the
  // same message.
  auto empty_map = graph_edge_kind_from_value(json::Value(json::Object()));
  ASSERT_FALSE(empty_map.ok());
  EXPECT_EQ(empty_map.error(), "invalid value: map, expected map with a single key");
  auto two_members = graph_edge_kind_from_value(*json::parse(R"({"calls":null,"defines":null})"));
  ASSERT_FALSE(two_members.ok());
  EXPECT_EQ(two_members.error(), "invalid value: map, expected map with a single key");
  auto null_value = graph_layer_from_value(json::Value());
  ASSERT_FALSE(null_value.ok());
  EXPECT_EQ(null_value.error(), "invalid type: null, expected string or map");
  // The accepted counterpart: one member whose key is the variant name and whose value is null.
  auto single = symbol_kind_from_value(*json::parse(R"({"type_alias":null})"));
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(*single, SymbolKind::TypeAlias);
}

TEST(GraphRecords, IdentifierRule) {
  // The length limit is tested from both sides: 64 characters pass and 65 do not.
  const std::string sixty_four(64, 'a');
  const std::string sixty_five(65, 'a');
  // The accepted rows start with a lower-case ASCII letter and go on with lower-case letters,
  // digits or underscores. The refused ones break this through an empty text, a capital, a leading
  // digit or underscore, punctuation, a space or a non-ASCII byte.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a", true},          {"test_fixture", true}, {"a1_b2", true},      {sixty_four, true},
      {sixty_five, false},  {"", false},            {"Test", false},      {"1abc", false},
      {"_abc", false},      {"a-b", false},         {"a.b", false},       {"a b", false},
      {"caf\xc3\xa9", false}, {"a/b", false},
  };
  // Both role constructors must agree with the plain check, giving a value exactly when it says
  // true.
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_valid_identifier(text), valid) << text;
    EXPECT_EQ(node_role_new(text).has_value(), valid) << text;
    EXPECT_EQ(relation_role_new(text).has_value(), valid) << text;
  }
}

// Order follows the place in the declaration, not the written name. ReverseDependency before
// Contains shows it, since by name "contains" would come first. Sorting of edges relies on this,
// so moving an enumerator changes the order of written graphs.
TEST(GraphRecords, EnumerationsCompareByPosition) {
  EXPECT_LT(GraphEdgeKind::DependsOn, GraphEdgeKind::UsesType);
  EXPECT_LT(GraphEdgeKind::ReverseDependency, GraphEdgeKind::Contains);
  EXPECT_LT(GraphLayer::Governance, GraphLayer::Package);
  EXPECT_LT(DerivationClass::CanonicalRecord, DerivationClass::Inferred);
  // The name tables must have one entry per enumerator. A size that changes here also means that
  // kind lists spelled out in expected messages need an update.
  EXPECT_EQ(std::size(json::EnumNames<GraphLayer>::names), 7u);
  EXPECT_EQ(std::size(json::EnumNames<GraphNodeKind>::names), 19u);
  EXPECT_EQ(std::size(json::EnumNames<GraphEdgeKind>::names), 23u);
  EXPECT_EQ(std::size(json::EnumNames<SymbolKind>::names), 11u);
  EXPECT_EQ(std::size(json::EnumNames<ManifestKind>::names), 9u);
  EXPECT_EQ(std::size(json::EnumNames<DerivationClass>::names), 7u);
  EXPECT_EQ(name_of(GraphNodeKind::Manifest), "manifest");
  EXPECT_EQ(name_of(GraphEdgeKind::UsesType), "uses_type");
  // A bare enumerator is written as a JSON string, quotes included.
  EXPECT_EQ(to_json_text(ManifestKind::MarkdownDocument), "\"markdown_document\"");
}

// Nodes are written as an object keyed by id and edges as an array, and both keys appear even when
// empty.
TEST(GraphRecords, GraphWrittenForm) {
  RepositoryGraph empty;
  EXPECT_EQ(json::write_compact(to_value(empty)), R"({"nodes":{},"edges":[]})");

  RepositoryGraph g;
  // Added with the "work:" id first, yet "dir:src" is written first because the nodes are kept in
  // id order. The five empty braces are the optional fields from source to node_role.
  add_node(g, GraphNode{"work:W-1", GraphNodeKind::WorkItem, "Work", GraphLayer::Governance, {}, {}, {}, {}, {}});
  add_node(g, GraphNode{"dir:src", GraphNodeKind::Directory, "src", GraphLayer::Physical, {}, {}, {}, {}, {}});
  const std::string text = json::write_compact(to_value(g));
  EXPECT_EQ(text,
            R"({"nodes":{"dir:src":{"id":"dir:src","kind":"directory","label":"src","layer":"physical"},)"
            R"("work:W-1":{"id":"work:W-1","kind":"work_item","label":"Work","layer":"governance"}},"edges":[]})");
  json::Writer w(json::Style::Compact);
  write(w, g);
  // Finishing consumes the writer, hence the move, and gives a result that has to be checked
  // before the text is used.
  auto streamed = std::move(w).finish();
  ASSERT_TRUE(streamed.ok());
  EXPECT_EQ(*streamed, text);
}

}  // namespace
}  // namespace vantorel::graph
