// The bounds of a finding's members.
#include <gtest/gtest.h>

#include "types/finding_bounds.hpp"

namespace vantorel::types {
namespace {

TEST(FindingMessages, AreCutOnACharacterBoundary) {
  const std::string at_most(kMaxMessageBytes, 'a');
  const std::string two_byte_across = std::string(kMaxMessageBytes - 1, 'a') + "\u00e9" + "tail";
  const std::string three_byte_across = std::string(kMaxMessageBytes - 2, 'a') + "\u2026" + "tail";
  struct Case {
    std::string message;
    std::string cut;
  };
  for (const Case& c : std::vector<Case>{
           {"short", "short"},
           {at_most, at_most},
           {at_most + "b", at_most + "\u2026(1 bytes cut)"},
           {two_byte_across, std::string(kMaxMessageBytes - 1, 'a') + "\u2026(6 bytes cut)"},
           {three_byte_across, std::string(kMaxMessageBytes - 2, 'a') + "\u2026(7 bytes cut)"},
       }) {
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(cut_message(c.message), c.cut);
  }
}

// Every member of a finding is bounded, each cut as a message is: a field
// quoting a long member name, a long path, record or list.
TEST(FindingMembers, AreEachBounded) {
  const std::string name(64 * 1024, 'n');
  const std::string member = std::string(kMaxMemberBytes, 'm');
  Diagnostic d = Diagnostic::error("schema.invalid", "schema profiles/" + name + ": bad")
                     .with_path(member)
                     .with_field("profiles/" + name + "/steps/0");
  d.record = member + "r";
  std::vector<std::string> many(kMaxListMembers + 3, "x");
  many[0] = member + "\u00e9";
  d.related_records = many;
  d.suggested_actions = std::vector<std::string>(kMaxListMembers, "act");
  const Diagnostic b = bounded(d);
  EXPECT_EQ(b.code, "schema.invalid");
  EXPECT_EQ(b.severity, Severity::Error);
  EXPECT_EQ(b.message, cut_message(d.message));
  EXPECT_EQ(*b.path, member);  // a path of PATH_MAX bytes is whole
  const std::string field = "profiles/" + name + "/steps/0";
  EXPECT_EQ(*b.field, field.substr(0, kMaxMemberBytes) + "\u2026(" + std::to_string(field.size() - kMaxMemberBytes) +
                         " bytes cut)");
  EXPECT_EQ(*b.record, member + "\u2026(1 bytes cut)");
  ASSERT_EQ(b.related_records->size(), kMaxListMembers + 1);
  EXPECT_EQ(b.related_records->front(), member + "\u2026(2 bytes cut)");
  EXPECT_EQ(b.related_records->back(), "\u2026(3 more cut)");
  EXPECT_EQ(*b.suggested_actions, d.suggested_actions);  // at the bound: whole
  // Absent members stay absent.
  const Diagnostic plain = bounded(Diagnostic::warning("w.one", "careful"));
  EXPECT_FALSE(plain.path || plain.field || plain.record || plain.related_records || plain.suggested_actions);
}

// A text given in pieces, some by their first bytes only, is cut as the
// whole text would be; a text in its cut form is not cut again.
TEST(FindingMessages, CutFromPiecesAsFromTheWholeAndOnce) {
  const std::string long_name = std::string(5000, 'n') + "\u00e9" + std::string(100, 'x');
  const std::string across = std::string(8, 'n') + "\u2026" + "tail";  // across a cut at 10
  struct Case {
    std::string before, name, after;
  };
  for (const Case& c : std::vector<Case>{{"", long_name, ""},
                                         {"schema ", long_name, ": bad"},
                                         {std::string(kMaxMessageBytes - 1, 'a'), long_name, "\u2026tail"},
                                         {"", across, ""},
                                         {"a", across, "b"}}) {
    for (std::size_t max : {kMaxMessageBytes, kMaxMemberBytes, std::size_t{10}}) {
      SCOPED_TRACE(c.before.size() + c.name.size() + max);
      const std::string whole = c.before + c.name + c.after;
      const std::string_view shown = std::string_view(c.name).substr(0, 2 * max);
      const std::string cut =
          std::move(TextCut(max).append(c.before).append(shown, c.name.size()).append(c.after)).finish();
      EXPECT_EQ(cut, cut_text(whole, max));
      EXPECT_EQ(cut_text(cut, max), cut);
    }
  }
  const std::string short_text = "fits";
  EXPECT_EQ(std::move(TextCut(10).append(short_text)).finish(), short_text);
  // A text that only looks cut beyond the bound is cut.
  const std::string looks_cut = std::string(20, 'a') + "\u2026(3 bytes cut)";
  EXPECT_EQ(cut_text(looks_cut, 10), std::string(10, 'a') + "\u2026(" + std::to_string(looks_cut.size() - 10) +
                                         " bytes cut)");
  // So is one whose count is longer than any count of bytes.
  const std::string long_count = "a\u2026(" + std::string(100000, '9') + " bytes cut)";
  EXPECT_LE(cut_text(long_count, 10).size(), 10u + 30u);
}

// A finding's measure is what a JSON writer writes of its texts, never less.
TEST(FindingBytes, CountQuotesAndEscapes) {
  struct Case {
    std::string text;
    std::size_t bytes;
  };
  for (const Case& c : std::vector<Case>{
           {"", 2},
           {"plain", 7},
           {"a\"b\\c", 9},
           {"line\nfeed\ttab", 17},
           {std::string("nul\0x", 5), 12},
           {"\x01", 8},
           {"\u00e9", 4},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encoded_bytes(std::string_view(c.text)), c.bytes);
  }
  Diagnostic d = Diagnostic::error("c", "m").with_path("p");
  const std::size_t bare = encoded_bytes(d);
  d.related_records = std::vector<std::string>{"r1", "r2"};
  EXPECT_EQ(encoded_bytes(d), bare + 2 * (encoded_bytes(std::string_view("r1")) + 1));
}

}  // namespace
}  // namespace vantorel::types
