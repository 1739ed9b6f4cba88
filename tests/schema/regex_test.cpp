#include "schema/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantorel::schema {
namespace {

// Searches with the ECMAScript dialect; nullopt when the pattern does not compile.
std::optional<bool> ecma(std::string_view pattern, std::string_view subject) {
  auto re = Regex::compile(pattern);
  if (!re) return std::nullopt;
  auto r = re->search(subject);
  EXPECT_TRUE(r.ok()) << pattern;
  return r.ok() && *r;
}

TEST(EcmaRegex, FollowsEcmaScriptSemantics) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      {"b", "abc", true},                     // searches, not anchored
      {"^b", "abc", false},
      {"^\\d+$", "0123", true},
      {"^\\d$", "\xd9\xa3", false},           // ARABIC-INDIC DIGIT THREE is no \d
      {"^\\w$", "\xc3\xa9", false},           // nor is é a \w
      {"^\\W$", "\xc3\xa9", true},
      {"^\\s$", "\xc2\xa0", true},            // NO-BREAK SPACE is white space
      {"^\\s$", "\xef\xbb\xbf", true},        // so is the BOM
      {"^\\S$", "\xe2\x80\xa8", false},       // LINE SEPARATOR is a line terminator
      {"^[\\S]$", "a", true},
      {"^[^\\s]$", "\xc2\xa0", false},
      {"^.$", "\n", false},
      {"^.$", "\xe2\x80\xa9", false},
      {"^.$", "\xf0\x9f\x98\x80", true},      // one code point, not two UTF-16 units
      {"^a$", "a\n", false},                  // "$" only at the very end
      {"^\\u00e9$", "\xc3\xa9", true},
      {"^\\uD83D\\uDE00$", "\xf0\x9f\x98\x80", true},  // a surrogate pair is one code point
      {"^\\u{1F600}$", "\xf0\x9f\x98\x80", true},
      {"^\\x41\\cJ$", "A\n", true},
      {"^[^]$", "\n", true},
      {"[]", "anything", false},
      {"^a{2}$", "aa", true},
      {"^a{,2}$", "a{,2}", true},             // not a quantifier: literal
      {"^\\p{Letter}+$", "\xcf\x80x", true},
      {"^\\p{Lu}$", "a", false},
      {"^(?<y>\\d{4})-\\k<y>$", "2024-2024", true},
      {"^(a)\\1$", "aa", true},
      {"^[a-c\\-]+$", "a-c", true},
      {"^\\/$", "/", true},
      {"a+?", "aaa", true},
      {"\\bword\\b", "a word here", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ecma(c.pattern, c.subject), std::optional<bool>(c.matches)) << c.pattern;
}

TEST(EcmaRegex, RefusesWhatEcmaScriptRefuses) {
  for (const char* pattern : {"a**", "a++", "a{2}{3}", "(?i)a", "\\A", "\\z", "a\\", "[a", "(a", "a{3,1}",
                              "\\uD800", "\\x4", "(?P<n>a)", "\\Qa\\E", "*a", "|*"}) {
    EXPECT_FALSE(Regex::compile(pattern).ok()) << pattern;
  }
  EXPECT_FALSE(Regex::compile("\xff").ok());  // not UTF-8
  auto error = Regex::compile("a**");
  ASSERT_FALSE(error.ok());
  EXPECT_NE(error.error().find("offset 2"), std::string::npos) << error.error();
}

TEST(EcmaRegex, HostilePatternsHitTheLimits) {
  auto re = Regex::compile("(x+x+)+$");
  ASSERT_TRUE(re.ok());
  auto r = re->search(std::string(40, 'x') + "!");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, RegexError::Kind::Limit);
  // Tighter limits end sooner; a harmless search is unaffected.
  RegexOptions tight;
  tight.match_limit = 1000;
  auto quick = Regex::compile("^(\\w+\\s?)*$", tight);
  ASSERT_TRUE(quick.ok());
  EXPECT_FALSE(quick->search(std::string(30, 'a') + "!").ok());
  EXPECT_TRUE(*quick->search("a few words"));
}

