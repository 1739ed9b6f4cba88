#include "schema/builtin.hpp"

#include <array>

namespace vantorel::schema {

namespace {

// "governance/frozen-surface.json": globs of protected paths, each with a reason.
constexpr std::string_view kFrozenSurfaceSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "frozen-surface.schema.json",
  "type": "object",
  "required": ["version", "protected"],
  "properties": {
    "version": {"type": "integer", "minimum": 1},
    "protected": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["glob", "reason"],
        "properties": {
          "glob": {"type": "string", "minLength": 1},
          "reason": {"type": "string", "minLength": 1},
          "symbols": {"type": "array", "items": {"type": "string"}}
        }
      }
    }
  }
}
)json";

// "governance/invariants.json": the repository's invariants.
constexpr std::string_view kInvariantsSchema = R"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "invariants.schema.json",
  "type": "object",
  "required": ["version", "invariants"],
  "properties": {
    "version": {"type": "integer", "minimum": 1},
    "invariants": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "required": ["id", "statement", "rationale", "escalation", "enforced_by"],
        "properties": {
          "id": {"type": "string", "pattern": "^INV-[0-9]+$"},
          "statement": {"type": "string", "minLength": 1},
          "rationale": {"type": "string", "minLength": 1},
          "escalation": {"type": "string", "minLength": 1},
          "enforced_by": {
            "type": ["string", "null"],
            "description": "Machine rule that enforces this invariant, or null when only human review can."
          }
        }
      }
    }
  }
}
)json";

// The table of built-in schemas; each entry names one record kind's schema.
// The order is fixed: evidence run, frozen surface, invariants, work item,
// adopter fleet, verification profile, assurance mapping (missing kinds are
// added in their place as their checks arrive).
constexpr std::array<BuiltinSchema, 2> kBuiltinSchemas{{
    {"frozen-surface.schema.json", kFrozenSurfaceSchema},
    {"invariants.schema.json", kInvariantsSchema},
}};

}  // namespace

std::span<const BuiltinSchema> builtin_schemas() { return kBuiltinSchemas; }

std::optional<std::string_view> builtin_schema_text(std::string_view name) {
  for (const BuiltinSchema& s : builtin_schemas())
    if (s.name == name) return s.text;
  return std::nullopt;
}

}  // namespace vantorel::schema
