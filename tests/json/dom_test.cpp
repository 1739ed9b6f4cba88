// The value's ownership and the reader's fast paths: strings read across the
// blocks the scanner steps by, large objects with repeated keys, values kept
// as checked text until read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json/deferred_value.hpp"
#include "json/reader.hpp"
#include "json/scan.hpp"
#include "json/writer.hpp"

namespace vantorel::json {
namespace {

std::string dom_parse_error(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("<ok>") : r.error().text();
}

// Every way of scanning a string (vector, word, byte) finds the same stop and
// the same non-ASCII flag, whatever the machine builds with.
TEST(JsonStrings, ScannersAgree) {
  std::mt19937 rng(20);
  const char bytes[] = {'a', 'b', ' ', '"', '\\', '\x01', '\x1f', '\x20', '\x7f', '\x80', '\xc3', '\xff', 'z', '~'};
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 70, 'x');
    const int specials = static_cast<int>(rng() % 4);
    for (int k = 0; k < specials && !s.empty(); ++k) s[rng() % s.size()] = bytes[rng() % sizeof bytes];
    const std::size_t from = s.empty() ? 0 : rng() % s.size();
    bool high_bytes = false;
    const std::size_t expected = detail::find_string_stop_bytes(s.data(), from, s.size(), high_bytes);
#if defined(VANTOREL_JSON_SCAN_WORDS)
    bool high_words = false;
    EXPECT_EQ(detail::find_string_stop_words(s.data(), from, s.size(), high_words), expected);
    EXPECT_EQ(high_words, high_bytes);
#endif
#if defined(__SSE2__)
    bool high_vector = false;
    EXPECT_EQ(detail::find_string_stop_sse2(s.data(), from, s.size(), high_vector), expected);
    EXPECT_EQ(high_vector, high_bytes);
#endif
  }
}

// Every stop the string scanner looks for, at every offset across two
// 16-byte blocks, with non-ASCII bytes before and after it.
TEST(JsonStrings, StopsAtEveryOffset) {
  for (std::size_t at = 0; at < 40; ++at) {
    const std::string before(at, 'a');
    const std::string column = std::to_string(at + 2);
    EXPECT_EQ(dom_parse_error("\"" + before + "\t\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(dom_parse_error("\"" + before + "\\q\""), "invalid escape at line 1 column " + std::to_string(at + 3));
    EXPECT_EQ(dom_parse_error("\"" + before), "EOF while parsing a string at line 1 column " + std::to_string(at + 1));
    // A lone continuation byte is reported after the closing quote.
    EXPECT_EQ(dom_parse_error("\"" + before + "\x80" + "bcd\""),
              "invalid unicode code point at line 1 column " + std::to_string(at + 6));
    auto ok = parse("\"" + before + "\xC3\xA9\\n\xE2\x86\x92" + before + "\"");
    ASSERT_TRUE(ok) << at;
    EXPECT_EQ(*ok->as_string(), before + "\xC3\xA9\n\xE2\x86\x92" + before);
    // A byte above 0x7F after the stop is not the string's.
    auto later = parse("[\"" + before + "\",\"\xC3\"]");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text(), "invalid unicode code point at line 1 column " + std::to_string(at + 7));
  }
}

// The writer escapes with the same scan: every byte below 0x20, the quote and
// the backslash, at every offset, and reads back equal.
TEST(JsonStrings, WrittenEscapesAtEveryOffset) {
  for (std::size_t at = 0; at < 34; ++at) {
    for (int c = 0; c < 0x20; ++c) {
      const std::string text = std::string(at, 'a') + static_cast<char>(c) + "\xC3\xA9z\"\\";
      const std::string written = write_compact(Value(text));
      auto back = parse(written);
      ASSERT_TRUE(back) << written;
      EXPECT_EQ(*back->as_string(), text);
    }
  }
  EXPECT_EQ(write_compact(Value(std::string(20, 'x') + "\x0b\x1f\t\"")),
            "\"" + std::string(20, 'x') + "\\u000b\\u001f\\t\\\"\"");
}

TEST(JsonStrings, EscapesSplitAcrossBlocks) {
  std::string text = "\"";
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    text += "ab\\\"\\u00e9\\ud83d\\ude00";
    expected += "ab\"\xC3\xA9\xF0\x9F\x98\x80";
  }
  text += "\"";
  auto v = parse(text);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v->as_string(), expected);
}

TEST(JsonObjects, RepeatedKeysInLargeObjects) {
  // Past 16 members keys are found through an index; the outcome is the same.
  std::string text = "{";
  for (int i = 0; i < 300; ++i) text += "\"k" + std::to_string(i % 100) + "\":" + std::to_string(i) + ",";
  text += "\"nested\":{\"a\":1,\"a\":{\"b\":[1,{\"c\":2,\"c\":3}]}}}";
  auto v = parse(text);
  ASSERT_TRUE(v);
  const Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 101u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(o.at_index(static_cast<std::size_t>(k)).key, "k" + std::to_string(k));
    EXPECT_EQ(o.at_index(static_cast<std::size_t>(k)).value, Value(200 + k));
  }
  EXPECT_EQ(write_compact(*o.find("nested")), R"({"a":{"b":[1,{"c":3}]}})");
}

