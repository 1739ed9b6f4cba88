// The research families' shared pieces: numbers, Markdown sections, fences,
// words, references, metadata lists, and the patterns under their limits.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "repository/source_record.hpp"
#include "support/arrival_order.hpp"
#include "validation/research.hpp"
#include "validation/research_fixture.hpp"

namespace vantorel::validation {
namespace {

TEST(ResearchNumber, SignedDecimalsWithin64Bits) {
  // Both ends of the 64-bit range parse, and one step past either end gives no value instead of
  // wrapping or clamping. A sign needs digits after it, and the whole text must be the number:
  // leading space, fraction and exponent are refused.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_research_number(text), expected) << text;
}

TEST(MarkdownSection, LevelTwoHeadingsOnly) {
  struct Case {
    std::string text;
    std::string title;
    std::optional<std::string> expected;
  };
  // A title matches only where it ends as a word, so a digit, underscore or letter right after
  // "Figure 3" rules the heading out, while a colon or dash does not. The section starts directly
  // behind the title, which is why the rest of the heading line is part of it, and runs to the
  // next level-two heading or the end of the text. Deeper headings stay inside, and of two equal
  // titles the first wins.
  const std::vector<Case> cases = {
      {"## Figure 3: Provenance\nbody\n## Next\nrest\n", "Figure 3", ": Provenance\nbody\n"},
      {"## Figure 30\nbody\n", "Figure 3", std::nullopt},
      {"## Figure 3_x\nbody\n", "Figure 3", std::nullopt},
      {"## Figure 3\xC3\xA9\nbody\n", "Figure 3", std::nullopt},  // a letter of another script
      {"## Figure 3\xE2\x80\x94 dash\nbody\n", "Figure 3", "\xE2\x80\x94 dash\nbody\n"},
      {"## Figure 3", "Figure 3", ""},
      {"### Lifecycle\nbody\n", "Lifecycle", std::nullopt},
      {"##Lifecycle\nbody\n", "Lifecycle", std::nullopt},
      {"##  \tLifecycle\nbody\n### Sub\nstill\n## End\n", "Lifecycle", "\nbody\n### Sub\nstill\n"},
      {"##\xC2\xA0Lifecycle\nbody", "Lifecycle", "\nbody"},  // no-break space is white space
      {"text\n## A\none\n## A\ntwo\n", "A", "\none\n"},
      {"", "A", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<std::string_view> got = markdown_section(c.text, c.title);
    // The view is copied into a string so that both sides of the comparison have the same type; a
    // missing section stays distinct from an empty one.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.expected);
  }
}

TEST(FencedBlock, FirstPairOfFences) {
  // The block starts right behind the opening backticks, so the language word "text" belongs to
  // it, and the second pair is ignored.
  EXPECT_EQ(first_fenced_block("a ```text\nx\n``` b ```y```"), std::optional<std::string_view>("text\nx\n"));
  // Three of the four backticks open the block and the one left over cannot close it. Six are an
  // opening and a closing fence with nothing between, which counts as an empty block and not as
  // none.
  EXPECT_EQ(first_fenced_block("````"), std::nullopt);
  EXPECT_EQ(first_fenced_block("``````"), std::optional<std::string_view>(""));
  EXPECT_EQ(first_fenced_block("no fence"), std::nullopt);
  // The two plain searches agree with the pattern they stand for.
  for (std::string text : {"a ```b``` c", "``` ```` ```", "```\n```x```", "``", "x````y```z"}) {
    // Group 1 is the text between the fences. The inputs put runs of four backticks, an unclosed
    // pair and a second block where the two ways of searching could part.
    const auto match = first_research_match(fence_pattern(), text);
    const std::optional<std::string_view> by_pattern = match ? match_group(*match, text, 1) : std::nullopt;
    // A change to fence_pattern() or to first_fenced_block() has to be made in both, or this
    // comparison fails.
    EXPECT_EQ(first_fenced_block(text), by_pattern) << text;
  }
}

TEST(ContainsWord, UnicodeWordBoundaries) {
  EXPECT_TRUE(contains_word("proposed -> active", "active"));
  EXPECT_FALSE(contains_word("reactive", "active"));
  EXPECT_FALSE(contains_word("active_state", "active"));
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the "ac" of "active" would become part of the escape.
  EXPECT_FALSE(
      contains_word("\xC3\xA9"
                    "active",
                    "active"));  // a letter of another script joins the word
  // The arrow is no word character, so the word begins right after it even without a space.
  EXPECT_TRUE(
      contains_word("\xE2\x86\x92"
                    "active",
                    "active"));
  // Read as a pattern, "b+c" would need a b directly before the c and would miss this text.
  EXPECT_TRUE(contains_word("a.b+c (x)", "b+c"));  // metacharacters of the word are literal
  EXPECT_FALSE(contains_word("abbbc", "b+c"));
}

TEST(ThreatIdentifier, Form) {
  // The form is a capital T and a number without a leading zero, and it must fill the whole
  // string: spaces around it or a letter behind it are refused.
  for (const char* good : {"T1", "T12", "T100"}) EXPECT_TRUE(is_threat_identifier(good)) << good;
  for (const char* bad : {"T", "T0", "T01", "t1", "T1a", " T1", "T1 ", ""})
    EXPECT_FALSE(is_threat_identifier(bad)) << bad;
}

// Runs the reference helpers on a loaded research repository with a small metadata value of its
// own, so the lists under test are not those of the metadata file. Diagnostics from a trace land
// in `out_`, in the order they are reported.
class ResearchReferences : public ::testing::Test {
 protected:
  ResearchReferences()
      : loaded_(testing::load(repo_.root())),
        metadata_(testing::ResearchRepo::parse(R"j({"one": [null], "none": []})j")) {}

  ResearchTrace trace() {
    return ResearchTrace{loaded_.records(), loaded_.repository(), metadata_,
                         loaded_.repository().root() / testing::kMetadata, collect_, searches_};
  }

  // Members are built in the order of declaration: the repository has to be written to disk before
  // `loaded_` reads it, so these two must not be swapped.
  testing::ResearchRepo repo_;
  repository::RepositoryContext loaded_;
  json::Value metadata_;
  std::vector<types::Diagnostic> out_;
  // The lambda holds `this` and appends to `out_`, so it is good only as long as the fixture
  // lives.
  std::function<void(types::Diagnostic)> collect_ = [this](types::Diagnostic d) { out_.push_back(std::move(d)); };
  schema::SearchBudget searches_{kRepositorySearchSteps};
};

TEST_F(ResearchReferences, FoundMissingOrEscaping) {
  using Kind = ReferenceOutcome::Kind;
  // A directory counts as missing, since a reference has to name a file. "research/../../x.md"
  // climbs out although it starts inside. The last case gives its length, 18, to keep the NUL
  // behind the 17 characters of the path; without it the string would stop there and name an
  // existing file.
  const std::vector<std::pair<std::string, Kind>> cases = {
      {"research/paper.md", Kind::Found},
      {"research/data/vantorelbench.json", Kind::Found},
      {"", Kind::Missing},
      {"research/nope.md", Kind::Missing},
      {"research/trace", Kind::Missing},
      {"../outside.md", Kind::Escapes},
      {"research/../../x.md", Kind::Escapes},
      {std::string("research/paper.md\0x", 18), Kind::Missing},
  };
  for (const auto& [reference, kind] : cases)
    EXPECT_EQ(resolve_research_reference(loaded_.records(), loaded_.repository(), reference).kind, kind) << reference;

  ResearchTrace t = trace();
  EXPECT_FALSE(research_path_exists(t, "research/nope.md"));
  // A path that is merely missing gives false and no diagnostic, which leaves the report to the
  // caller.
  EXPECT_TRUE(out_.empty());
  EXPECT_EQ(require_research_source(t, "../outside.md"), nullptr);
  EXPECT_FALSE(research_path_exists(t, "../outside.md"));
  // One diagnostic from each of the two calls above: an escaping reference is reported by the
  // helper itself, whichever is asked.
  ASSERT_EQ(out_.size(), 2U);
  for (const types::Diagnostic& d : out_) {
    EXPECT_EQ(d.code, "research.path-escape");
    EXPECT_EQ(d.message, "research reference escapes the repository: ../outside.md");
    EXPECT_EQ(d.path, testing::kMetadata);
  }
}

TEST_F(ResearchReferences, RequiredListNamesTheKey) {
  ResearchTrace t = trace();
  // Only the list is checked here, not its items, so a list holding a single null passes.
  EXPECT_EQ(required_metadata_list(t, metadata_, "one").size(), 1U);
  EXPECT_TRUE(out_.empty());
  // An empty list and an absent key are treated alike: both return an empty list and report the
  // field by name.
  EXPECT_TRUE(required_metadata_list(t, metadata_, "none").empty());
  EXPECT_TRUE(required_metadata_list(t, metadata_, "absent").empty());
  ASSERT_EQ(out_.size(), 2U);
  EXPECT_EQ(out_[0].message, "metadata field 'none' must be a non-empty list");
  EXPECT_EQ(out_[1].message, "metadata field 'absent' must be a non-empty list");
  EXPECT_EQ(out_[1].code, "research.field-invalid");
}

// A document of about `size` bytes built from repeated lines.
std::string document_of(std::size_t size, std::string_view line) {
  std::string out;
  // Whole lines are added until the size is reached, so the result can run over by less than one
  // line: size 10 with lines of 4 gives 12. The reserve covers that. `line` must not be empty, or
  // the loop would not end.
  out.reserve(size + line.size());
  while (out.size() < size) out += line;
  return out;
}

TEST(ResearchPatterns, RealisticSearchesOfAMebibyteStayWithinTheLimits) {
  // The facts stand behind a mebibyte of filler, so a search has to cross all of it before it can
  // match. The filler holds near misses: a number without "tasks", single backticks, and T1
  // outside a heading.
  const std::string text = document_of(1 << 20, "Some prose with `code`, 12 items, a -> b and T1 in it.\n") +
                           "There are 42 tasks over H1\xE2\x80\x93H3.\n## T1: end\n### S1 \xE2\x86\x92 H1\n| S1 | H1 "
                           "|\n```x```\nStates: a, b\n";
  for (const schema::Regex* pattern :
       {&threat_heading_pattern(), &study_heading_pattern(), &study_table_pattern(), &fence_pattern()}) {
    auto found = pattern->find(text);
    // A search that hits a limit returns an error, while one that completes without a match
    // returns an empty value; the two checks keep these apart.
    ASSERT_TRUE(found.ok()) << pattern->pattern() << ": " << found.error().message;
    EXPECT_TRUE(found->has_value()) << pattern->pattern();
  }
  for (const char* supplied : {"(?s)States:(.*?)\\n", "(?m)^States: (.*)$", "(?s)```(.*?)```", "(?m)^## (T\\d+):",
                               "(\\d+) tasks", "H(\\d+)\\u{2013}H(\\d+)", "(?i)\\bthere are (\\w+)"}) {
    // These go through the same compile step as patterns a test puts in the metadata. Each has one
    // match in the closing lines of the text.
    auto pattern = compile_research_pattern(supplied);
    ASSERT_TRUE(pattern.ok()) << supplied;
    auto found = pattern->find(text);
    ASSERT_TRUE(found.ok()) << supplied << ": " << found.error().message;
    EXPECT_TRUE(found->has_value()) << supplied;
  }
}

TEST(ResearchPatterns, HostilePatternStopsAtTheLimitsAndFindsNothing) {
  testing::ResearchRepo repo;
  // The text is one run of the letter a with no digit. `(a+)+` can divide such a run in
  // exponentially many ways, and a backtracking search would try them before giving up on `\d+`.
  repo.write("research/paper.md", std::string(256 * 1024, 'a'));
  repo.set("benchmark.vantorelbench.documents", R"j([{"path": "research/paper.md", "pattern": "(a+)+(\\d+)"}])j");
  // paper.md no longer has its "States:" line, so the state set is looked for in protocol.md,
  // whose first line this pattern matches.
  repo.set("lifecycle.set_documents", R"j([{"path": "research/protocol.md", "pattern": "(?m)^# (P)rotocol$"}])j");
  // Loaded after the edits, so that the records hold the long text and the changed metadata.
  const repository::RepositoryContext loaded = testing::load(repo.root());

  const auto hostile = compile_research_pattern("(a+)+(\\d+)");
  ASSERT_TRUE(hostile.ok());
  const std::string& text = *loaded.records().text_of(repo.root() / "research/paper.md");
  auto start = std::chrono::steady_clock::now();
  auto result = hostile->find(text);
  const auto hostile_time = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  // The stop is reported as a limit, not as "no match", so a caller can tell them apart.
  EXPECT_EQ(result.error().kind, schema::RegexError::Kind::Limit);
  start = std::chrono::steady_clock::now();
  // An ordinary pattern completes on the same text, which shows that the pattern and not the size
  // causes the stop. The times are printed only; no bound is asserted on them.
  ASSERT_TRUE(compile_research_pattern("VantorelBench has (\\d+) tasks")->find(text).ok());
  const auto linear_time = std::chrono::steady_clock::now() - start;
  std::cout << "hostile pattern on 256 KiB: "
            << std::chrono::duration_cast<std::chrono::microseconds>(hostile_time).count()
            << " us; linear search: " << std::chrono::duration_cast<std::chrono::microseconds>(linear_time).count()
            << " us\n";

  ValidationContext context = load_validation_context(loaded);
  check_research(context);
  std::vector<testing::Finding> research;
  for (const testing::Finding& f : testing::findings(vantorel::testing::in_arrival_order(context.diagnostics)))
    if (std::get<0>(f).starts_with("research.benchmark")) research.push_back(f);
  // In the full check a search stopped by the limits ends as a missing fact: one benchmark
  // finding, at the document searched. Findings of other families are filtered out above.
  EXPECT_EQ(research, (std::vector<testing::Finding>{{"research.benchmark-task-count-missing", "research/paper.md",
                                                      "VantorelBench task-count fact is missing"}}));
}

TEST(ResearchPatterns, BuiltInsCompileOnceAcrossThreads) {
  std::vector<const schema::Regex*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed, and the joins come before the first
  // read. `i` is captured by value because the loop goes on changing it.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &study_table_pattern(); });
  for (std::thread& t : threads) t.join();
  // Equal addresses show that all threads got the same object; a pattern compiled per call or per
  // thread would differ here.
  for (const schema::Regex* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace vantorel::validation
