/*
 * Checks the compact, indented and canonical writers, and the UTF-8 and trimming helpers. Most
 * trees come from parse, so output can be compared with its source or parsed again.
 */
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"

namespace vantorel::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  std::string all;
  // Pushed one at a time because the first byte is NUL, which would end a C string literal.
  for (int c = 0; c < 0x20; ++c) all.push_back(static_cast<char>(c));
  all += "\"\\/\x7f\xC3\xA9\xE2\x86\x92";
  EXPECT_EQ(write_compact(Value(all)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\\\"\\\\/\x7f\xC3\xA9\xE2\x86\x92\"");
}

TEST(JsonWriter, CompactPrettyCanonical) {
  auto v = parse(R"({"b":[1,-2,2.5,true,null],"a":{"z":{},"y":[]},"é":"x"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(write_compact(*v), R"({"b":[1,-2,2.5,true,null],"a":{"z":{},"y":[]},"é":"x"})");
  // Keys are sorted at every depth, y before z inside a, while the array keeps its order. The key
  // é comes last, as its first byte, C3, lies above ASCII.
  EXPECT_EQ(write_canonical(*v), R"({"a":{"y":[],"z":{}},"b":[1,-2,2.5,true,null],"é":"x"})");
  EXPECT_EQ(write_pretty(*v),
            "{\n  \"b\": [\n    1,\n    -2,\n    2.5,\n    true,\n    null\n  ],\n  \"a\": {\n    \"z\": {},\n"
            "    \"y\": []\n  },\n  \"é\": \"x\"\n}");
}

TEST(JsonWriter, RoundTripsNumbers) {
  for (const char* text : {"0", "18446744073709551615", "-9223372036854775808", "1.0", "-0.0", "0.1", "1e21",
                           "1.7976931348623157e308", "5e-324", "123.456", "0.0001", "1e-5"}) {
    auto v = parse(text);
    ASSERT_TRUE(v) << text;
    auto again = parse(write_compact(*v));
    ASSERT_TRUE(again);
    // Compares values, not texts: 1e-5 comes back as 0.00001.
    EXPECT_EQ(*v, *again) << text << " -> " << write_compact(*v);
  }
  EXPECT_EQ(write_compact(*parse("1e-5")), "0.00001");
  EXPECT_EQ(write_compact(*parse("1e-6")), "1e-6");
  EXPECT_EQ(write_compact(*parse("0.0001")), "0.0001");
}

TEST(JsonWriter, InvalidUtf8IsAnEncodingError) {
  // The bad byte sits inside an array, so the error has to travel up from a nested string.
  auto bad = encode_compact(Value(Array{Value("ok"), Value(std::string("\xFF"))}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid UTF-8 in string");
  EXPECT_TRUE(encode_compact(Value("fine")));
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  // In turn: an overlong form, a surrogate, a code point above U+10FFFF, a cut sequence, a lone
  // continuation byte and a byte UTF-8 never uses.
  for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // Each maximal invalid subsequence becomes one replacement character and the
  // ASCII byte that ends it survives.
  EXPECT_EQ(utf8_lossy("a\xE2\x82z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A0 cannot follow ED, so no two bytes form a valid start and each is replaced alone.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, UnicodeTrim) {
  // Strips U+2003 in front, U+00A0 and U+3000 behind, and keeps the inner space.
  EXPECT_EQ(trim_unicode(" \t\xE2\x80\x83x y\xC2\xA0\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim_unicode("\xE2\x80\x8B"), "\xE2\x80\x8B");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode("   "), "");
}

}  // namespace
}  // namespace vantorel::json
