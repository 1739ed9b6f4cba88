/*
 * Checks glob_matches with a table of globs, paths and expected results, then with one long path.
 * The glob must cover the whole path: "*" takes any run of bytes, also an empty one, and "?" takes
 * exactly one.
 */
#include "types/glob.hpp"

#include <gtest/gtest.h>

namespace vantorel::types {
namespace {

struct GlobCase {
  const char* glob;
  const char* path;
  bool matches;
};

TEST(GlobMatches, WholeStringByteRules) {
  const GlobCase cases[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "src/a/b.rs", true},  // "*" crosses "/"
      {"src/*", "src/a/b.rs", true},
      {"src/*.rs", "src/a/b.rs", true},
      {"src/*.rs", "src/a/b.rsx", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "a/c", true},
      {"docs/**", "docs/x", true},
      {"docs/**", "docs", false},
      {"[ab]", "a", false},  // no character classes: "[" is itself
      {"[ab]", "[ab]", true},
      {"\\*", "\\x", true},  // no escapes: "\" is itself, "*" still a wildcard
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"exact", "exactly", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.glob, c.path), c.matches) << "'" << c.glob << "' vs '" << c.path << "'";
  }
}

TEST(GlobMatches, ManyStarsStayCheap) {
  std::string glob;
  for (int i = 0; i < 200; ++i) glob += "*a";
  // The path holds no 'b', so the match must fail. A matcher that tried every way to split 5000
  // bytes among 200 stars would not come to an end here.
  glob += "b";
  std::string path(5000, 'a');
  EXPECT_FALSE(glob_matches(glob, path));
}

}  // namespace
}  // namespace vantorel::types
