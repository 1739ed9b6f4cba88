/*
 * Checks the JSON parser, and the typed readers built on it, by comparing results and whole error
 * texts. Records are read along three roads: straight from text, from a built Value, and from a
 * text that parse has already accepted. The first road gives errors with line and column, the
 * other two the bare message, and the last two must agree on each listed input. The sample types
 * sit in an unnamed namespace that closes before their Reader and EnumNames specializations, which
 * C++ requires in a namespace enclosing the template, and reopens for the tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace vantorel::json {
namespace {

// One table row. The typed tables use it too, with "<ok>" as the expected text of a read that
// succeeds.
struct Case {
  const char* input;
  const char* expected;  // the error text, with position
};

// Folds both outcomes into one string that a row can compare. An input that parses although an
// error was expected shows up as "<ok>" in the mismatch.
std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("<ok>") : r.error().text();
}

TEST(JsonSyntax, EveryReaderTextWithItsPosition) {
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"\"\xC3\"", "invalid unicode code point at line 1 column 3"},
  };
  // All rows fail on this one line, so the printed input is what tells them apart.
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.input), c.expected) << "input: " << c.input;
}

TEST(JsonSyntax, ValuesAndEscapes) {
  auto v = parse(R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":[0,-0,-7,18446744073709551615,18446744073709551616,1.5,-9223372036854775808]})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v->get("s")->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  const Array& n = *v->get("n")->as_array();
  EXPECT_EQ(n[0].as_number()->kind(), Number::Kind::Unsigned);
  // Integer types have no negative zero, so only a float can keep the sign.
  EXPECT_EQ(n[1].as_number()->kind(), Number::Kind::Float);  // -0 is a float
  EXPECT_EQ(n[2].as_number()->raw_i64(), -7);
  EXPECT_EQ(n[3].as_number()->raw_u64(), UINT64_MAX);
  EXPECT_EQ(n[4].as_number()->kind(), Number::Kind::Float);
  // The magnitude 2^63 does not fit a signed 64-bit integer, so reading the digits as signed and
  // negating afterwards would overflow on this number.
  EXPECT_EQ(n[6].as_number()->raw_i64(), INT64_MIN);
}

// Compact output follows member order, so one comparison shows both halves of the rule: "a" stays
// ahead of "b" yet holds 3.
TEST(JsonSyntax, DuplicateKeysKeepOnePlaceAndTheLastValue) {
  auto v = parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_compact(*v), R"({"a":3,"b":2})");
  // The same rule on a larger object. The 41 members written hold 40 distinct keys, and index 3,
  // where "k3" first stood, must hold 99. The comma the loop leaves at the end is the one the
  // repeated member needs before it.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":99}";
  auto w = parse(big);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->as_object()->size(), 40u);
  EXPECT_EQ(w->as_object()->at_index(3).value, Value(99));
}

// The outermost bracket is depth 1. Depth 127 is the deepest accepted, and the 128th bracket is
// refused where it stands, at column 128.
TEST(JsonSyntax, NestingLimitCountsFromTheOutermostContainer) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
}

// ---- Typed reading -------------------------------------------------------

struct Marker {
  bool started = false;
  std::string note;
};
// Mixes the ways a member can be declared in Reader<Item>: required, defaulted and optional.
struct Item {
  std::string id;
  std::vector<std::string> tags;
  // Stays in place when the key is absent. An explicit null is not taken as a wish for the
  // default: it fails as a value that is not a string.
  std::string provenance = "concrete";
  // Declared as defaulted, yet null is accepted as well as absence, because the member itself is
  // an optional.
  std::optional<Marker> marker;
  std::optional<std::string> label;
  std::uint32_t count = 0;
};
enum class Dir { Outgoing, Incoming, Both };

}  // namespace

template <>
struct Reader<Marker> {
  // The name given here appears in messages, as in "expected struct Marker with 2 elements". With
  // both members required, an empty object fails on `started`, the one declared first.
  static Status read(Deserializer& d, Marker& m) {
    return read_record(d, "struct Marker", m, required("started", &Marker::started),
                       required("note", &Marker::note));
  }
};
template <>
struct Reader<Item> {
  static Status read(Deserializer& d, Item& i) {
    // The order of these entries is a contract for the array form, which carries no keys:
    // ["a",[],"p",null,null,3] fills id, tags, provenance, marker, label and count in turn. It
    // also picks which missing field is named: {} lacks both id and count and reports id. Moving
    // an entry changes what existing arrays mean; adding one changes the 6 in the length errors.
    return read_record(d, "struct Item", i, required("id", &Item::id),
                       defaulted("tags", &Item::tags), defaulted("provenance", &Item::provenance),
                       defaulted("marker", &Item::marker), optional("label", &Item::label),
                       required("count", &Item::count));
  }
};
template <>
struct EnumNames<Dir> {
  // No enumerator stands beside these strings, so position alone pairs them with Dir: index 1 is
  // "incoming" and Dir::Incoming is 1. Reorder both lists together. The unknown-variant message
  // lists the names in this order as well.
  static constexpr std::string_view names[] = {"outgoing", "incoming", "both"};
};

namespace {

// Reads the record straight from the text, so syntax faults and type faults both come out here,
// each with its position.
std::string text_error(std::string_view text) {
  auto r = from_text<Item>(text);
  return r ? std::string("<ok>") : r.error().text();
}
// Builds the value first, so the parser has already settled repeated keys and the reader's message
// has no position. The special text for input that does not parse keeps a mistyped row from
// passing as a reader's error.
std::string value_error(std::string_view text) {
  auto v = parse(text);
  if (!v) return "<bad test input>";
  auto r = from_value<Item>(*v);
  return r ? std::string("<ok>") : r.error().text();
}

// A wrong scalar is placed at its last byte: the 1 of -1 is byte 20 of its row. A duplicate is
// placed at the end of the second key, column 14, and a missing field at the closing brace that
// proves it absent, column 11 for {"count":1}.
TEST(TypedReading, FromText) {
  // On this road a repeated key is an error, and a surplus array element is reported as trailing
  // characters where it stands. Unknown members are skipped but still checked for syntax: the `]`
  // after the comma in [1,] fails at column 30.
  const Case cases[] = {
      {R"({"id":"a","count":1})", "<ok>"},
      {R"({"count":1})", "missing field `id` at line 1 column 11"},
      {R"({})", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","id":"a","count":1})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":7,"count":1})", "invalid type: integer `7`, expected a string at line 1 column 7"},
      {R"({"id":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"({"id":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 28"},
      {R"({"id":"a","count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
      {R"({"id":"a","count":1e21})", "invalid type: floating point `1e21`, expected u32 at line 1 column 22"},
      {R"({"id":"a","count":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 21"},
      {R"({"id":"a","count":1,"tags":null})", "invalid type: null, expected a sequence at line 1 column 31"},
      {R"({"id":"a","count":1,"provenance":null})", "invalid type: null, expected a string at line 1 column 37"},
      {R"({"id":"a","count":1,"marker":null,"label":null})", "<ok>"},
      {R"({"id":"a","count":1,"marker":{}})", "missing field `started` at line 1 column 31"},
      {R"({"id":"a","count":1,"marker":{"started":"yes","note":""}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 45"},
      {R"({"id":"a\t\"q\"","count":true})", "invalid type: boolean `true`, expected u32 at line 1 column 29"},
      {R"(true)", "invalid type: boolean `true`, expected struct Item at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Item at line 1 column 3"},
      {R"([])", "invalid length 0, expected struct Item with 6 elements at line 1 column 2"},
      {R"(["a"])", "invalid length 4, expected struct Item with 6 elements at line 1 column 5"},
      {R"(["a",[],"p",null,null,3])", "<ok>"},
      {R"(["a",[],"p",null,null,3,4])", "trailing characters at line 1 column 25"},
      {R"({"id":"a","count":1,"zzz":[[[{"k":[1,2,{}]}]]]})", "<ok>"},
      {R"({"id":"a","count":1,"zzz":[1,]})", "expected value at line 1 column 30"},
      {R"({"id":"a","count":1} x)", "trailing characters at line 1 column 22"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_error(c.input), c.expected) << "input: " << c.input;
}

TEST(TypedReading, FromValue) {
  // The length in a short array's error is the index of the first member that cannot be left out,
  // not always the number of elements given. ["a"] reports 4, since tags, provenance and marker
  // fall back to defaults and label, at index 4, does not. With too many elements it is the true
  // size, 8, but only once the members have been read: a wrong first element is reported instead.
  const Case cases[] = {
      {R"({"id":"a","count":1})", "<ok>"},
      {R"({"ID":"a","count":1})", "missing field `id`"},
      {R"(null)", "invalid type: null, expected struct Item"},
      {R"(7)", "invalid type: integer `7`, expected struct Item"},
      {R"(-7.25)", "invalid type: floating point `-7.25`, expected struct Item"},
      {R"([])", "invalid length 0, expected struct Item with 6 elements"},
      {R"(["a"])", "invalid length 4, expected struct Item with 6 elements"},
      {R"(["a",[],"p",null])", "invalid length 4, expected struct Item with 6 elements"},
      {R"(["a",[],"p",null,"l"])", "invalid length 5, expected struct Item with 6 elements"},
      {R"(["a",[],"p",null,null,1,2,3])", "invalid length 8, expected fewer elements in array"},
      {R"([1,[],"p",null,null,1,2,3])", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","count":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"id":"a","count":1,"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","count":1,"marker":[true]})", "invalid length 1, expected struct Marker with 2 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.input), c.expected) << "input: " << c.input;
}

// A checked text read part by part gives what its built value gives: the same
// record or the same error text (no position), with repeated keys taking their
// first place and last value, whatever the unread members hold.
TEST(TypedReading, FromCheckedTextAsFromItsValue) {
  // No outcome is listed, because the value road supplies it; a new row only has to be well-formed
  // JSON. The repeated keys pull both ways: id given as 7 then "b" must succeed, and "b" then 7
  // must fail. Where count is repeated around id, its last value "x" takes the first place, ahead
  // of the faulty tags.
  const char* texts[] = {
      R"({"id":"a","count":1})",
      R"(  {"id":"a","count":1}  )",
      R"({"ID":"a","count":1})",
      R"({"id":"a","id":"b","count":1})",
      R"({"id":7,"id":"b","count":1})",
      R"({"id":"b","id":7,"count":1})",
      R"({"count":"x","id":5})",
      R"({"id":5,"count":"x"})",
      R"({"count":1,"id":"a","count":"x","tags":[1]})",
      R"({"id":"a","count":1,"zzz":[[[{"k":[1,2,{}]}]]],"pad":[0,0,0,0]})",
      R"({"id":"a\t\"q\"\u00e9","count":1,"label":"\ud83d\ude00"})",
      R"({"id":"a","count":1,"tags":["x","y\n"],"marker":{"started":true,"note":"n"}})",
      R"({"id":"a","count":1,"tags":"x"})",
      R"({"id":"a","count":1,"tags":{"a":1}})",
      R"({"id":"a","count":1,"tags":[[]]})",
      R"({"id":"a","count":1,"marker":[true]})",
      R"({"id":"a","count":1,"marker":[true,"n"]})",
      R"({"id":"a","count":1,"marker":{"started":[1],"note":""}})",
      R"({"id":"a","count":1,"marker":{"started":{"a":1},"note":""}})",
      R"({"id":"a","count":1,"label":null,"marker":null})",
      R"({"id":"a","count":-1})",
      R"({"id":"a","count":4294967296})",
      R"({"id":"a","count":2.0})",
      R"({"id":"a","count":1e21})",
      R"({"id":"a","count":[1]})",
      R"({"id":"a","count":{}})",
      R"({"id":"a","count":"1"})",
      R"({"id":"a","count":false})",
      R"({"id":"a","count":null})",
      R"({})",
      R"(null)",
      R"(7)",
      R"(-7.25)",
      R"("x")",
      R"(true)",
      R"([])",
      R"(["a"])",
      R"(["a",[],"p",null])",
      R"(["a",[],"p",null,"l"])",
      R"(["a",[],"p",null,null,3])",
      R"(["a",[],"p",null,null,1,2,3])",
      R"([1,[],"p",null,null,1,2,3])",
      R"(["a",[1],"p",null,null,1])",
  };
  for (const char* text : texts) {
    auto built = parse(text);
    ASSERT_TRUE(built) << text;
    auto want = from_value<Item>(*built);
    // The parse above has just accepted this same text, which is what makes it a checked one.
    auto d = checked_text_deserializer(text);
    Item got{};
    Status s = Reader<Item>::read(*d, got);
    ASSERT_EQ(bool(s), bool(want)) << text << " / " << (want ? std::string("<ok>") : want.error().text());
    if (!s) {
      EXPECT_EQ(s.error().text(), want.error().text()) << text;
      // A failed read leaves no record in `want`, so the comparisons below must not run.
      continue;
    }
    EXPECT_EQ(got.id, want->id) << text;
    EXPECT_EQ(got.tags, want->tags) << text;
    EXPECT_EQ(got.provenance, want->provenance) << text;
    // Fatal, because the next lines look into want->marker whenever got.marker is set.
    ASSERT_EQ(got.marker.has_value(), want->marker.has_value()) << text;
    if (got.marker) {
      EXPECT_EQ(got.marker->started, want->marker->started) << text;
      EXPECT_EQ(got.marker->note, want->marker->note) << text;
    }
    EXPECT_EQ(got.label, want->label) << text;
    EXPECT_EQ(got.count, want->count) << text;
  }
}

TEST(TypedReading, FromCheckedTextMapsVariantsAndValues) {
  using Map = std::map<std::string, std::uint32_t>;
  using Values = std::vector<Value>;
  // The tag is passed only so that decltype can recover T; its value goes unused. A fatal
  // assertion returns from the lambda alone, so the loops go on to their next text. The parse
  // result is dereferenced at once, so list only well-formed texts.
  auto same = [](auto tag, const char* text) {
    using T = decltype(tag);
    auto want = from_value<T>(*parse(text));
    auto d = checked_text_deserializer(text);
    T got{};
    Status s = Reader<T>::read(*d, got);
    ASSERT_EQ(bool(s), bool(want)) << text;
    if (s) {
      EXPECT_TRUE(got == *want) << text;
    } else {
      EXPECT_EQ(s.error().text(), want.error().text()) << text;
    }
  };
  // Only the last value of a repeated key counts: "x" then 1 must read, and 1 then "x" must fail.
  for (const char* text : {R"({"a":1,"b":2})", R"({"a":"x","a":1})", R"({"a":1,"a":"x"})", "[1]", "null"})
    same(Map{}, text);
  for (const char* text : {R"("both")", R"({"incoming":null})", R"({"up":null})", R"({"both":1})",
                           R"({"both":null,"up":null})", "[]", "null", "3"})
    same(Dir{}, text);
  for (const char* text : {R"([1,"a",{"b":[null]},-0.0,1e300])", R"({"a":1})", "[]"}) same(Values{}, text);
}

TEST(TypedReading, OneMemberOfACheckedText) {
  struct MemberCase {
    const char* text;
    const char* key;
    const char* expected;  // the member written compactly; null when none
  };
  const MemberCase cases[] = {
      {R"({"m":"a","pad":[0,0,0]})", "m", R"("a")"},
      {R"({"m":"a","m":[1,{"x":2}]})", "m", R"([1,{"x":2}])"},
      {R"({"\u006d":3})", "m", "3"},
      {R"({"mm":3})", "m", nullptr},
      {R"(["m"])", "m", nullptr},
      {R"("m")", "m", nullptr},
      {R"(  {"m" : null } )", "m", "null"},
  };
  for (const MemberCase& c : cases) {
    auto member = checked_text_member(c.text, c.key);
    auto built = parse(c.text);
    ASSERT_TRUE(built);
    // A member whose value is null still counts as present; only a missing key gives no member.
    EXPECT_EQ(member.has_value(), built->get(c.key) != nullptr) << c.text;
    if (c.expected == nullptr) {
      EXPECT_FALSE(member) << c.text;
    } else {
      ASSERT_TRUE(member) << c.text;
      EXPECT_EQ(write_compact(*member), c.expected) << c.text;
    }
  }
}

TEST(TypedReading, DefaultsAndOrderOfFirstFault) {
  auto item = from_text<Item>(R"({"count":3,"id":"x","label":"l"})");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->provenance, "concrete");
  EXPECT_TRUE(item->tags.empty());
  EXPECT_FALSE(item->marker);
  EXPECT_EQ(item->label, "l");
  // Values are read in text order: the first wrong one is reported.
  EXPECT_EQ(text_error(R"({"count":"a","id":5})"), "invalid type: string \"a\", expected u32 at line 1 column 12");
}

TEST(TypedReading, Variants) {
  auto read_dir = [](std::string_view text) -> std::string {
    auto v = parse(text);
    auto r = from_value<Dir>(*v);
    return r ? std::string(enum_name(*r)) : r.error().text();
  };
  EXPECT_EQ(read_dir(R"("incoming")"), "incoming");
  EXPECT_EQ(read_dir(R"({"both":null})"), "both");
  EXPECT_EQ(read_dir(R"("up")"), "unknown variant `up`, expected one of `outgoing`, `incoming`, `both`");
  EXPECT_EQ(read_dir(R"("BOTH")"), "unknown variant `BOTH`, expected one of `outgoing`, `incoming`, `both`");
  EXPECT_EQ(read_dir("null"), "invalid type: null, expected string or map");
  // Two leading spaces and the ten bytes of the quoted name put the closing quote at column 12;
  // the space after it is not counted.
  auto t = from_text<Dir>(R"(  "sideways" )");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "unknown variant `sideways`, expected one of `outgoing`, `incoming`, `both` at line 1 column 12");
}

TEST(TypedReading, SkippedValuesHaveNoDepthLimitAndDoNotRecurse) {
  // Far past the 127 levels that parse accepts. The value belongs to a key Item does not declare,
  // so it is skipped, and a skip that called itself for each bracket would need 200,000 nested
  // calls.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::string text = R"({"id":"a","count":1,"skip":)" + deep + "}";
  EXPECT_EQ(text_error(text), "<ok>");
  std::string unclosed = R"({"id":"a","count":1,"skip":)" + std::string(200000, '{');
  // The wording is left open here; what counts is that input ending inside a skipped value is
  // still an error.
  EXPECT_NE(text_error(unclosed), "<ok>");
}

// A float's text always shows what it is, by a decimal point or an exponent, so 100.0 cannot be
// mistaken for the integer 100. Strings are quoted and escaped, which keeps a message on one line,
// and containers are named by kind without their contents.
TEST(Describe, FoundValues) {
  EXPECT_EQ(describe(Value()), "null");
  EXPECT_EQ(describe(Value(false)), "boolean `false`");
  EXPECT_EQ(describe(Value(-3)), "integer `-3`");
  EXPECT_EQ(describe(Value(0.1)), "floating point `0.1`");
  EXPECT_EQ(describe(Value(100.0)), "floating point `100.0`");
  EXPECT_EQ(describe(Value(1.5e-7)), "floating point `1.5e-7`");
  EXPECT_EQ(describe(Value(1e16)), "floating point `1e16`");
  EXPECT_EQ(describe(Value(123456789012345.0)), "floating point `123456789012345.0`");
  EXPECT_EQ(describe(Value("a\"b\\c\td\re\nf")), "string \"a\\\"b\\\\c\\td\\re\\nf\"");
  EXPECT_EQ(describe(Value(Array{})), "sequence");
  EXPECT_EQ(describe(Value(Object{})), "map");
}

}  // namespace
}  // namespace vantorel::json
