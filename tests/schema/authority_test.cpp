/*
 * Follows a schema name from lookup to diagnostics: a file in the root's schemas directory is
 * tried first, then the built-in texts, and the text found is parsed, compiled and applied to a
 * JSON value. The fixture gives each test its own temporary repository. Tests of diagnostics go
 * through validate(), which covers the whole path, while others call locate_schema to see only
 * which text was chosen. Failures to find or compile a schema come back as diagnostics too, told
 * apart by their code.
 */
#include "schema/authority.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/reader.hpp"
#include "schema/builtin.hpp"

namespace vantorel::schema {
namespace {

namespace fs = std::filesystem;

// Bad JSON in a test marks it failed but does not stop it: the caller gets a default Value and
// carries on.
json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

// The directory for record_ is created but the file is not; the tests use it only as the path that
// diagnostics must show.
class AuthorityTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vantorel-schema-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the string's own writable buffer. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The system's temporary directory may itself be reached through a link; resolving it keeps
    // root_ comparable with resolved paths.
    base_ = fs::canonical(tmpl);
    root_ = base_ / "repo";
    fs::create_directories(root_ / "schemas");
    fs::create_directories(root_ / "work" / "active" / "WI-001");
    record_ = root_ / "work" / "active" / "WI-001" / "work-item.json";
  }
  void TearDown() override {
    // With an error code, remove_all reports a failed removal without throwing out of TearDown. It
    // removes links themselves and not their targets.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Binary mode writes the bytes unchanged, which the invalid UTF-8 case below depends on.
  void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
  }
  void write_schema(std::string_view name, std::string_view text) { write(root_ / "schemas" / name, text); }

  // Builds a new authority on each call, so nothing held by one can carry over to the next. The
  // schema name comes first here, but after the value in schema_validate.
  std::vector<types::Diagnostic> validate(std::string_view name, std::string_view value) {
    return schema_validate(schema_authority_new(root_), parse_json(value), name, record_, root_);
  }

  // The repository sits one level below base_, so tests can put files outside the root that
  // TearDown still removes.
  fs::path base_;
  fs::path root_;
  fs::path record_;
};

// "title" is required but has no rule of its own, so only its absence can fail. The criterion rule
// is reached through a reference within the same document.
constexpr std::string_view kStatusSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "test.schema.json",
  "type": "object",
  "required": ["id", "title", "status"],
  "properties": {
    "id": {"type": "string", "pattern": "^WI-[0-9]{3}$"},
    "status": {"enum": ["proposed", "active", "blocked", "deferred", "completed"]},
    "acceptance_criteria": {"type": "array", "items": {"$ref": "#/$defs/criterion"}}
  },
  "$defs": {
    "criterion": {"type": "object", "properties": {"state": {"enum": ["open", "met"]}}}
  }
})";

TEST_F(AuthorityTest, OverrideFileIsUsedAndDiagnosticsFollowTheRules) {
  write_schema("test.schema.json", kStatusSchema);
  // Breaks four rules at once: no title, one digit in the id where three are needed, an unknown
  // status and an unknown criterion state.
  auto out = validate("test.schema.json",
                      R"({"id": "WI-1", "status": "done", "acceptance_criteria": [{"state": "say \"hi\""}]})");
  ASSERT_EQ(out.size(), 4u);
  // Sorted by message, each with the record's display path; double quotes made single.
  EXPECT_EQ(out[0].message, "schema <root>: 'title' is a required property");
  // The value is shown as JSON text, "say \"hi\"", and then each double quote becomes a single
  // one; the backslashes of the JSON escapes remain.
  EXPECT_EQ(out[1].message, "schema acceptance_criteria/0/state: 'say \\'hi\\'' is not one of 'open' or 'met'");
  EXPECT_EQ(out[2].message, "schema id: 'WI-1' does not match '^WI-[0-9]{3}$'");
  // Of the five allowed values the first two are named and the other three counted; the two-value
  // list above is written out in full.
  EXPECT_EQ(out[3].message, "schema status: 'done' is not one of 'proposed', 'active' or 3 other candidates");
  for (const auto& d : out) {
    EXPECT_EQ(d.code, "schema.invalid");
    EXPECT_EQ(d.severity, types::Severity::Error);
    EXPECT_EQ(d.path, "work/active/WI-001/work-item.json");
    EXPECT_FALSE(d.record.has_value());
  }
  EXPECT_EQ(out[0].field, "<root>");
  EXPECT_EQ(out[1].field, "acceptance_criteria/0/state");
  EXPECT_EQ(out[3].field, "status");

  EXPECT_TRUE(validate("test.schema.json", R"({"id": "WI-001", "title": "t", "status": "active"})").empty());
  // A value that is not an object is judged as a whole.
  auto whole = validate("test.schema.json", "[]");
  // There is one diagnostic and no more, because "required" and "properties" apply to objects
  // only, leaving just the type rule to fail.
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].message, "schema <root>: [] is not of type 'object'");
  EXPECT_EQ(whole[0].field, "<root>");
}

