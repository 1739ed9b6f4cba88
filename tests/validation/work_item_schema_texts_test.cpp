// The built-in schemas of work items, evidence runs, the adopter fleet and the
// verification contract: their identity, required lists, enumerations in
// order, and the conditional parts that decide what a record may hold.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/builtin.hpp"
#include "schema/validator.hpp"
#include "validation/work_item_fixture.hpp"

namespace vantorel::validation {
namespace {

// Looks a built-in schema up by file name and parses its text. An unknown name is recorded as a
// non-fatal failure and gives a default json::Value, so the calling test runs on without
// dereferencing an empty optional.
json::Value schema_of(std::string_view name) {
  const auto text = schema::builtin_schema_text(name);
  EXPECT_TRUE(text.has_value()) << name;
  return text ? testing::parse_value(*text) : json::Value();
}

// Goes down one object member per key and stops at the first absent one, which it records as a
// failure. The result refers into `value`, so `value` has to outlive its use; a temporary lasts
// only to the end of the full expression that calls this.
const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  // Handed back after a failed lookup so that the caller still gets a valid reference. It is
  // static because a plain local would be gone on return.
  static const json::Value missing;
  const json::Value* v = &value;
  for (std::string_view key : keys) {
    v = v->get(key);
    if (v == nullptr) {
      ADD_FAILURE() << "missing " << key;
      return missing;
    }
  }
  return *v;
}

// Comparing one compact string checks the members of a schema part, their values and their order
// together.
std::string compact(const json::Value& value) { return json::write_compact(value); }

TEST(BuiltinSchemas, TableOrderAndIdentity) {
  std::vector<std::string_view> names;
  for (const schema::BuiltinSchema& s : schema::builtin_schemas()) names.push_back(s.name);
  const std::vector<std::string_view> mine = {"evidence-run.schema.json", "work-item.schema.json",
                                              "adopter-fleet.schema.json", "verification-profile.schema.json"};
  for (std::string_view name : mine) {
    SCOPED_TRACE(name);
    const json::Value schema = schema_of(name);
    EXPECT_EQ(compact(at(schema, {"$schema"})), "\"https://json-schema.org/draft/2020-12/schema\"");
    // The $id has to equal the bare file name, the same string that finds the schema in the table.
    EXPECT_EQ(*at(schema, {"$id"}).as_string(), name);
    auto compiled = schema::Validator::compile(schema);
    // An assertion, not an expectation: the next line reads through `compiled`, which holds no
    // validator after a failed compile.
    ASSERT_TRUE(compiled.ok()) << compiled.error();
    EXPECT_EQ(compiled->draft(), schema::Draft::Draft2020_12);
  }
  // Evidence run, frozen surface, invariants, work item, adopter fleet,
  // verification profile (the assurance mapping follows when it is built).
  ASSERT_GE(names.size(), 6u);
  // Fixes only the first six places, so a schema appended later does not break the test, while an
  // insertion or swap among the six does. The size assertion keeps begin() + 6 within the vector.
  EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.begin() + 6),
            (std::vector<std::string_view>{"evidence-run.schema.json", "frozen-surface.schema.json",
                                           "invariants.schema.json", "work-item.schema.json",
                                           "adopter-fleet.schema.json", "verification-profile.schema.json"}));
}

TEST(BuiltinSchemas, WorkItemAndEvidenceRun) {
  const json::Value item = schema_of("work-item.schema.json");
  // The order matters beyond this test: the work item tests expect missing members to be named in
  // schema order, for example depends_on before updated.
  EXPECT_EQ(
      compact(at(item, {"required"})),
      R"(["id","title","status","owner_scope","affected_scopes","depends_on","acceptance_criteria","created","updated"])");
  EXPECT_EQ(compact(at(item, {"properties", "status", "enum"})),
            R"(["proposed","active","blocked","deferred","completed"])");
  EXPECT_EQ(compact(at(item, {"properties", "acceptance_criteria", "items", "properties", "state", "enum"})),
            R"(["pending","satisfied","waived"])");
  EXPECT_EQ(compact(at(item, {"properties", "provenance", "enum"})), R"(["concrete","provisional","inferred"])");
  // Searches the whole text, nested objects included: the schema uses this keyword at no level to
  // refuse unknown members.
  EXPECT_EQ(schema::builtin_schema_text("work-item.schema.json")->find("additionalProperties"), std::string_view::npos);

  const json::Value run = schema_of("evidence-run.schema.json");
  EXPECT_EQ(compact(at(run, {"required"})),
            R"(["id","timestamp","work_item","result","commands","artifacts","environment"])");
  EXPECT_EQ(compact(at(run, {"properties", "result", "enum"})), R"(["passed","failed","partial","blocked"])");
  std::vector<std::string> members;
  // Collects the property names in stored order, so moving a property fails the comparison too.
  // provenance appears here but not in the required list above, so a run may leave it out.
  for (const json::Member& m : *at(run, {"properties"}).as_object()) members.push_back(m.key);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "timestamp", "work_item", "result", "provenance", "commands",
                                               "artifacts", "environment"}));
}

