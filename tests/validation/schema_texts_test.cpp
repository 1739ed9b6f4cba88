// The built-in schemas of the invariants and the frozen surface, and the
// per-run memo of compiled schema texts.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/authority.hpp"
#include "schema/builtin.hpp"
#include "schema/validator.hpp"
#include "validation/fixture.hpp"

namespace vantorel::validation {
namespace {

TEST(BuiltinSchemas, InvariantsAndFrozenSurfaceTexts) {
  for (const char* name : {"invariants.schema.json", "frozen-surface.schema.json"}) {
    SCOPED_TRACE(name);
    const auto text = schema::builtin_schema_text(name);
    ASSERT_TRUE(text.has_value());
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed.ok());
    std::vector<std::string> keys;
    for (const auto& member : *parsed->as_object()) keys.push_back(member.key);
    // Keys are compared in the order they stand in the text, so moving or adding a top-level
    // member of a built-in schema fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "$id", "type", "required", "properties"}));
    EXPECT_EQ(*parsed->get("$id")->as_string(), name);
    EXPECT_EQ(*parsed->get("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");
    // Neither schema mentions this keyword at any depth, so it sets no limit on extra members in a
    // record.
    EXPECT_EQ(text->find("additionalProperties"), std::string_view::npos);
    auto compiled = schema::Validator::compile(*parsed);
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    // The draft follows from the "$schema" address checked above.
    EXPECT_EQ(compiled->draft(), schema::Draft::Draft2020_12);
  }
  // Used without checks, since the loop above has already shown that this text exists and parses.
  auto invariants = json::parse(*schema::builtin_schema_text("invariants.schema.json"));
  const json::Value* enforced =
      invariants->get("properties")->get("invariants")->get("items")->get("properties")->get("enforced_by");
  ASSERT_NE(enforced, nullptr);
  // An invariant may name what enforces it or hold null. The compact text also fixes the order of
  // the two types.
  EXPECT_EQ(json::write_compact(*enforced->get("type")), R"(["string","null"])");
}

TEST(SchemaMemo, SameDiagnosticsAndOverridesStillHonoured) {
  testing::GovernedRepo repo;
  const auto root = repo.root();
  const auto record = root / "governance/invariants.json";
  // Created before any override exists. The later calls still see the overrides, so they have to
  // be looked up at each validation and not once here.
  const auto authority = schema::schema_authority_new(root);
  auto value = json::parse(R"({"version": 0, "invariants": [{"id": "x"}]})");
  ASSERT_TRUE(value.ok());
  schema::SchemaCache cache;
  // The answer without a cache is the yardstick for the cached calls below. The value is wrong in
  // several places so that a whole list of six findings is compared, not a single one.
  const auto plain = schema::schema_validate(authority, *value, "invariants.schema.json", record, root);
  EXPECT_EQ(testing::findings(plain).size(), 6u);
  // Two rounds with one cache: the first meets it empty, the second can use what the first left
  // behind.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(testing::findings(schema::schema_validate(authority, *value, "invariants.schema.json", record, root, cache)),
              testing::findings(plain));
  }
  // An override written between two calls replaces the text, and the memo
  // does not hide it.
  repo.write("schemas/invariants.schema.json", R"({"required": ["absent"]})");
  auto overridden = schema::schema_validate(authority, *value, "invariants.schema.json", record, root, cache);
  ASSERT_EQ(overridden.size(), 1u);
  // The override takes the place of the whole built-in schema and is not merged with it: the six
  // findings are gone and only its own rule speaks.
  EXPECT_EQ(overridden[0].message, "schema <root>: 'absent' is a required property");
  repo.write("schemas/invariants.schema.json", "{");
  overridden = schema::schema_validate(authority, *value, "invariants.schema.json", record, root, cache);
  ASSERT_EQ(overridden.size(), 1u);
  // An override that is not valid JSON is reported as such; neither the built-in text nor a schema
  // compiled earlier steps in for it.
  EXPECT_EQ(overridden[0].code, "schema.authority.invalid");
  // With the override directory gone, the built-in schema applies again, and the cache, which has
  // seen three different states by now, must give the first answer.
  repo.remove("schemas");
  EXPECT_EQ(testing::findings(schema::schema_validate(authority, *value, "invariants.schema.json", record, root, cache)),
            testing::findings(plain));
}

}  // namespace
}  // namespace vantorel::validation
