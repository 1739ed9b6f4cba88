/*
 * Checks the JSON Schema validator from outside: the exact text, order and location of its
 * violations, its number rules, the errors it gives for schemas it cannot compile, the differences
 * between drafts, and its limits on depth, work and pattern searches. Most tests write schema and
 * instance as JSON text and pass them to a helper that parses, compiles and validates, then
 * returns plain strings to compare. That helper also checks that is_valid and validate agree.
 * Tests that need options, a shared search budget or values built in memory compile a Validator
 * directly, and must see that compilation succeeded before they use it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "schema/validator.hpp"

namespace vantorel::schema {
namespace {

// ASSERT cannot be used in a function that returns a value, so a parse failure is recorded with
// EXPECT and a default Value is returned. The test then goes on and fails with the bad text named.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::Value();
}

// Each violation becomes "location | message". The root's location is the empty string, so a
// violation there starts with " | ". A schema that does not compile yields one placeholder entry
// instead of an empty list, because an empty list means the instance is valid.
std::vector<std::string> violations(std::string_view schema, std::string_view instance) {
  auto validator = Validator::compile(parse(schema));
  EXPECT_TRUE(validator.ok()) << schema << ": " << (validator.ok() ? "" : validator.error());
  if (!validator.ok()) return {"<does not compile>"};
  std::vector<std::string> out;
  for (const Violation& v : validator->validate(parse(instance))) out.push_back(v.instance_location + " | " + v.message);
  // Every call compares the two entry points, so tests that only look at the returned list also
  // cover is_valid.
  EXPECT_EQ(validator->is_valid(parse(instance)), out.empty()) << schema << " with " << instance;
  return out;
}

// The placeholder for success contains none of the expected error texts, so a schema that is
// wrongly accepted fails the caller's comparison instead of passing unnoticed.
std::string compile_error(std::string_view schema) {
  auto validator = Validator::compile(parse(schema));
  return validator.ok() ? std::string("<compiles>") : validator.error();
}

// An empty expected list states that the instance is valid. The lists are compared as vectors, so
// a missing, extra or reordered violation fails the case.
struct MessageCase {
  const char* schema;
  const char* instance;
  std::vector<std::string> expected;  // "location | message", in order
};

// The fixture holds no state; it only carries the parameter, and both lists of cases below run
// through the one test body.
class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, HaveTheirForm) {
  const MessageCase& c = GetParam();
  EXPECT_EQ(violations(c.schema, c.instance), c.expected) << c.schema << " with " << c.instance;
}

// Nearly all of these violations lie at the root, so the expected texts start with " | ". Values
// are printed as compact JSON, and member names in the additionalProperties messages stand in
// single quotes. For enum, up to three values are written out; from four on, the first two are
// named and the rest counted, so five values give "3 other candidates". "é" is two bytes in UTF-8
// but counts as one character, which is why it falls short of a minLength of 2.
INSTANTIATE_TEST_SUITE_P(
    Keywords, Messages,
    testing::Values(
        // type: one name, several names, an array of one name
        MessageCase{R"({"type": "string"})", "5", {R"( | 5 is not of type "string")"}},
        MessageCase{R"({"type": ["string", "null"]})", "[1]", {R"( | [1] is not of types "string", "null")"}},
        MessageCase{R"({"type": ["object"]})", "true", {R"( | true is not of type "object")"}},
        // required: one violation per missing member, at the object
        MessageCase{R"({"required": ["id", "title"]})", "{}",
                    {R"( | "id" is a required property)", R"( | "title" is a required property)"}},
        // enum: the cut-off at four values
        MessageCase{R"({"enum": ["a"]})", R"("x")", {R"( | "x" is not one of "a")"}},
        MessageCase{R"({"enum": ["a", "b"]})", R"("x")", {R"( | "x" is not one of "a" or "b")"}},
        MessageCase{R"({"enum": ["a", 1, null]})", R"("x")", {R"( | "x" is not one of "a", 1 or null)"}},
        MessageCase{R"({"enum": ["a", "b", "c", "d"]})", R"("x")",
                    {R"( | "x" is not one of "a", "b" or 2 other candidates)"}},
        MessageCase{R"({"enum": ["proposed", "active", "blocked", "deferred", "completed"]})", R"("done")",
                    {R"( | "done" is not one of "proposed", "active" or 3 other candidates)"}},
        MessageCase{R"({"const": {"a": [1]}})", "2", {R"( | {"a":[1]} was expected)"}},
        MessageCase{R"({"pattern": "^WI-[0-9]{3}$"})", R"("WI-12")", {R"( | "WI-12" does not match "^WI-[0-9]{3}$")"}},
        // singular and plural limits
        MessageCase{R"({"minLength": 1})", R"("")", {R"( | "" is shorter than 1 character)"}},
        MessageCase{R"({"minLength": 3})", R"("ab")", {R"( | "ab" is shorter than 3 characters)"}},
        MessageCase{R"({"minLength": 2})", R"("é")", {R"( | "é" is shorter than 2 characters)"}},
        MessageCase{R"({"maxLength": 1})", R"("ab")", {R"( | "ab" is longer than 1 character)"}},
        MessageCase{R"({"minItems": 1})", "[]", {R"( | [] has less than 1 item)"}},
        MessageCase{R"({"minItems": 2})", "[1]", {R"( | [1] has less than 2 items)"}},
        MessageCase{R"({"maxItems": 1})", "[1,2]", {R"( | [1,2] has more than 1 item)"}},
        MessageCase{R"({"minProperties": 1})", "{}", {R"( | {} has less than 1 property)"}},
        MessageCase{R"({"minProperties": 2})", R"({"a":1})", {R"( | {"a":1} has less than 2 properties)"}},
        MessageCase{R"({"maxProperties": 1})", R"({"a":1,"b":2})", {R"( | {"a":1,"b":2} has more than 1 property)"}},
        MessageCase{R"({"minimum": 1.5})", "1", {R"( | 1 is less than the minimum of 1.5)"}},
        MessageCase{R"({"maximum": 3})", "4", {R"( | 4 is greater than the maximum of 3)"}},
        MessageCase{R"({"exclusiveMinimum": 1})", "1", {R"( | 1 is less than or equal to the minimum of 1)"}},
        MessageCase{R"({"exclusiveMaximum": 1})", "1", {R"( | 1 is greater than or equal to the maximum of 1)"}},
        MessageCase{R"({"multipleOf": 2})", "7", {R"( | 7 is not a multiple of 2)"}},
        // additionalProperties false: one violation naming every member, in order
        MessageCase{R"({"properties": {"a": {}}, "additionalProperties": false})", R"({"a":1,"b":2})",
                    {R"( | Additional properties are not allowed ('b' was unexpected))"}},
        MessageCase{R"({"patternProperties": {"^x-": {}}, "additionalProperties": false})",
                    R"({"z":1,"x-a":2,"y":3})",
                    {R"( | Additional properties are not allowed ('z', 'y' were unexpected))"}},
        MessageCase{R"({"uniqueItems": true})", "[1,2,1.0]", {R"( | [1,2,1.0] has non-unique elements)"}},
        MessageCase{R"({"oneOf": [{"type": "string"}, {"type": "null"}]})", "1",
                    {R"( | 1 is not valid under any of the schemas listed in the 'oneOf' keyword)"}},
        MessageCase{R"({"oneOf": [{"type": "integer"}, {"minimum": 0}]})", "1",
                    {R"( | 1 is valid under more than one of the schemas listed in the 'oneOf' keyword)"}},
        MessageCase{R"({"anyOf": [{"type": "string"}, {"type": "null"}]})", "1",
                    {R"( | 1 is not valid under any of the schemas listed in the 'anyOf' keyword)"}},
        MessageCase{R"({"not": {"type": "string"}})", R"("s")", {R"( | {"type":"string"} is not allowed for "s")"}},
        // format asserts under draft 7 and only annotates under 2020-12
        MessageCase{R"({"$schema": "http://json-schema.org/draft-07/schema#", "format": "date"})", R"("2024-02-30")",
                    {R"( | "2024-02-30" is not a "date")"}},
        MessageCase{R"({"format": "date"})", R"("not a date")", {}},
        MessageCase{R"({"contains": {"type": "string"}})", "[1]",
                    {R"( | [1] does not contain items matching the given schema)"}},
        MessageCase{R"({"dependentRequired": {"a": ["b"]}})", R"({"a":1})", {R"( | "b" is a dependency of "a")"}},
        MessageCase{R"({"prefixItems": [{}], "items": false})", R"([1,2,"x"])",
                    {R"( | Additional items are not allowed (2, "x" were unexpected))"}},
        MessageCase{R"({"properties": {"a": {}}, "unevaluatedProperties": false})", R"({"a":1,"b":2})",
                    {R"( | Unevaluated properties are not allowed ('b' was unexpected))"}},
        MessageCase{R"({"properties": {"a": false}})", R"({"a":1})", {R"(/a | False schema does not allow 1)"}}));

// A location is a JSON Pointer into the instance, not the schema. Array indexes start at 0, so the
// second criterion is /acceptance_criteria/1. "~" is written ~0 and "/" is written ~1. Keywords
// such as allOf, "$ref" and then add nothing to the path, as they apply to the same value. A
// propertyNames violation is placed at the member, although the value it prints is the name.
INSTANTIATE_TEST_SUITE_P(
    Locations, Messages,
    testing::Values(
        // properties and items give the member's and element's location
        MessageCase{R"({"properties": {"acceptance_criteria": {"items": {"properties": {"state": {"enum": ["open"]}}}}}})",
                    R"({"acceptance_criteria": [{"state": "open"}, {"state": "shut"}]})",
                    {R"(/acceptance_criteria/1/state | "shut" is not one of "open")"}},
        // pointer escapes of "/" and "~" in member names
        MessageCase{R"({"properties": {"a/b": {"type": "string"}, "m~n": {"type": "string"}}})", R"({"a/b": 1, "m~n": 2})",
                    {R"(/a~1b | 1 is not of type "string")", R"(/m~0n | 2 is not of type "string")"}},
        // $ref, allOf, if/then and schema-valued additionalProperties report their subschemas' violations
        MessageCase{R"({"$defs": {"s": {"type": "string"}}, "properties": {"a": {"$ref": "#/$defs/s"}}})",
                    R"({"a": 1})", {R"(/a | 1 is not of type "string")"}},
        MessageCase{R"({"allOf": [{"required": ["x"]}, {"properties": {"y": {"minimum": 2}}}]})", R"({"y": 1})",
                    {R"( | "x" is a required property)", R"(/y | 1 is less than the minimum of 2)"}},
        MessageCase{R"({"if": {"properties": {"kind": {"const": "a"}}}, "then": {"required": ["a"]}, "else": {"required": ["b"]}})",
                    R"({"kind": "a"})", {R"( | "a" is a required property)"}},
        MessageCase{R"({"additionalProperties": {"type": "integer"}})", R"({"x": "1", "y": 2})",
                    {R"(/x | "1" is not of type "integer")"}},
        MessageCase{R"({"propertyNames": {"pattern": "^[a-z]+$"}})", R"({"ok": 1, "Bad": 2})",
                    {R"(/Bad | "Bad" does not match "^[a-z]+$")"}},
        // every violation is listed, not only the first
        MessageCase{R"({"type": "object", "required": ["id"], "properties": {"n": {"type": "integer"}, "s": {"minLength": 2}}})",
                    R"({"n": 1.5, "s": "x"})",
                    {R"( | "id" is a required property)", R"(/n | 1.5 is not of type "integer")",
                     R"(/s | "x" is shorter than 2 characters)"}}));

TEST(Numbers, FollowJsonSchemaSemantics) {
  // 1.0 is an integer and equals 1 wherever values are compared.
  EXPECT_TRUE(violations(R"({"type": "integer"})", "1.0").empty());
  // The number's value decides, not its spelling: 1.0 satisfies const 1, and 2 is found in an enum
  // that holds 2.0.
  EXPECT_TRUE(violations(R"({"const": 1})", "1.0").empty());
  EXPECT_TRUE(violations(R"({"enum": [2.0]})", "2").empty());
  EXPECT_FALSE(violations(R"({"uniqueItems": true})", "[1, 1.0]").empty());
  EXPECT_TRUE(violations(R"({"uniqueItems": true})", R"([{"a": 1, "b": 2}, {"b": 2, "a": 1.5}])").empty());
  EXPECT_FALSE(violations(R"({"uniqueItems": true})", R"([{"a": 1, "b": 2}, {"b": 2, "a": 1.0}])").empty());
  // Large and negative integers compare exactly.
  EXPECT_TRUE(violations(R"({"maximum": 18446744073709551615})", "18446744073709551615").empty());
  // The two numbers are 2^63 - 1 and 2^63. As doubles both become 2^63, so a comparison in
  // floating point would find them equal and miss the violation.
  EXPECT_FALSE(violations(R"({"maximum": 9223372036854775807})", "9223372036854775808").empty());
  // This is -2^63, the lowest signed 64-bit integer, used as both limit and value.
  EXPECT_TRUE(violations(R"({"minimum": -9223372036854775808})", "-9223372036854775808").empty());
  // Neither 0.07 nor 0.01 has an exact binary form, so a plain floating-point remainder is not
  // zero here. The check must still see 7 steps of 0.01, and in the next line must refuse 0.075,
  // which is 7.5 steps.
  EXPECT_TRUE(violations(R"({"multipleOf": 0.01})", "0.07").empty());
  EXPECT_FALSE(violations(R"({"multipleOf": 0.01})", "0.075").empty());
  // A limit written 2.0 is a valid non-negative integer, so the schema has to compile.
  EXPECT_TRUE(violations(R"({"minLength": 2.0})", R"("ab")").empty());
}

// Comparing every pair of 20000 elements would take about 200 million comparisons, and the helper
// validates each array twice. No time is asserted; a slow method shows as a slow test.
TEST(Uniqueness, ScalesToLargeArrays) {
  std::string big = "[";
  for (int i = 0; i < 20000; ++i) big += (i ? "," : "") + std::to_string(i);
  EXPECT_TRUE(violations(R"({"uniqueItems": true})", big + "]").empty());
  // 17.0 repeats the 17 far earlier in the array by value, not by spelling. One duplicate gives
  // one violation for the whole array.
  EXPECT_EQ(violations(R"({"uniqueItems": true})", big + ",17.0]").size(), 1u);
}

// Each schema is paired with a part of its error text, so a schema refused for another reason
// fails too. The refusals cover unknown drafts, references that leave the document or lead
// nowhere, references that loop without stepping into the value, and keywords with values of the
// wrong shape.
TEST(Compilation, RefusesWhatCannotBeCompiled) {
  struct Case {
    const char* schema;
    const char* fragment;  // expected part of the error text
  };
  const Case cases[] = {
      {R"({"$schema": "http://json-schema.org/draft-03/schema#"})", "unsupported JSON Schema version"},
      {R"({"$schema": "https://example.com/custom-meta"})", "unsupported JSON Schema version"},
      // Texts that start like a draft's address but have no scheme separator.
      {R"({"$schema": "http"})", "unsupported JSON Schema version"},
      {R"({"$schema": "https"})", "unsupported JSON Schema version"},
      {R"({"$schema": "httpjson-schema.org/draft-07/schema"})", "unsupported JSON Schema version"},
      {R"({"$schema": "httpx://json-schema.org/draft-07/schema"})", "unsupported JSON Schema version"},
      {R"({"$ref": "https://example.com/other.json"})", "never fetched"},
      {R"({"$ref": "file:///etc/passwd"})", "never fetched"},
      {R"({"$ref": "other.schema.json#/$defs/a"})", "never fetched"},
      {R"({"$ref": "#/$defs/missing"})", "points to nothing"},
      {R"({"$ref": "#nowhere"})", "unknown anchor"},
      {R"({"$ref": "#"})", "refers back to itself"},
      {R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"anyOf": [{"$ref": "#/$defs/a"}]}}, "properties": {"x": {"$ref": "#/$defs/a"}}})",
       "refers back to itself"},
      {R"({"pattern": "(unclosed"})", "not a valid regular expression"},
      {R"({"pattern": "a**"})", "not a valid regular expression"},
      {R"({"minLength": -1})", "'minLength' must be a non-negative integer"},
      {R"({"type": "text"})", "unknown type 'text'"},
      {R"({"items": [{"type": "string"}]})", "'items' must be a schema"},
      {R"({"required": "id"})", "'required' must be an array of strings"},
      {R"({"allOf": []})", "'allOf' must be a non-empty array of schemas"},
      {R"({"properties": {"a": 1}})", "'properties' must be an object of schemas"},
      {"[1]", "must be an object or a boolean"},
  };
  // The second call to compile_error feeds the failure message, which GoogleTest evaluates only
  // when the check fails.
  for (const Case& c : cases) EXPECT_NE(compile_error(c.schema).find(c.fragment), std::string::npos) << c.schema << " gave " << compile_error(c.schema);
  // The location in the schema is named.
  EXPECT_EQ(compile_error(R"({"properties": {"a": {"minLength": "x"}}})"),
            "'minLength' must be a non-negative integer (schema location '/properties/a/minLength')");
}

// The meta-schema is applied to a small schema given as the instance. One valid and one invalid
// instance are needed: the first would also pass if the reference resolved to a schema that
// accepts everything, and the second rules that out.
TEST(Compilation, KnowsTheMetaSchemasWithoutFetching) {
  for (const char* uri : {"https://json-schema.org/draft/2020-12/schema", "https://json-schema.org/draft/2019-09/schema",
                          "http://json-schema.org/draft-07/schema#", "http://json-schema.org/draft-06/schema#",
                          "http://json-schema.org/draft-04/schema#"}) {
    // The schema becomes {"$ref": "<uri>"}. It has no "$schema", so a 2020-12 schema refers to
    // meta-schemas of older drafts as well.
    std::string schema = std::string(R"({"$ref": ")") + uri + "\"}";
    EXPECT_TRUE(violations(schema, R"({"type": "string", "minLength": 1})").empty()) << uri;
    EXPECT_FALSE(violations(schema, R"({"minLength": -1})").empty()) << uri;
  }
}

// The cases are chosen so that the draft decides the result. The value 3 meets a plain maximum of
// 3 and fails only because draft 4 reads the boolean as making the limit exclusive. The same
// number 1 beside "type": "string" passes in draft 7 and fails in 2020-12. In the 2019-09 case the
// 1 is judged by the first entry of items, and the 2, which has no entry, by additionalItems.
TEST(Drafts, FollowTheDeclaredDraft) {
  // Draft 4: boolean exclusiveMaximum, "id", format asserts.
  EXPECT_FALSE(violations(R"({"$schema": "http://json-schema.org/draft-04/schema#", "maximum": 3, "exclusiveMaximum": true})", "3").empty());
  // Draft 7: "$ref" hides its siblings.
  EXPECT_TRUE(violations(R"({"$schema": "http://json-schema.org/draft-07/schema#", "definitions": {"a": {}}, "properties": {"x": {"$ref": "#/definitions/a", "type": "string"}}})", R"({"x": 1})").empty());
  // 2020-12: "$ref" applies alongside its siblings.
  EXPECT_FALSE(violations(R"({"$defs": {"a": {}}, "properties": {"x": {"$ref": "#/$defs/a", "type": "string"}}})", R"({"x": 1})").empty());
  // 2019-09: array-form items with additionalItems.
  EXPECT_EQ(violations(R"({"$schema": "https://json-schema.org/draft/2019-09/schema", "items": [{"type": "integer"}], "additionalItems": {"type": "string"}})", R"([1, 2])"),
            std::vector<std::string>{R"(/1 | 2 is not of type "string")"});
  // A schema without "$schema" is read as 2020-12.
  auto v = Validator::compile(parse(R"({"type": "string"})"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->draft(), Draft::Draft2020_12);
}

TEST(Hostile, DeepSchemaNestingStopsWithAViolation) {
  // Built in memory: deeper than any parser would accept.
  json::Value schema = parse(R"({"type": "string"})");
  // Each round wraps the schema so far in {"allOf": [...]}, giving 3000 levels around the string
  // type. Moving it in avoids copying the whole growing tree each round; the moved-from variable
  // is assigned again before its next use.
  for (int i = 0; i < 3000; ++i) {
    json::Array list;
    list.push_back(std::move(schema));
    json::Object o;
    o.insert("allOf", json::Value(std::move(list)));
    schema = json::Value(std::move(o));
  }
  auto validator = Validator::compile(std::move(schema));
  ASSERT_TRUE(validator.ok()) << validator.error();
  // The number 1 also breaks the innermost type, yet exactly one violation is expected, the one
  // about depth.
  std::vector<Violation> out = validator->validate(json::Value(1));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].message.find("nests deeper than"), std::string::npos) << out[0].message;
  // "x" would satisfy the innermost type, so a false result shows that reaching the limit counts
  // as a failure and not as a pass.
  EXPECT_FALSE(validator->is_valid(json::Value("x")));
}

TEST(Hostile, DeepValuesAreBoundedByTheEvaluationDepth) {
  // The innermost array is empty and each round adds one around it, so nested(100) is 101 arrays
  // deep.
  auto nested = [](int depth) {
    json::Value value = json::Value(json::Array{});
    for (int i = 0; i < depth; ++i) {
      json::Array a;
      a.push_back(std::move(value));
      value = json::Value(std::move(a));
    }
    return value;
  };
  // This reference back to the root compiles, unlike a bare {"$ref": "#"}, because each turn steps
  // down into an item. The depth of the value alone decides how far the recursion goes.
  const char* schema = R"({"type": "array", "items": {"$ref": "#"}})";
  auto validator = Validator::compile(parse(schema));
  ASSERT_TRUE(validator.ok());
  std::vector<Violation> out = validator->validate(nested(3000));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].message.find("nests deeper than"), std::string::npos);
  EXPECT_TRUE(validator->is_valid(nested(100)));
  // The limit is an option.
  CompileOptions options;
  options.max_evaluation_depth = 100;
  auto shallow = Validator::compile(parse(schema), options);
  ASSERT_TRUE(shallow.ok());
  // The same value passed under the default limit just above, so only the lower option can turn it
  // down.
  EXPECT_FALSE(shallow->is_valid(nested(100)));
}

TEST(Hostile, CatastrophicPatternsEndWithAViolation) {
  // The "!" keeps "$" from matching after the run of x, and the nested repetition can split 40 x
  // in exponentially many ways, all of which fail. The JSON quotes are part of the string, so it
  // can also serve as a member name below.
  std::string subject = "\"" + std::string(40, 'x') + "!\"";
  // A search that exceeds its limits is a violation, also where a quiet
  // subschema would otherwise turn its failure into success.
  for (const char* schema : {R"({"pattern": "(x+x+)+$"})", R"({"not": {"pattern": "(x+x+)+$"}})",
                             R"({"anyOf": [{"pattern": "(x+x+)+$"}, {"type": "integer"}]})"}) {
    // Under "not", a search that merely counted as no match would make the value valid. In the
    // anyOf case the violation must name the exceeded limits, not just say that no branch fits.
    std::vector<std::string> out = violations(schema, subject);
    ASSERT_FALSE(out.empty()) << schema;
    EXPECT_NE(out[0].find("exceeded its limits"), std::string::npos) << out[0];
  }
  // Here the pattern runs over a member name, and the schema behind it is empty. The one violation
  // can only come from the search itself.
  std::vector<std::string> names = violations(R"({"patternProperties": {"(x+x+)+$": {}}})",
                                              "{" + subject + ": 1}");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0].find("exceeded its limits"), std::string::npos) << names[0];
}

// Validations given one budget of search steps share it: a hostile value
// spends it, and every later search fails with a violation, never a match,
// also where a quiet subschema would turn its failure into success.
TEST(Hostile, ValidationsShareABudgetOfSearchSteps) {
  // For "b" the first pattern fails at once and the second matches, so the value is valid at
  // little cost. The long value of a's makes the first pattern expensive, and it does not start
  // with b.
  auto validator = Validator::compile(parse(R"({"anyOf": [{"pattern": "(?:a|a){14}$"}, {"pattern": "^b"}]})"));
  ASSERT_TRUE(validator.ok()) << validator.error();
  // The budget belongs to the caller and is passed by pointer, so its count carries over from one
  // validate call to the next. The expensive value has 287 starts with 14 a's ahead, each with
  // 16,384 ways, about 4.7 million in all and well beyond 1,000,000.
  SearchBudget searches(1'000'000);
  EXPECT_TRUE(validator->validate(parse("\"b\""), &searches).empty());
  // At each of 300 places the hostile pattern tries its 2^14 ways.
  const json::Value hostile = parse("\"" + std::string(300, 'a') + "b\"");
  std::vector<Violation> spent = validator->validate(hostile, &searches);
  ASSERT_FALSE(spent.empty());
  EXPECT_NE(spent[0].message.find("(the searches exceeded their shared budget)"), std::string::npos)
      << spent[0].message;
  EXPECT_TRUE(searches.spent());
  // This value passed before the budget was spent, so only the state of the budget can make it
  // fail now.
  std::vector<Violation> later = validator->validate(parse("\"b\""), &searches);
  ASSERT_FALSE(later.empty());
  EXPECT_NE(later[0].message.find("(the searches exceeded their shared budget)"), std::string::npos)
      << later[0].message;
  // Without a budget the same validator accepts the value again, so the spent state lies in the
  // budget object and not in the validator.
  EXPECT_TRUE(validator->validate(parse("\"b\"")).empty());
}

TEST(Hostile, PropertyNamePatternSearchesSpendTheWorkBudget) {
  // Every name is searched by patternProperties and again by the pattern loop
  // of additionalProperties; searching is work even where no schema applies.
  std::string instance = "{";
  // The names run from "0" to "299" and none starts with z, so the patternProperties schema is
  // never applied. With the first schema, only the searches themselves can use up the 100 steps.
  for (int i = 0; i < 300; ++i) instance += (i ? ",\"" : "\"") + std::to_string(i) + "\": 1";
  instance += "}";
  CompileOptions options;
  options.max_evaluation_steps = 100;
  for (const char* schema : {R"({"patternProperties": {"^z": {}}})",
                             R"({"patternProperties": {"^z": {}}, "additionalProperties": {"type": "integer"}})"}) {
    auto validator = Validator::compile(parse(schema), options);
    ASSERT_TRUE(validator.ok()) << validator.error();
    std::vector<Violation> out = validator->validate(parse(instance));
    // The budget gives one violation for the whole run, not one for each name left unsearched.
    ASSERT_EQ(out.size(), 1u) << schema;
    EXPECT_NE(out[0].message.find("exceeds the work budget of 100 steps"), std::string::npos) << out[0].message;
    EXPECT_FALSE(validator->is_valid(parse(instance))) << schema;
  }
}

// The definitions form a straight line, d0 to d1 and on to d4999, which is an integer type. It
// never loops, so the check that refuses circular references must let it through whatever its
// length.
TEST(Hostile, LongReferenceChainsCompile) {
  std::string schema = R"({"$ref": "#/$defs/d0", "$defs": {)";
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    schema += "\"d" + std::to_string(i) + "\": ";
    // The last definition carries an extra closing brace that ends "$defs"; the brace added after
    // the loop ends the schema.
    schema += i + 1 < n ? "{\"$ref\": \"#/$defs/d" + std::to_string(i + 1) + "\"}," : std::string(R"({"type": "integer"}})");
  }
  schema += "}";
  auto validator = Validator::compile(parse(schema));
  ASSERT_TRUE(validator.ok()) << validator.error();
  // Following the whole chain is deeper than evaluation may nest: a violation,
  // never a crash.
  std::vector<Violation> out = validator->validate(json::Value(3));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].message.find("nests deeper than"), std::string::npos) << out[0].message;
}

// A member's name of megabytes is not copied into each violation below it:
// a location keeps its first kKeptLocationBytes bytes and says how long the
// whole pointer is (escapes counted).
TEST(Hostile, LongMemberNamesAreKeptInPartInLocations) {
  // The name has characters to escape at both ends: the three "~" fall inside the kept part and
  // the "/" far beyond it. The full length therefore comes out right only if escapes are also
  // counted in the part that is dropped.
  const std::string name = std::string(3, '~') + std::string(3 * kKeptLocationBytes, 'n') + "/";
  auto validator = Validator::compile(parse(R"({"additionalProperties": {"items": {"type": "string"}}})"));
  ASSERT_TRUE(validator.ok());
  json::Object instance;
  instance.append_unique(name, parse("[1, \"s\", 2]"));
  const std::vector<Violation> out = validator->validate(json::Value(std::move(instance)));
  // The elements 1 and 2 are not strings and "s" is, which leaves violations at indexes 0 and 2.
  ASSERT_EQ(out.size(), 2u);
  const std::string escaped = "/~0~0~0" + std::string(3 * kKeptLocationBytes, 'n') + "~1";
  // The index lies past the cut, so both violations keep the same text. It adds two bytes to the
  // full length, and is otherwise used only to tell the two apart in a failure message.
  for (const auto& [v, index] : {std::pair{out[0], "/0"}, std::pair{out[1], "/2"}}) {
    EXPECT_EQ(v.instance_location, escaped.substr(0, kKeptLocationBytes));
    EXPECT_EQ(v.location_bytes, escaped.size() + 2) << index;
  }
  // A short one is whole.
  const std::vector<Violation> short_one = validator->validate(parse(R"({"a~b": [1]})"));
  ASSERT_EQ(short_one.size(), 1u);
  EXPECT_EQ(short_one[0].instance_location, "/a~0b/0");
  EXPECT_EQ(short_one[0].location_bytes, 7u);
}

TEST(Hostile, ExponentialFanOutEndsWithinTheWorkBudget) {
  // Each level applies the next one twice: 2^40 applications without a budget.
  std::string defs;
  // Definitions d0 to d39 each hold an anyOf with two references to the next one, and d40 is the
  // string type that ends the chain.
  for (int i = 0; i < 40; ++i) {
    defs += "\"d" + std::to_string(i) + "\": {\"anyOf\": [{\"$ref\": \"#/$defs/d" + std::to_string(i + 1) +
            "\"}, {\"$ref\": \"#/$defs/d" + std::to_string(i + 1) + "\"}]},";
  }
  std::string schema = "{\"$ref\": \"#/$defs/d0\", \"$defs\": {" + defs + "\"d40\": {\"type\": \"string\"}}}";
  CompileOptions options;
  options.max_evaluation_steps = 100000;
  auto validator = Validator::compile(parse(schema), options);
  ASSERT_TRUE(validator.ok()) << validator.error();
  // A string satisfies the first branch at each level, so one path of 40 levels is enough. Trying
  // the second branch as well each time would go far beyond the budget.
  EXPECT_TRUE(validator->is_valid(json::Value("s")));
  // The number fails at d40, so both branches are tried at each level and the work doubles: 17
  // levels already make 131,072 applications, more than the 100,000 allowed.
  std::vector<Violation> out = validator->validate(json::Value(1));
  ASSERT_FALSE(out.empty());
  EXPECT_NE(out[0].message.find("exceeds the work budget of 100000 steps"), std::string::npos) << out[0].message;
  EXPECT_FALSE(validator->is_valid(json::Value(1)));
}

// "list" resolves against the outer "$id" to the embedded schema of that name. Its "$dynamicRef"
// finds the anchor "item" there first, on a schema that accepts anything, but the outer schema is
// also in the dynamic scope and has an "item" of its own, which takes precedence as the outermost.
TEST(Dynamic, DynamicRefFollowsTheDynamicScope) {
  // A generic list whose items are typed by the schema that uses it.
  const char* schema = R"({
    "$id": "https://example.com/strings",
    "$ref": "list",
    "$defs": {
      "item": {"$dynamicAnchor": "item", "type": "string"},
      "list": {"$id": "list", "type": "array", "items": {"$dynamicRef": "#item"},
               "$defs": {"any": {"$dynamicAnchor": "item"}}}
    }
  })";
  EXPECT_TRUE(violations(schema, R"(["a"])").empty());
  // The 1 is refused only if the outer string type was chosen; the list's own "item" would have
  // accepted it.
  EXPECT_EQ(violations(schema, R"(["a", 1])"), std::vector<std::string>{R"(/1 | 1 is not of type "string")"});
}

}  // namespace
}  // namespace vantorel::schema