TEST(BuiltinSchemas, VerificationStepIsArgvOrBuiltin) {
  const json::Value contract = schema_of("verification-profile.schema.json");
  EXPECT_EQ(compact(at(contract, {"required"})), R"(["$schema","version","execution_policy","profiles"])");
  // Each branch requires one member and forbids the other. A step with neither matches no branch,
  // and a step with both is refused by both branches, so oneOf fails in either case.
  EXPECT_EQ(
      compact(at(contract, {"$defs", "step", "oneOf"})),
      R"([{"required":["argv"],"not":{"required":["builtin"]}},{"required":["builtin"],"not":{"required":["argv"]}}])");
  auto validator = schema::Validator::compile(contract);
  ASSERT_TRUE(validator.ok());
  // Puts one step into a contract that is otherwise valid. The zero counts for the two good steps
  // show that the wrapper adds no errors of its own.
  auto errors_of = [&](std::string_view step) {
    const json::Value value = testing::parse_value(
        R"({"$schema": "s", "version": 1, "execution_policy": {"local_primary": true, "hosted_ci_default": false,)"
        R"( "hosted_cd_default": false}, "profiles": {"p": {"description": "d", "steps": [)" +
        std::string(step) + "]}}}");
    return validator->validate(value).size();
  };
  EXPECT_EQ(errors_of(R"({"id": "a", "argv": ["x"]})"), 0u);
  EXPECT_EQ(errors_of(R"({"id": "a", "builtin": "spec_freshness"})"), 0u);
  EXPECT_GT(errors_of(R"({"id": "a"})"), 0u);
  EXPECT_GT(errors_of(R"({"id": "a", "argv": ["x"], "builtin": "spec_freshness"})"), 0u);
}

TEST(BuiltinSchemas, OverlayFieldsFollowTheMode) {
  auto validator = schema::Validator::compile(schema_of("adopter-fleet.schema.json"));
  ASSERT_TRUE(validator.ok());
  const std::string sha(64, '0');
  // `extra` is spliced in right after the closing quote of adopter_sha256, so a non-empty value
  // must begin with a comma or the document does not parse.
  auto errors_of = [&](std::string_view extra) {
    const json::Value value = testing::parse_value(
        R"({"version": 1, "upstream": {"repository": "o/t", "version_file": "V"}, "adopters": [{"id": "a",)"
        R"( "repository": "o/a", "default_branch": "main", "validation_commands": ["c"], "consumption":)"
        R"( {"type": "vendored", "version_file": "V", "upstream_version": "1.2.3", "upstream_revision": ")" +
        std::string(40, 'f') + R"(", "files": [{"upstream_path": "u", "adopter_path": "a", "upstream_sha256": ")" +
        sha + R"(", "adopter_sha256": ")" + sha + "\"" + std::string(extra) + "}]}}]}");
    return validator->validate(value).size();
  };
  const std::string overlay = R"(, "overlay_path": "o", "overlay_sha256": ")" + sha + "\"";
  EXPECT_EQ(errors_of(R"(, "mode": "exact")"), 0u);
  // In exact mode a single overlay member is already too much.
  EXPECT_GT(errors_of(R"(, "mode": "exact", "overlay_path": "o")"), 0u);
  EXPECT_EQ(errors_of(R"(, "mode": "overlay")" + overlay), 0u);
  // In overlay mode the path alone is not enough, because overlay_sha256 is required along with
  // it.
  EXPECT_GT(errors_of(R"(, "mode": "overlay", "overlay_path": "o")"), 0u);
  // Without a mode the condition holds too: the overlay members are required.
  EXPECT_GT(errors_of(""), 0u);
  // `properties` tests only members that are present, so a file without a mode passes the `if` and
  // falls under `then`. The anyOf inside `not` refuses either overlay member alone as well as
  // both.
  EXPECT_EQ(
      compact(at(schema_of("adopter-fleet.schema.json"), {"$defs", "vendoredFile", "allOf"})),
      R"([{"if":{"properties":{"mode":{"const":"overlay"}}},"then":{"required":["overlay_path","overlay_sha256"]},)"
      R"("else":{"not":{"anyOf":[{"required":["overlay_path"]},{"required":["overlay_sha256"]}]}}}])");
}

}  // namespace
}  // namespace vantorel::validation