std::string repeated(std::string_view item, int count, std::string_view open, std::string_view close) {
  std::string text(open);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + std::string(close);
}

// A bound weighs what the value holds, not the bytes of its text: a parse
// within it builds the value parse builds; one past it stops where it passes
// the bound, before any later syntax error, and says so.
TEST(JsonMemoryBound, WeighsTheValueAndStopsWhereItPasses) {
  struct Row {
    const char* name;
    std::string text;
    std::uint64_t at_least;  // what the value holds, at the least
  };
  const std::string long_text = "\"" + std::string(100, 'x') + "\"";
  const Row rows[] = {
      {"small numbers", repeated("0", 1000, "[", "]"), 1000 * sizeof(Value)},
      {"long strings", repeated(long_text, 100, "[", "]"), 100 * (sizeof(Value) + 101)},
      {"members", "{" + repeated("\"k\":[]", 1, "", "") + "," + repeated("\"a\":1", 200, "", "") + "}",
       sizeof(Member)},
      {"nested lists", repeated(repeated("1", 10, "[", "]"), 50, "[", "]"), 550 * sizeof(Value)},
      {"a scalar", "7", 0},
  };
  for (const Row& row : rows) {
    MemoryBound whole{UINT64_MAX};
    auto value = parse(row.text, whole);
    ASSERT_TRUE(value) << row.name;
    EXPECT_EQ(*value, *parse(row.text)) << row.name;
    EXPECT_FALSE(whole.exceeded) << row.name;
    EXPECT_GE(whole.held, row.at_least) << row.name;
    if (whole.held == 0) continue;

    MemoryBound short_of{whole.held - 1};
    auto refused = parse(row.text, short_of);
    ASSERT_FALSE(refused) << row.name;
    EXPECT_TRUE(short_of.exceeded) << row.name;
    EXPECT_EQ(short_of.held, 0u) << row.name;
    // Stopped on the way: a broken end is never reached.
    MemoryBound early{row.at_least / 2};
    auto broken = parse(row.text + "]", early);
    EXPECT_TRUE(early.exceeded) << row.name;
    EXPECT_THAT(broken.error().message, ::testing::Not(::testing::HasSubstr("trailing"))) << row.name;
  }
  MemoryBound syntax{UINT64_MAX};
  EXPECT_FALSE(parse("[1,", syntax));
  EXPECT_FALSE(syntax.exceeded);
}

TEST(JsonValue, OwnsItsPartsAfterTheParse) {
  Value moved;
  Value copied;
  {
    std::string text = R"({"list":[1,"a long text that does not fit in place",{"x":null}],"n":-2.5,"t":true})";
    auto v = parse(text);
    ASSERT_TRUE(v);
    text.assign(text.size(), 'x');  // the text is gone too
    copied = *v->get("list");
    moved = std::move(*v->as_object()->find("list"));
    // A moved-from list stays a list, empty.
    ASSERT_TRUE(v->get("list")->is_array());
    EXPECT_TRUE(v->get("list")->as_array()->empty());
  }
  EXPECT_EQ(write_compact(moved), R"([1,"a long text that does not fit in place",{"x":null}])");
  EXPECT_EQ(moved, copied);
  // Assigning a value its own member.
  Value tree = *parse(R"({"a":{"b":[1,2]}})");
  tree = std::move(*tree.as_object()->find("a"));
  EXPECT_EQ(write_compact(tree), R"({"b":[1,2]})");
  tree = *tree.get("b");
  EXPECT_EQ(write_compact(tree), "[1,2]");
  // Every kind survives copy, move and comparison.
  const Value kinds[] = {Value(), Value(false), Value(7), Value(-7), Value(0.5), Value("s"),
                         Value(Array{Value(1)}), Value(Object())};
  for (const Value& k : kinds) {
    Value c = k;
    EXPECT_EQ(c, k);
    Value m = std::move(c);
    EXPECT_EQ(m, k);
    EXPECT_EQ(m.type(), k.type());
  }
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value("1"), Value(1));
}

TEST(JsonValue, MutableAccessors) {
  Value v = *parse(R"({"s":"abc","l":[]})");
  v.as_object()->find("s")->as_string()->append(40, 'z');
  v.as_object()->find("l")->as_array()->emplace_back("x");
  v.as_object()->insert("n", Value(1));
  EXPECT_EQ(write_compact(v), R"({"s":"abc)" + std::string(40, 'z') + R"(","l":["x"],"n":1})");
}

// ---- Values kept as text -------------------------------------------------

struct Holder {
  std::string name;
  DeferredValue params;
};

}  // namespace

template <>
struct Reader<Holder> {
  static Status read(Deserializer& d, Holder& h) {
    return read_record(d, "struct Holder", h, required("name", &Holder::name),
                       defaulted("params", &Holder::params));
  }
};

