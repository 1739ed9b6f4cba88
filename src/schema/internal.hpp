// The compiled form of a schema, shared by the compiler and the evaluator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "schema/regex.hpp"
#include "schema/validator.hpp"

namespace vantorel::schema::detail {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

enum class Op : std::uint8_t {
  Type,
  Enum,
  Const,
  MultipleOf,
  Maximum,
  ExclusiveMaximum,
  Minimum,
  ExclusiveMinimum,
  MaxLength,
  MinLength,
  Pattern,
  Format,
  MaxItems,
  MinItems,
  UniqueItems,
  Contains,
  MaxProperties,
  MinProperties,
  Required,
  DependentRequired,
  Ref,
  DynamicRef,
  RecursiveRef,
  AllOf,
  AnyOf,
  OneOf,
  Not,
  IfThenElse,
  Properties,
  PatternProperties,
  AdditionalProperties,
  PropertyNames,
  DependentSchemas,
  PrefixItems,
  Items,
  UnevaluatedItems,
  UnevaluatedProperties,
};

// Bits of the "type" keyword.
enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

// One keyword of a node. Fields are used as the op needs them:
// - node: the subschema (Not, Ref targets, Items, AdditionalProperties,
//   PropertyNames, Contains, the "if" of IfThenElse, Unevaluated*);
// - node2, node3: "then" and "else";
// - first/count: a range in Compiled::lists (AllOf, AnyOf, OneOf, PrefixItems),
//   Compiled::named (Properties, DependentSchemas, AdditionalProperties'
//   sibling "properties"), Compiled::strings (Required), Compiled::dependencies
//   (DependentRequired) or Compiled::patterns (PatternProperties);
// - first2/count2: AdditionalProperties' sibling "patternProperties";
// - limit: length and count limits, the start of Items, the minimum of Contains;
//   limit2: the maximum of Contains;
// - value: the keyword's JSON value (limits, enum, const, type, pattern);
// - text: the format name, or the anchor of a dynamic reference;
// - mask: the type bits.
struct Keyword {
  explicit Keyword(Op o) : op(o) {}
  Op op;
  std::uint8_t mask = 0;
  std::uint32_t node = kNone;
  std::uint32_t node2 = kNone;
  std::uint32_t node3 = kNone;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  std::uint32_t first2 = 0;
  std::uint32_t count2 = 0;
  std::uint64_t limit = 0;
  std::uint64_t limit2 = std::numeric_limits<std::uint64_t>::max();
  const json::Value* value = nullptr;
  std::string_view text;
};

struct Named {
  std::string_view name;
  std::uint32_t node;
};

struct PatternEntry {
  std::uint32_t regex;
  std::uint32_t node;
};

struct Dependency {
  std::string_view name;
  std::uint32_t first;  // range in Compiled::strings
  std::uint32_t count;
};

struct Node {
  const json::Value* schema = nullptr;
  // Where the node sits, for texts: its parent and the one or two pointer
  // tokens from there ("properties", "name"); an index when `index` is set.
  std::uint32_t parent = kNone;
  std::string_view token;
  std::string_view subtoken;
  std::uint32_t index = kNone;
  bool keyed = false;  // `subtoken` is a member name (possibly empty)
  std::uint32_t resource = 0;
  std::uint32_t first_keyword = 0;
  std::uint32_t keyword_count = 0;
  // -1 for an object schema, else the boolean schema's value.
  std::int8_t boolean = -1;
  // The node has unevaluatedItems or unevaluatedProperties.
  bool tracks = false;
  Draft draft = Draft::Draft2020_12;
};

struct Anchor {
  std::string name;
  std::uint32_t node;
  bool dynamic;
};

struct Resource {
  std::string uri;  // absolute, without fragment
  std::uint32_t root = kNone;
  std::vector<Anchor> anchors;
  bool recursive_anchor = false;
};

struct Compiled {
  std::vector<std::unique_ptr<json::Value>> documents;
  std::vector<Node> nodes;
  std::vector<Keyword> keywords;
  std::vector<std::uint32_t> lists;
  std::vector<Named> named;
  std::vector<PatternEntry> patterns;
  std::vector<Regex> regexes;
  std::vector<std::string_view> strings;
  std::vector<Dependency> dependencies;
  std::vector<Resource> resources;
  // Texts that nodes and keywords point into besides the documents.
  std::vector<std::unique_ptr<std::string>> texts;
  std::uint32_t max_depth = 512;
  std::uint64_t max_steps = 20'000'000;
  Draft draft = Draft::Draft2020_12;
};

// The JSON Pointer of a node inside its document.
std::string node_pointer(const Compiled& c, std::uint32_t node);

// ---- Values under JSON Schema's rules ---------------------------------------

// Equality of two values: numbers by mathematical value (1 == 1.0), objects
// regardless of member order.
bool json_equal(const json::Value& a, const json::Value& b);
// A hash consistent with json_equal.
std::uint64_t json_hash(const json::Value& v);
// -1, 0 or 1 by mathematical value.
int number_compare(const json::Number& a, const json::Number& b);
bool number_is_integer(const json::Number& n);
bool number_is_multiple_of(const json::Number& value, const json::Number& divisor);
// Length in code points of UTF-8 text.
std::size_t code_point_length(std::string_view s);
// The integer value of a number that is a non-negative integer (1.0 counts).
std::optional<std::uint64_t> non_negative_integer(const json::Value& v);

// ---- Formats ----------------------------------------------------------------

// True when `name` is a format this validator checks.
bool format_known(std::string_view name);
// True when `value` is valid for the known format `name`.
bool format_check(std::string_view name, std::string_view value);

// ---- Meta-schemas -----------------------------------------------------------

// The text of a known meta-schema by its URI without fragment, or empty.
std::string_view meta_schema_text(std::string_view uri);

}  // namespace vantorel::schema::detail

namespace vantorel::schema {
struct Validator::Impl : detail::Compiled {};
}  // namespace vantorel::schema
