// Reading the query bounds, the selectors and the direction from parameter
// values: accepted forms, defaults and every refusal's text.
#include <gtest/gtest.h>

#include <string>

#include "graph/query/bounds.hpp"
#include "graph/query/dto.hpp"
#include "graph/query/selector.hpp"
#include "json/reader.hpp"

namespace vantorel::graph::query {
namespace {

// Works in two stages, text to JSON value and then value to T. Only the second stage's error is
// returned, so every text passed here must be well-formed JSON; a parse failure is reported as a
// test failure of its own.
template <class T>
Result<T, json::Error> read_json(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return json::from_value<T>(*value);
}

// Folds the outcome into one string, so that a table row compares with a single EXPECT_EQ. An
// input that is accepted by mistake shows up as "<accepted>" instead of reading an error from a
// successful result.
template <class T>
std::string refusal(const std::string& text) {
  auto r = read_json<T>(text);
  return r.ok() ? std::string("<accepted>") : r.error().message;
}

TEST(QueryBounds, DefaultsFromEmptyObjectAndArray) {
  // The numbers are pinned on a default-constructed value first; the whole-struct comparisons
  // below then only have to show that reading ends up at that same value.
  const QueryBounds defaults;
  EXPECT_EQ(defaults.max_nodes, 200u);
  EXPECT_EQ(defaults.max_edges, 400u);
  EXPECT_EQ(defaults.max_depth, 6u);
  EXPECT_EQ(defaults.max_output_bytes, 262144u);
  EXPECT_EQ(defaults.page_size, 50u);
  EXPECT_FALSE(defaults.layers || defaults.relation_kinds || defaults.estimated_token_budget || defaults.cursor);
  EXPECT_FALSE(defaults.compact || defaults.allow_stale);
  EXPECT_EQ(*read_json<QueryBounds>("{}"), defaults);
  EXPECT_EQ(*read_json<QueryBounds>("[]"), defaults);
  // For these four fields null means the same as leaving the key out. Fields with a plain default
  // refuse null, as the refusals table shows for max_nodes and allow_stale.
  EXPECT_EQ(*read_json<QueryBounds>(R"({"layers":null,"relation_kinds":null,"cursor":null,)"
                                    R"("estimated_token_budget":null})"),
            defaults);
}

TEST(QueryBounds, AcceptedForms) {
  // Keys match by exact case, and an unknown key is skipped whatever its value holds. "MAX_EDGES"
  // is therefore unknown: its string is not refused as a number, and max_edges stays at 400.
  auto b = read_json<QueryBounds>(R"({"max_nodes":5,"unknown":{"deep":[1]},"MAX_EDGES":"x"})");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->max_nodes, 5u);
  EXPECT_EQ(b->max_edges, 400u);

  // An array fills the fields by position and may stop early; the fields it does not reach keep
  // their defaults, here max_depth at 6.
  b = read_json<QueryBounds>("[10,20]");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->max_nodes, 10u);
  EXPECT_EQ(b->max_edges, 20u);
  EXPECT_EQ(b->max_depth, 6u);

  // All eleven positions filled. The budget (10) is seventh and page_size (0) eighth, so
  // reordering the fields breaks this form. Zero is kept and not replaced by the default of 50,
  // and a repeated layer stays repeated, in the order given.
  b = read_json<QueryBounds>(
      R"([0,0,0,["semantic","semantic","physical"],[],1,10,0,"c",true,true])");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->page_size, 0u);
  EXPECT_EQ(*b->layers, (std::vector<GraphLayer>{GraphLayer::Semantic, GraphLayer::Semantic, GraphLayer::Physical}));
  EXPECT_TRUE(b->relation_kinds->empty());
  EXPECT_TRUE(b->allows_layer(GraphLayer::Physical));
  EXPECT_FALSE(b->allows_layer(GraphLayer::Build));
  // A list that is present but empty allows nothing, whereas an absent list allows everything, as
  // the last case of this test checks.
  EXPECT_FALSE(b->allows_relation_kind(GraphEdgeKind::Contains));
  EXPECT_EQ(*b->estimated_token_budget, 10u);
  EXPECT_EQ(*b->cursor, "c");
  EXPECT_TRUE(b->compact && b->allow_stale);

  // The largest u64, 2^64 - 1, has to arrive exactly. Passing it through a double would round it
  // up to 2^64, which no longer fits.
  b = read_json<QueryBounds>(R"({"max_edges":18446744073709551615})");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->max_edges, UINT64_MAX);
  EXPECT_TRUE(b->allows_layer(GraphLayer::Package));
  EXPECT_TRUE(b->allows_relation_kind(GraphEdgeKind::UsesType));
}

// A number of the wrong form is an "invalid type" (2.5), while an integer outside the range is an
// "invalid value" (-1). The array with twelve elements is one too long, and its message gives the
// full length, 12.
TEST(QueryBounds, Refusals) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct QueryBounds"},
      {"null", "invalid type: null, expected struct QueryBounds"},
      {"7", "invalid type: integer `7`, expected struct QueryBounds"},
      {"[1,2,3,null,null,4,null,5,null,false,false,1]", "invalid length 12, expected fewer elements in array"},
      {R"({"max_nodes":null})", "invalid type: null, expected u64"},
      {R"({"max_nodes":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"max_nodes":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"page_size":"3"})", "invalid type: string \"3\", expected u64"},
      {R"({"allow_stale":null})", "invalid type: null, expected a boolean"},
      {R"({"compact":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"layers":["semantic","nolayer"]})",
       "unknown variant `nolayer`, expected one of `governance`, `physical`, `semantic`, `build`, `test`, "
       "`runtime`, `package`"},
      {R"({"layers":"semantic"})", "invalid type: string \"semantic\", expected a sequence"},
      {R"({"cursor":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<QueryBounds>(c.json), c.message) << c.json;
  // Only the part naming the refused variant is matched, which keeps the list of relation kinds
  // out of this test. The lower-case "contains" before it is accepted, so the refusal comes from
  // the second element.
  EXPECT_NE(refusal<QueryBounds>(R"({"relation_kinds":["contains","Contains"]})").find("unknown variant `Contains`"),
            std::string::npos);
}