// PCRE2's limits count afresh at each start position: a pattern that stays
// under them at every position of a long subject would still search for a
// long time. The step limit bounds the whole search, in every dialect.
TEST(Regex, TheStepLimitBoundsTheWholeSearch) {
  const std::string subject = std::string(300, 'a') + "b";
  RegexOptions options;
  options.step_limit = 100'000;
  for (const RegexSyntax syntax : {RegexSyntax::Ecma262, RegexSyntax::Research, RegexSyntax::Pcre2}) {
    options.syntax = syntax;
    auto re = Regex::compile("(?:a|a){14}$", options);
    ASSERT_TRUE(re.ok());
    auto r = re->search(subject);
    ASSERT_FALSE(r.ok()) << static_cast<int>(syntax);
    EXPECT_EQ(r.error().kind, RegexError::Kind::Limit);
    auto harmless = Regex::compile("a{14}b", options);
    EXPECT_TRUE(*harmless->search(subject));
  }
}

// Searches given one budget share it: each takes the steps it ran, one that
// runs out fails with a Budget error, and once it is spent no search runs,
// however little it would take. Within the budget the answers are those of
// searches without one.
TEST(Regex, SearchesShareABudget) {
  auto hostile = Regex::compile("(?:a|a){14}$");
  auto plain = Regex::compile("a+(b)");
  ASSERT_TRUE(hostile.ok() && plain.ok());
  const std::string subject = std::string(300, 'a') + "b";

  SearchBudget budget(1'000'000);
  auto found = plain->find(subject, 0, &budget);
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->groups, (*plain->find(subject))->groups);
  const std::uint64_t after_plain = budget.remaining();
  EXPECT_LT(after_plain, 1'000'000u);
  EXPECT_GT(after_plain, 990'000u);

  auto cut = hostile->search(subject, &budget);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, RegexError::Kind::Budget);
  EXPECT_TRUE(budget.spent());
  auto refused = plain->find(subject, 0, &budget);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, RegexError::Kind::Budget);
  SearchBudget none(0);
  EXPECT_FALSE(Regex::compile("x")->search("", &none).ok());
}

TEST(EcmaRegex, LongSubjectsOfRepeatedGroupsStillMatch) {
  auto re = Regex::compile("^(?:[a-z]|-)*$");
  ASSERT_TRUE(re.ok());
  auto r = re->search(std::string(20000, 'a'));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r);
}

TEST(Regex, FindsMatchesAndGroups) {
  auto re = Regex::compile("(\\d+)-(x)?(\\d+)");
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(re->group_count(), 3u);
  auto m = re->find("id 12-34 and 5-6", 0);
  ASSERT_TRUE(m.ok());
  ASSERT_TRUE(m->has_value());
  EXPECT_EQ((*m)->start(), 3u);
  EXPECT_EQ((*m)->end(), 8u);
  EXPECT_EQ((*m)->groups[1], std::make_pair(std::size_t{3}, std::size_t{5}));
  EXPECT_FALSE((*m)->groups[2].has_value());
  auto next = re->find("id 12-34 and 5-6", (*m)->end());
  ASSERT_TRUE(next.ok() && next->has_value());
  EXPECT_EQ((*next)->start(), 13u);
  auto none = re->find("nothing", 0);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A subject that is not UTF-8 is an error, not a silent miss.
  auto bad = re->search("\xff 1-2");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, RegexError::Kind::Subject);
}

TEST(Regex, Pcre2SyntaxWithFlags) {
  RegexOptions o;
  o.syntax = RegexSyntax::Pcre2;
  o.multiline = true;
  o.dot_all = true;
  o.unicode_classes = true;
  auto re = Regex::compile("^b.c$", o);
  ASSERT_TRUE(re.ok());
  EXPECT_TRUE(*re->search("a\nb\nc\nd"));
  auto word = Regex::compile("^\\w+$", o);
  ASSERT_TRUE(word.ok());
  EXPECT_TRUE(*word->search("\xc3\xa9t\xc3\xa9"));
  o.reject_lookaround_and_backreferences = true;
  for (const char* p : {"a(?=b)", "(?<!a)b", "(a)\\1", "(?<n>a)\\k<n>", "(*pla:a)"})
    EXPECT_FALSE(Regex::compile(p, o).ok()) << p;
  for (const char* p : {"[(?=]", "\\(?=x", "(?:a)+?", "\\\\1"}) EXPECT_TRUE(Regex::compile(p, o).ok()) << p;
}

// Searches with the research dialect; nullopt when the dialect refuses the pattern.
std::optional<bool> research(std::string_view pattern, std::string_view subject) {
  RegexOptions options;
  options.syntax = RegexSyntax::Research;
  auto re = Regex::compile(pattern, options);
  if (!re) return std::nullopt;
  auto r = re->search(subject);
  EXPECT_TRUE(r.ok()) << pattern;
  return r.ok() && *r;
}

