// The built-in assurance-mapping schema text: closed objects everywhere and
// the four conditional requirements of an evidence reference.
#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/builtin.hpp"

namespace vantorel::validation {
namespace {

json::Value mapping_schema() {
  const auto text = schema::builtin_schema_text("assurance-mapping.schema.json");
  EXPECT_TRUE(text.has_value());
  auto parsed = json::parse(text.value_or("null"));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

// Every schema object describing an object sets "additionalProperties" to false.
void expect_closed(const json::Value& node, const std::string& where, int& objects) {
  if (const json::Object* object = node.as_object()) {
    const json::Value* type = object->find("type");
    if (type != nullptr && type->as_string() != nullptr && *type->as_string() == "object") {
      ++objects;
      EXPECT_EQ(object->find("additionalProperties") ? *object->find("additionalProperties") : json::Value(),
                json::Value(false))
          << where;
    }
    for (const json::Member& member : *object) expect_closed(member.value, where + "/" + member.key, objects);
  } else if (const json::Array* array = node.as_array()) {
    for (std::size_t i = 0; i < array->size(); ++i)
      expect_closed((*array)[i], where + "/" + std::to_string(i), objects);
  }
}

TEST(AssuranceSchemaText, HeaderAndClosedObjects) {
  const json::Value schema = mapping_schema();
  EXPECT_EQ(*schema.get("$schema")->as_string(), "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(*schema.get("$id")->as_string(), "assurance-mapping.schema.json");
  EXPECT_EQ(*schema.get("title")->as_string(), "Vantorel assurance/control mapping record");
  int objects = 0;
  expect_closed(schema, "", objects);
  // The record, framework, requirement, applicability, responsibility, third-party dependency,
  // gap, review, snapshot, snapshot reference, attestation, documentation reference, the three
  // reference shapes, hash and external.
  EXPECT_EQ(objects, 17);
}

TEST(AssuranceSchemaText, EvidenceReferenceConditionals) {
  const json::Value schema = mapping_schema();
  const json::Value* all_of = schema.get("$defs")->get("evidence_ref")->get("allOf");
  ASSERT_NE(all_of, nullptr);
  EXPECT_EQ(json::write_compact(*all_of),
            R"([{"if":{"properties":{"kind":{"const":"evidence_run"}}},"then":{"required":["evidence_run_id"]}},)"
            R"({"if":{"properties":{"kind":{"const":"hash"}}},"then":{"required":["hash"]}},)"
            R"({"if":{"properties":{"kind":{"const":"repository_artifact"}}},"then":{"required":["path"]}},)"
            R"({"if":{"properties":{"kind":{"const":"external_reference"}}},"then":{"required":["external"]}}])");
}

}  // namespace
}  // namespace vantorel::validation