namespace {

TEST(DeferredValue, KeptAsTextUntilRead) {
  auto h = from_text<Holder>(R"({"name":"n","params": {"b":[1, 2.5,"\u00e9"],"b":{"c":null}} })");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_TRUE(h->params.is_unbuilt());
  const Holder copy = *h;  // copies share the text and build it once
  EXPECT_EQ(write_compact(copy.params), R"({"b":{"c":null}})");
  EXPECT_FALSE(h->params.is_unbuilt());
  EXPECT_EQ(h->params.get("b")->get("c")->type(), Value::Type::Null);
  EXPECT_TRUE(h->params.is_object());
  EXPECT_EQ(h->params, *parse(R"({"b":{"c":null}})"));
}

TEST(DeferredValue, SharesATextHeldInSharedOwnership) {
  auto text = std::make_shared<const std::string>(R"({"name":"n","params":[{"a":"\u00e9"},2]})");
  std::weak_ptr<const std::string> watch = text;
  auto h = from_shared_text<Holder>(std::move(text));
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->params.is_unbuilt());
  EXPECT_FALSE(watch.expired());  // the value keeps the text alive
  const Holder copy = *h;
  EXPECT_EQ(write_compact(copy.params), "[{\"a\":\"\xC3\xA9\"},2]");
  EXPECT_TRUE(watch.expired());  // and lets it go once built
  EXPECT_EQ(write_compact(h->params), "[{\"a\":\"\xC3\xA9\"},2]");
  auto bad = from_shared_text<Holder>(std::make_shared<const std::string>(R"({"name":"n","params":[1,]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "trailing comma at line 1 column 25");
}

// A record or a member read from a value still held as text leaves it
// unbuilt, and reads as the built value does.
TEST(DeferredValue, ReadsPartsWithoutBuilding) {
  auto h = from_text<Holder>(R"({"name":"n","params":{"name":"p","name":"q","pad":[0,0,0],"m":{"k":1}}})");
  ASSERT_TRUE(h);
  auto read = from_deferred<Holder>(h->params);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->name, "q");
  auto member = deferred_member(h->params, "m");
  ASSERT_TRUE(member);
  EXPECT_EQ(write_compact(*member), R"({"k":1})");
  EXPECT_FALSE(deferred_member(h->params, "absent"));
  EXPECT_TRUE(h->params.is_unbuilt());
  auto wrong = from_deferred<Holder>(from_text<Holder>(R"({"name":"n","params":{"name":[1]}})")->params);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "invalid type: sequence, expected a string");
  // Once built, the value is read.
  EXPECT_EQ(write_compact(h->params.value()), R"({"name":"q","pad":[0,0,0],"m":{"k":1}})");
  EXPECT_FALSE(h->params.is_unbuilt());
  auto again = from_deferred<Holder>(h->params);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "q");
  EXPECT_EQ(write_compact(*deferred_member(h->params, "m")), R"({"k":1})");
}

TEST(DeferredValue, AbsentIsNullAndValuesAssign) {
  auto h = from_text<Holder>(R"(["n"])");
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->params.is_null());
  EXPECT_FALSE(h->params.is_unbuilt());
  Holder made;
  made.params = Object();
  EXPECT_TRUE(made.params.is_object());
  made.params = Value("x");
  EXPECT_EQ(*made.params.as_string(), "x");
  const Value& plain = made.params;
  EXPECT_EQ(plain, Value("x"));
  // From a value rather than text it is built at once.
  auto from_v = from_value<Holder>(*parse(R"({"name":"n","params":[1]})"));
  ASSERT_TRUE(from_v);
  EXPECT_EQ(write_compact(from_v->params), "[1]");
}

// Checking without building gives every error building gives, at the same place.
TEST(DeferredValue, ErrorsAsWhenBuilt) {
  const char* bad[] = {
      "[1,2",         "{\"a\" 1}",    "[1 2]",    "nul",           "\"\\x\"",     "01",      "1e400",
      "\"\\ud800x\"", "{1:2}",        "[1,]",     "{\"a\":1,}",    "\"\xC3\"",    "-",       "[\"a\tb\"]",
      "{\"a\":tru}",  "[[[[[[]]]]]", "\"\\u12", "[1.]",          "{\"a\":1 \"b\"}",
  };
  for (const char* params : bad) {
    const std::string built = dom_parse_error(std::string(R"({"name":"n","x":)") + params + "}");
    auto deferred = from_text<Holder>(std::string(R"({"name":"n","params":)") + params + "}");
    ASSERT_FALSE(deferred) << params;
    // The same text one key later: the same message, shifted by the key's length difference.
    auto as_value = from_text<Value>(std::string(R"({"name":"n","params":)") + params + "}");
    ASSERT_FALSE(as_value);
    EXPECT_EQ(deferred.error().text(), as_value.error().text()) << params << " / " << built;
  }
  // The nesting limit counts from the outermost container of the whole text.
  auto nested = [](int depth) {
    return std::string(R"({"name":"n","params":)") + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(from_text<Holder>(nested(126)));
  auto deep = from_text<Holder>(nested(127));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 148");
}

}  // namespace
}  // namespace vantorel::json