TEST(ResearchRegex, AcceptsTheDialect) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      {"(?m)^b$", "a\nb\nc", true},
      {"^b$", "a\nb\nc", false},
      {"a$", "a\n", false},                      // "$" without (?m) only at the very end
      {"(?s)a.b", "a\nb", true},
      {"a.b", "a\nb", false},
      {"^\\s$", "\xe2\x80\x83", true},           // EM SPACE
      {"^\\w+$", "\xc3\xa9t\xc3\xa9", true},     // letters of every script are word characters
      {"^\\d$", "\xd9\xa3", true},               // and digits of every script are digits
      {"\\bactive\\b", "reactive", false},
      {"\\bactive\\b", "\xe2\x86\x92" "active", true},
      {"^\\u{2014}$", "\xe2\x80\x94", true},
      {"^[\\u{2192}-]+$", "\xe2\x86\x92-\xe2\x86\x92", true},
      {"^\\x{41}\\x42$", "AB", true},
      {"^#{2,3} T$", "### T", true},
      {"^a{2}$", "aa", true},
      {"^a{,2}$", "a{,2}", true},               // no quantifier: a literal brace
      {"(?i)^ABC$", "abc", true},
      {"^(?i:a)B$", "AB", true},
      {"^(?<name>a)(?P<other>b)$", "ab", true},
      {"^[[:alpha:]]+$", "abc", true},
      {"^[]a]+$", "]a", true},
      {"^[^]a]$", "b", true},
      {"^\\Q.*\\E$", ".*", true},
      {"^\\p{Lu}\\P{Lu}$", "Ab", true},
      {"^a|b$", "xb", true},                    // alternatives tried in written order
      {"^`$", "`", true},
      {"^ $", " ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(research(c.pattern, c.subject), c.matches) << c.pattern;
}

TEST(ResearchRegex, FirstMatchIsLeftmostAndLazyRepetitionIsShortest) {
  RegexOptions options;
  options.syntax = RegexSyntax::Research;
  auto re = Regex::compile("(?s)```(.*?)```|(x)", options);
  ASSERT_TRUE(re.ok());
  const std::string subject = "a ```one``` b ```two```";
  auto m = re->find(subject);
  ASSERT_TRUE(m.ok() && m->has_value());
  EXPECT_EQ(subject.substr((*m)->groups[1]->first, (*m)->groups[1]->second - (*m)->groups[1]->first), "one");
  EXPECT_FALSE((*m)->groups[2].has_value());
}

TEST(ResearchRegex, RefusesWhatTheDialectLeavesOut) {
  const char* refused[] = {
      "a(?=b)",    "a(?!b)",    "(?<=a)b",   "(?<!a)b",      "(a)\\1",   "(?<n>a)\\k<n>", "(?<n>a)\\k{n}",
      "(a)\\g1",   "(a)\\g{-1}", "(?P<n>a)(?P=n)", "(?>a)",   "a++",       "a*+",       "a?+",
      "a{2}+",     "a*?+",      "(?R)",      "(a)(?1)",      "(a)(?+1)", "(?&n)",     "(?P>n)",
      "(?(1)a|b)", "(?C1)a",    "(*FAIL)",   "(*LIMIT_MATCH=10)a", "a\\Kb", "(?|a)", "(?#c)a",
      "(?x)a b",   "(?U)a*",    "\\u0041",   "\\8",          "\\cA",     "\\o{101}",  "\\N{U+41}",
      "[a",        "\\",        "\\x{D800}", "\\u{110000}",  "[\\1]",    "(?<1a>x)",
  };
  RegexOptions options;
  options.syntax = RegexSyntax::Research;
  for (const char* pattern : refused) EXPECT_FALSE(Regex::compile(pattern, options).ok()) << pattern;
}

TEST(ResearchRegex, ReEmitsLiteralsEscaped) {
  auto plain = translate_research("a-b#c\\u{2014}");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "a\\-b\\#c\\x{2014}");
  auto cls = translate_research("[a-z\\]]");
  ASSERT_TRUE(cls.ok());
  EXPECT_EQ(*cls, "[a-z\\]]");
}

}  // namespace
}  // namespace vantorel::schema
