/*
 * Checks the small "key: value" grammar read from between two '---' fences at the top of a text.
 * Most cases go through front_matter_of, which turns the parsed map or the error into one string,
 * so a table of texts and expected strings covers both outcomes. The value rules for quotes and
 * lists are also tested directly through parse_front_matter_value.
 */
#include "repository/front_matter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"

namespace vantorel::repository {
namespace {

// The map written as compact JSON (keys in map order), or "error: <text>".
std::string front_matter_of(std::string_view text) {
  Result<FrontMatter, std::string> r = read_front_matter(text);
  if (!r.ok()) return "error: " + r.error();
  json::Object o;
  // Repeated keys are settled by now: the map holds one value for each, taken from the later line.
  for (const auto& [key, value] : *r) o.append_unique(key, value);
  return json::write_compact(json::Value(std::move(o)));
}

struct Case {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(FrontMatter, Grammar) {
  // Some rows need care. Lists are split at commas before quotes are stripped, so ['a, b'] gives
  // "a" and "b". [a,,b,] keeps its two empty entries, but a list of nothing but blanks has none.
  // Quotes of either kind are stripped from both ends without having to match, so 'z"'" gives z.
  // Error texts keep the line's own blanks and lose just the carriage return.
  const std::vector<Case> cases = {
      {"plain", "---\nid: ADR-1\ntitle: First\n---\nbody\n", R"({"id":"ADR-1","title":"First"})"},
      {"fence with blanks and CRLF", "  ---  \r\nid: a\r\n---\r\n", R"({"id":"a"})"},
      {"ordered by key bytes, later line wins", "---\nb: 1\nB: 2\na: x\nb: 3\n---\n", R"({"B":"2","a":"x","b":"3"})"},
      {"blank lines skipped", "---\n\n   \t\nid: a\n---", R"({"id":"a"})"},
      {"empty key", "---\n: value\n---\n", R"({"":"value"})"},
      {"split at first colon", "---\nurl: http://x:8080/\n---\n", R"({"url":"http://x:8080/"})"},
      {"quotes stripped, inner blanks kept", "---\na: ' x '\nb: \"y\"\nc: 'z\"'\"\nd: \"\"\n---\n",
       R"({"a":" x ","b":"y","c":"z","d":""})"},
      {"numbers stay strings", "---\nn: 3\nt: true\n---\n", R"({"n":"3","t":"true"})"},
      {"lists", "---\na: [x, 'y', \"z\"]\nb: []\nc: [  ]\nd: [a,,b,]\ne: ['a, b']\n---\n",
       R"({"a":["x","y","z"],"b":[],"c":[],"d":["a","","b",""],"e":["a","b"]})"},
      {"text after the fence ignored", "---\na: 1\n---\nno colon here\n---\nb: 2\n", R"({"a":"1"})"},
      {"empty block", "---\n---\n", "{}"},
      {"last line without line feed closes", "---\na: 1\n---", R"({"a":"1"})"},
      {"no leading fence", "id: a\n---\n", "error: missing leading '---' front-matter fence"},
      {"empty text", "", "error: missing leading '---' front-matter fence"},
      {"byte-order mark", "\xEF\xBB\xBF---\nid: a\n---\n", "error: missing leading '---' front-matter fence"},
      {"four dashes", "----\nid: a\n---\n", "error: missing leading '---' front-matter fence"},
      {"never closed", "---\nid: a\n", "error: missing closing '---' front-matter fence"},
      {"list entry line", "---\nid: a\n  - item\n---\n", "error: front-matter line is not 'key: value':   - item"},
      {"line without colon keeps trailing blanks", "---\nno colon \r\n---\n",
       "error: front-matter line is not 'key: value': no colon "},
  };
  for (const Case& c : cases) EXPECT_EQ(front_matter_of(c.text), c.expected) << c.name;
}

TEST(FrontMatter, ValueGrammar) {
  EXPECT_EQ(parse_front_matter_value("'\"quoted\"'"), json::Value("quoted"));
  // A list must both start with '[' and end with ']'; otherwise the value stays a string. A single
  // '[' is too short to be one.
  EXPECT_EQ(parse_front_matter_value("[a]b"), json::Value("[a]b"));
  EXPECT_EQ(parse_front_matter_value("["), json::Value("["));
  // Blanks outside the quotes are trimmed first and the quotes stripped after, so the blanks
  // inside them survive.
  EXPECT_EQ(parse_front_matter_value("[ ' a ' ,b ]"), json::Value(json::Array{json::Value(" a "), json::Value("b")}));
  EXPECT_EQ(parse_front_matter_value("\"'\""), json::Value(""));
}

}  // namespace
}  // namespace vantorel::repository