// A direction is either a bare string or a map with the name as its key and null as its content;
// other content is refused with "expected unit". Names match whole and by case, so neither "out"
// nor "Outgoing" passes.
TEST(Direction, NamesAndSingleKeyMaps) {
  EXPECT_EQ(*read_json<Direction>(R"("outgoing")"), Direction::Outgoing);
  EXPECT_EQ(*read_json<Direction>(R"("incoming")"), Direction::Incoming);
  EXPECT_EQ(*read_json<Direction>(R"({"both":null})"), Direction::Both);
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {R"("up")", "unknown variant `up`, expected one of `outgoing`, `incoming`, `both`"},
      {R"("Outgoing")", "unknown variant `Outgoing`, expected one of `outgoing`, `incoming`, `both`"},
      {R"("out")", "unknown variant `out`, expected one of `outgoing`, `incoming`, `both`"},
      {"null", "invalid type: null, expected string or map"},
      {"1", "invalid type: integer `1`, expected string or map"},
      {R"({"both":1})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Direction>(c.json), c.message) << c.json;
}

TEST(NodeSelector, AcceptedForms) {
  auto s = read_json<NodeSelector>(R"({"type":"node_id","value":"file:a"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->kind, SelectorKind::NodeId);
  EXPECT_EQ(s->value, "file:a");
  // How the value is read depends on the type, yet the value may come first in the object. The
  // array form has no keys, so there the type must come first.
  EXPECT_EQ(*read_json<NodeSelector>(R"({"value":"file:a","extra":[1],"type":"node_id"})"), *s);
  EXPECT_EQ(*read_json<NodeSelector>(R"(["node_id","file:a"])"), *s);

  s = read_json<NodeSelector>(R"({"type":"symbol","value":{"name":"f","symbol_kind":"function","other":1}})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->kind, SelectorKind::Symbol);
  EXPECT_EQ(s->symbol.name, "f");
  EXPECT_EQ(s->symbol.symbol_kind, SymbolKind::Function);
  EXPECT_FALSE(s->symbol.path || s->symbol.container);

  // The positions are name, path, symbol_kind and container. Only the name is required: the
  // shorter arrays below pass, while an empty one is refused.
  s = read_json<NodeSelector>(R"(["symbol",["f",null,null,"Foo"]])");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s->symbol.container, "Foo");
  EXPECT_TRUE(read_json<NodeSelector>(R"(["symbol",["f"]])").ok());
  EXPECT_TRUE(read_json<NodeSelector>(R"(["symbol",["f","src/a.rs"]])").ok());
  for (const char* kind : {"repository_path", "work_item_id", "package", "module"})
    EXPECT_TRUE(read_json<NodeSelector>(std::string(R"({"type":")") + kind + R"(","value":"v"})").ok()) << kind;
}

// The outer form is checked, then the type, then the value as that type needs it. With "{}" both
// fields are missing and the message names `type`. The outer array takes exactly two elements, so
// one and three are refused alike.
TEST(NodeSelector, Refusals) {
  const std::string kinds = "`node_id`, `repository_path`, `work_item_id`, `package`, `module`, `symbol`";
  // The columns are std::string because one message is joined with `kinds` at run time; a const
  // char* into that temporary would dangle once the table is built.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"type":"node_id"})", "missing field `value`"},
      {R"({"value":"x"})", "missing field `type`"},
      {"{}", "missing field `type`"},
      {R"({"type":"Node_id","value":"x"})", "unknown variant `Node_id`, expected one of " + kinds},
      {R"({"type":1,"value":"x"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"type":"node_id","value":7})", "invalid type: integer `7`, expected a string"},
      {R"({"type":"symbol","value":"f"})", "invalid type: string \"f\", expected struct SymbolSelector"},
      {R"({"type":"symbol","value":{}})", "missing field `name`"},
      {R"({"type":"symbol","value":{"name":null}})", "invalid type: null, expected a string"},
      {R"({"type":"symbol","value":[]})", "invalid length 0, expected struct SymbolSelector with 4 elements"},
      {R"({"type":"symbol","value":["f",null,null,null,1]})", "invalid length 5, expected fewer elements in array"},
      {R"({"type":"symbol","value":{"name":"f","symbol_kind":"func"}})",
       "unknown variant `func`, expected one of `module`, `function`, `method`, `type`, `enum`, `interface`, "
       "`implementation`, `type_alias`, `constant`, `macro`, `test`"},
      {R"("node_id")", "invalid type: string \"node_id\", expected adjacently tagged enum NodeSelector"},
      {"null", "invalid type: null, expected adjacently tagged enum NodeSelector"},
      {R"(["node_id"])", "invalid length 1, expected adjacently tagged enum NodeSelector"},
      {R"(["node_id","a","b"])", "invalid length 3, expected adjacently tagged enum NodeSelector"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<NodeSelector>(c.json), c.message) << c.json;
}

}  // namespace
}  // namespace vantorel::graph::query