TEST_F(AuthorityTest, EqualMessagesKeepTheValidatorsOrder) {
  // Both allOf branches ask for the same key, so the same message arises twice and both copies are
  // kept. They precede the message for "a", though that rule is written first, because "<" (0x3C)
  // sorts before "a" (0x61).
  write_schema("s.json", R"({"properties": {"a": {"type": "string"}}, "allOf": [{"required": ["x"]}, {"required": ["x"]}]})");
  auto out = validate("s.json", R"({"a": 1})");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].message, "schema <root>: 'x' is a required property");
  EXPECT_EQ(out[1].message, "schema <root>: 'x' is a required property");
  EXPECT_EQ(out[2].message, "schema a: 1 is not of type 'string'");
}

TEST_F(AuthorityTest, FailuresOfTheSchemaItself) {
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    const char* code;
    // Just the start is compared, since what follows the colon is detail on why parsing or
    // compiling failed.
    const char* message_prefix;
  };
  // Text that cannot be had, because there is none or it is not UTF-8 (a lone 0xE9), is
  // "unavailable". Text that was read but is not JSON, or does not compile, is "invalid".
  const Case cases[] = {
      {"missing.schema.json", "", "schema.authority.unavailable", "unsupported schema contract 'missing.schema.json'"},
      {"latin1.schema.json", "{\"title\": \"caf\xe9\"}", "schema.authority.unavailable",
       "unsupported schema contract 'latin1.schema.json'"},
      {"brace.schema.json", "{", "schema.authority.invalid", "canonical schema 'brace.schema.json' is not valid JSON: "},
      {"file-ref.schema.json", R"({"$ref": "file:///etc/passwd"})", "schema.authority.invalid",
       "canonical schema 'file-ref.schema.json' cannot be compiled: "},
      {"web-ref.schema.json", R"({"properties": {"a": {"$ref": "https://example.com/a.json"}}})",
       "schema.authority.invalid", "canonical schema 'web-ref.schema.json' cannot be compiled: "},
      {"sibling-ref.schema.json", R"({"$ref": "other.schema.json"})", "schema.authority.invalid",
       "canonical schema 'sibling-ref.schema.json' cannot be compiled: "},
      {"draft3.schema.json", R"({"$schema": "http://json-schema.org/draft-03/schema#"})", "schema.authority.invalid",
       "canonical schema 'draft3.schema.json' cannot be compiled: "},
      {"cycle.schema.json", R"({"$ref": "#"})", "schema.authority.invalid",
       "canonical schema 'cycle.schema.json' cannot be compiled: "},
      {"http.schema.json", R"({"$schema": "http"})", "schema.authority.invalid",
       "canonical schema 'http.schema.json' cannot be compiled: "},
  };
  // The target of sibling-ref exists and is a valid schema, so that case fails because of the
  // reference to another document, not for want of a file.
  write_schema("other.schema.json", "{}");
  for (const Case& c : cases) {
    if (!c.bytes.empty()) write_schema(c.name, c.bytes);
    auto out = validate(c.name, R"({"a": 1})");
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].code, c.code) << c.name;
    EXPECT_TRUE(out[0].message.starts_with(c.message_prefix)) << c.name << ": " << out[0].message;
    EXPECT_GT(out[0].message.size(), std::string_view(c.message_prefix).size() - 1) << c.name;
    EXPECT_EQ(out[0].path, "work/active/WI-001/work-item.json");
    // No field is set, as the failure concerns the schema and not a place in the record.
    EXPECT_FALSE(out[0].field.has_value());
  }
}

