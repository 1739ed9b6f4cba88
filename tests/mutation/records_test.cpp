// The texts planning writes: numbers and ids, slugs, records, READMEs, amends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "json/reader.hpp"
#include "mutation/raw_json.hpp"
#include "mutation/records.hpp"
#include "repository/source_record.hpp"

namespace vantorel::mutation {
namespace {

namespace fs = std::filesystem;

// Builds a record in memory: nothing has to exist under "/r". The result of parsing `json_text` is
// handed over whether or not the text parses, so passing "{" or "[1]" gives the tests below a
// malformed or non-object record.
repository::SourceRecord work_record(std::string path, std::string id, std::string_view json_text = "{}") {
  return repository::SourceRecord::json_record(types::RecordRef(types::RecordKind::WorkItem, std::move(id), path),
                                               fs::path("/r") / path, repository::parse_json_document(json_text));
}

// The directory holding the file is asked first, and the id serves only when that name yields no
// number. A leading "+" is accepted, but a leading "-" or blank is not. 18446744073709551616 is
// one more than 64 bits hold, so that row falls back to its id, 3. A path without a directory goes
// straight to the id.
TEST(WorkItemNumbers, ReadFromTheDirectoryNameElseTheId) {
  struct Case {
    std::string path, id;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"work/active/012-fix/work-item.json", "x", 12},
      {"work/blocked/notes/work-item.json", "120", 120},
      {"work/active/+5-x/work-item.json", "x", 5},
      {"work/active/007/work-item.json", "x", 7},
      {"work/active/-5-x/work-item.json", "x", std::nullopt},
      {"work/active/ 5-x/work-item.json", "WI-1", std::nullopt},
      {"work/active/18446744073709551616-x/work-item.json", "3", 3},
      {"work-item.json", "41", 41},
  };
  for (const Case& c : cases) EXPECT_EQ(work_item_number(work_record(c.path, c.id)), c.number) << c.path;
}

// The largest number counts wherever it was read: 9 from a directory name and 120 from an id give
// 121.
TEST(WorkItemNumbers, NextIsOnePastTheLargestAndNeverWraps) {
  EXPECT_EQ(next_work_item_number({}), 1u);
  EXPECT_EQ(next_work_item_number({work_record("work/active/009-a/work-item.json", "009"),
                                   work_record("work/blocked/notes/work-item.json", "120")}),
            121u);
  // A record whose JSON is malformed still holds its number. Were 005 passed over here, the answer
  // would be 2 instead of 6.
  EXPECT_EQ(next_work_item_number({work_record("work/active/001-a/work-item.json", "001"),
                                   work_record("work/active/005-b/work-item.json", "{", "{")}),
            6u);
  EXPECT_EQ(next_work_item_number({work_record("work/active/18446744073709551614-a/work-item.json", "x")}),
            UINT64_MAX);
  // With the largest 64-bit number taken there is no next one, and the answer is empty; a wrapped
  // 0 would sort before every existing item.
  EXPECT_EQ(next_work_item_number({work_record("work/active/18446744073709551615-a/work-item.json", "x")}),
            std::nullopt);
  // Three digits are a minimum width, filled with zeros; longer numbers are written whole.
  EXPECT_EQ(work_item_id(1), "001");
  EXPECT_EQ(work_item_id(45), "045");
  EXPECT_EQ(work_item_id(1234), "1234");
  EXPECT_EQ(work_item_id(UINT64_MAX), "18446744073709551615");
}

// Lower-casing comes before the ASCII test, so the Kelvin sign survives as "k". Each run of other
// characters becomes one hyphen, dropped at either end: U+0130 turns into "i" and a combining dot,
// giving "i-stanbul" before more letters but plain "i" at the end. A title with no usable
// character gives an empty slug. Some literals are split because a hex escape would otherwise
// swallow a following "c" or "e" as another digit.
TEST(Slugify, LowerCasesAndFoldsRuns) {
  struct Case {
    std::string title, slug;
  } cases[] = {
      {"Fix Login: OAuth & SSO!", "fix-login-oauth-sso"},
      {"\xC3\x9Cn\xC3\xAF" "code 2", "n-code-2"},
      {"?!...", ""},
      {"--a--b--", "a-b"},
      {"\xC4\xB0stanbul", "i-stanbul"},      // U+0130: "i" and a combining dot
      {"\xE2\x84\xAA" "elvin", "kelvin"},    // U+212A KELVIN SIGN
      {"\xE2\x84\xAB" "x", "x"},             // U+212B lower-cases to a non-ASCII letter
      {"ABC 123 \xF0\x9F\x93\x8B z", "abc-123-z"},
      {"-", ""},
      {"\xE2\x84\xAB", ""},
      {"a", "a"},
      {"\xC4\xB0", "i"},
      {" x ", "x"},
      {"\xC3", ""},  // a lead byte cut short by the end
  };
  for (const Case& c : cases) EXPECT_EQ(slugify(c.title), c.slug) << c.title;
}

TEST(TextForm, CrlfEverywhereAndLoneCarriageReturnsKept) {
  // Only a bare line feed gains a carriage return; an existing pair is not doubled, so converting
  // text twice changes nothing more.
  EXPECT_EQ(to_crlf("a\nb\r\nc\rd\n"), "a\r\nb\r\nc\rd\r\n");
  EXPECT_EQ(to_crlf(""), "");
}

class RootDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` overwrites the X's in place, so the name has to be a writable array. Each test
    // gets its own directory, removed in `TearDown`.
    char tmpl[] = "/tmp/vantorel-records-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Replaces any earlier text of the same file. The temporary stream closes at the end of its
  // statement, so the bytes are in the file before the caller goes on to read it.
  void write(const fs::path& relative, std::string_view text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  fs::path root_;
};

// Pins member order, spacing and line ends byte for byte. The accented letter stays raw UTF-8
// while the quotes are escaped, and a request without criteria gets one pending placeholder.
TEST_F(RootDir, CanonicalRecordBytes) {
  CreateWorkItem request("T\xC3\xA9st \"q\"", "2026-03-04");
  types::AcceptanceCriterion concrete{"AC-1", "one", "pending", {"ev"}, "concrete"};
  types::AcceptanceCriterion proposed{"AC-2", "two", "met", {}, "proposed"};
  const std::string expected_default =
      "{\r\n"
      "  \"$schema\": \"../../../schemas/work-item.schema.json\",\r\n"
      "  \"id\": \"007\",\r\n"
      "  \"title\": \"T\xC3\xA9st \\\"q\\\"\",\r\n"
      "  \"status\": \"active\",\r\n"
      "  \"owner_scope\": \"governance\",\r\n"
      "  \"affected_scopes\": [],\r\n"
      "  \"depends_on\": [],\r\n"
      "  \"provenance\": \"concrete\",\r\n"
      "  \"preflight\": {\r\n"
      "    \"created_before_work_started\": true,\r\n"
      "    \"created_at\": \"2026-03-04T00:00:00Z\",\r\n"
      "    \"note\": \"Stamped by `vantorel new`; the work item was recorded before implementation began.\"\r\n"
      "  },\r\n"
      "  \"acceptance_criteria\": [\r\n"
      "    {\r\n"
      "      \"id\": \"AC-1\",\r\n"
      "      \"text\": \"TODO: observable outcome\",\r\n"
      "      \"state\": \"pending\",\r\n"
      "      \"evidence\": []\r\n"
      "    }\r\n"
      "  ],\r\n"
      "  \"created\": \"2026-03-04\",\r\n"
      "  \"updated\": \"2026-03-04\"\r\n"
      "}\r\n";
  EXPECT_EQ(canonical_work_item_text(request, "007", "active", root_), expected_default);

  // A file named vantorel/schemas does not count; a directory does.
  write("vantorel/schemas", "x");
  EXPECT_NE(canonical_work_item_text(request, "007", "active", root_).find("\"../../../schemas/"), std::string::npos);
  // The plain file has to go first, as a directory cannot be created at a path it occupies.
  fs::remove(root_ / "vantorel/schemas");
  fs::create_directories(root_ / "vantorel/schemas");
  request.acceptance_criteria = {concrete, proposed};
  const std::string text = canonical_work_item_text(request, "007", "active", root_);
  EXPECT_NE(text.find("\"$schema\": \"../../../vantorel/schemas/work-item.schema.json\""), std::string::npos);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  const json::Array& criteria = *parsed->get("acceptance_criteria")->as_array();
  // A criterion's provenance is written only when it differs from "concrete", so the first has
  // just id, text, state and evidence.
  EXPECT_EQ(criteria[0].get("provenance"), nullptr);
  EXPECT_EQ(*criteria[1].get("provenance")->as_string(), "proposed");
  EXPECT_EQ(criteria[0].as_object()->size(), 4u);
}

TEST_F(RootDir, ReadmeFromTemplatesAndBuiltin) {
  // The root has no template yet, so the built-in one is used. The title holds the placeholder NNN
  // itself and must come out untouched, so the id may not be substituted into text the title has
  // already entered.
  const std::string builtin = render_work_item_readme(root_, "008", "Audit NNN log");
  EXPECT_EQ(builtin.rfind("# 008 \xE2\x80\x94 Audit NNN log\r\n\r\n> **Status**", 0), 0u);
  EXPECT_EQ(kBuiltinReadmeTemplate.size(), 583u);
  EXPECT_EQ(std::count(builtin.begin(), builtin.end(), '\n'), 24);
  // With CRLF line ends a blank line reads "\r\n\r\n", so two adjacent line feeds would mean one
  // was left unconverted.
  EXPECT_EQ(builtin.find("\n\n"), std::string::npos);

  write("vantorel/templates/work-item.README.md", "second NNN\n");
  EXPECT_EQ(render_work_item_readme(root_, "008", "x"), "second 008\r\n");
  // This template wins over the one under vantorel, which stays in place for the fallback further
  // down. The title repeats both placeholders, to show that inserted text is not substituted
  // again.
  write("templates/work-item.README.md", "# NNN Title Of The Work\nline\n");
  const std::string lf = render_work_item_readme(root_, "008", "Title Of The Work NNN");
  write("templates/work-item.README.md", "# NNN Title Of The Work\r\nline\r\n");
  EXPECT_EQ(render_work_item_readme(root_, "008", "Title Of The Work NNN"), lf);
  EXPECT_EQ(lf, "# 008 Title Of The Work NNN\r\nline\r\n");
  // Not UTF-8: the next template is used.
  write("templates/work-item.README.md", "\xFF NNN\n");
  // The byte 0xFF occurs nowhere in valid UTF-8, so the preferred template is passed over as if
  // absent.
  EXPECT_EQ(render_work_item_readme(root_, "008", "x"), "second 008\r\n");
}

TEST(Amend, KeepsOrderUnknownMembersAndNumberTexts) {
  const std::string original =
      "{\"zeta\": 1.50, \"title\": \"Old\", \"big\": 123456789012345678901234567890, \"id\": \"003\", "
      "\"nested\": {\"e\": 1E+2, \"u\": \"\\u00e9\\n\"}}";
  auto record = work_record("work/proposed/003-old/work-item.json", "003", original);
  WorkItemEdits edits = WorkItemEdits::title_only("New");
  edits.acceptance_criteria = std::vector<types::AcceptanceCriterion>{{"AC-1", "t", "pending", {}, "concrete"}};
  auto text = amend_work_item_json(record, &original, edits, "2026-05-01");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\r\n"
            "  \"zeta\": 1.50,\r\n"
            "  \"title\": \"New\",\r\n"
            "  \"big\": 123456789012345678901234567890,\r\n"
            "  \"id\": \"003\",\r\n"
            "  \"nested\": {\r\n"
            "    \"e\": 1E+2,\r\n"
            "    \"u\": \"\xC3\xA9\\n\"\r\n"
            "  },\r\n"
            "  \"acceptance_criteria\": [\r\n"
            "    {\r\n"
            "      \"id\": \"AC-1\",\r\n"
            "      \"text\": \"t\",\r\n"
            "      \"state\": \"pending\",\r\n"
            "      \"evidence\": [],\r\n"
            "      \"provenance\": \"concrete\"\r\n"
            "    }\r\n"
            "  ],\r\n"
            "  \"updated\": \"2026-05-01\"\r\n"
            "}\r\n");
  // Without the loaded text the parsed value serves.
  auto fallback = amend_work_item_json(record, nullptr, WorkItemEdits::title_only("New"), "d");
  ASSERT_TRUE(fallback);
  EXPECT_NE(fallback->find("\"title\": \"New\""), std::string::npos);
}

// Two separate refusals: text that does not parse carries the parser's reason after a fixed
// prefix, while "[1]" parses but has no members to edit.
TEST(Amend, RefusesMalformedAndNonObjects) {
  auto malformed = work_record("work/proposed/003-x/work-item.json", "003", "{\"a\":");
  auto text = amend_work_item_json(malformed, nullptr, {}, "d");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().rfind("cannot edit malformed work-item JSON: ", 0), 0u);
  auto array = work_record("work/proposed/003-x/work-item.json", "003", "[1]");
  EXPECT_EQ(amend_work_item_json(array, nullptr, {}, "d").error(), "work-item JSON must be an object");
}

TEST(RawJson, RepeatedKeysKeepFirstPlaceAndLastValueAndBadTextIsRefused) {
  auto tree = parse_raw_json(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->members.size(), 2u);
  // The second "a" overwrites the value in the first one's slot, so the order stays a, b and no
  // third member appears.
  EXPECT_EQ(tree->members[0].key, "a");
  EXPECT_EQ(tree->members[0].value.text, "3");
  // Among these are a leading zero, a lone surrogate, text after the value, a number without
  // digits where they are required, and a raw control character inside a string.
  for (std::string_view bad : {"{", "[1,]", "01", "\"\\ud800\"", "{} x", "-", "1.", "[\"\x01\"]"})
    EXPECT_FALSE(parse_raw_json(bad)) << bad;
  // The brackets balance, so this is refused for its depth alone.
  EXPECT_FALSE(parse_raw_json(std::string(200, '[') + std::string(200, ']')));
}

}  // namespace
}  // namespace vantorel::mutation