TEST_F(AuthorityTest, LocateReadsOnlyRegularFilesInsideTheRoot) {
  // One authority serves the whole test while files come and go after it is made, so each lookup
  // has to consult the disk afresh.
  SchemaAuthority authority = schema_authority_new(root_);
  write_schema("plain.json", "{}");
  EXPECT_EQ(locate_schema(authority, "plain.json"), std::optional<std::string>("{}"));

  // A directory named like the schema is no override: the built-in text (none here) is used.
  fs::create_directories(root_ / "schemas" / "dir.schema.json");
  EXPECT_EQ(locate_schema(authority, "dir.schema.json"), std::nullopt);

  // A link to a file inside the root is followed; a link out of the root is not read.
  write(root_ / "shared" / "inside.json", R"({"type": "string"})");
  fs::create_symlink(root_ / "shared" / "inside.json", root_ / "schemas" / "linked.json");
  EXPECT_EQ(locate_schema(authority, "linked.json"), std::optional<std::string>(R"({"type": "string"})"));
  write(base_ / "outside.json", "{}");
  fs::create_symlink(base_ / "outside.json", root_ / "schemas" / "escape.json");
  EXPECT_EQ(locate_schema(authority, "escape.json"), std::nullopt);
  // Through validation, a link that leaves the root looks the same as a schema that does not
  // exist.
  auto out = validate("escape.json", "{}");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].code, "schema.authority.unavailable");

  // Deleting the override restores the built-in lookup on the next call.
  fs::remove(root_ / "schemas" / "plain.json");
  EXPECT_EQ(locate_schema(authority, "plain.json"), std::nullopt);

  // Built-in names resolve to their texts when no override exists.
  for (const BuiltinSchema& s : builtin_schemas())
    EXPECT_EQ(locate_schema(authority, s.name), std::optional<std::string>(std::string(s.text)));
}

TEST_F(AuthorityTest, SchemasDirectoryLinkedOutOfTheRootIsNotRead) {
  // SetUp made this directory, and a link cannot be created over an existing name. Here x.json is
  // a regular file; it is its parent that leads outside.
  fs::remove_all(root_ / "schemas");
  write(base_ / "elsewhere" / "x.json", "{}");
  fs::create_directory_symlink(base_ / "elsewhere", root_ / "schemas");
  EXPECT_EQ(locate_schema(schema_authority_new(root_), "x.json"), std::nullopt);
}

TEST_F(AuthorityTest, DisplayPaths) {
  EXPECT_EQ(schema_display_path(root_, root_), "<root>");
  // Neither governance nor the file exists, so a display path does not require its target to be
  // there.
  EXPECT_EQ(schema_display_path(root_ / "governance" / "owners.json", root_), "governance/owners.json");
  // Normalised first: dot segments and a root given through a link.
  EXPECT_EQ(schema_display_path(root_ / "work" / "active" / ".." / "x.json", root_), "work/x.json");
  fs::create_directory_symlink(root_, base_ / "link");
  EXPECT_EQ(schema_display_path(base_ / "link" / "work", root_), "work");
  // Outside the root: the path as given, with "\" made "/".
  EXPECT_EQ(schema_display_path(fs::path("/elsewhere/dir\\file.json"), root_), "/elsewhere/dir/file.json");
  // "repository-sibling" starts with the root's name, "repo", so a plain text prefix test would
  // wrongly place it inside.
  EXPECT_EQ(schema_display_path(base_ / "repository-sibling", root_), (base_ / "repository-sibling").string());
}

}  // namespace
}  // namespace vantorel::schema
