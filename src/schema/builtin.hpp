// The JSON Schemas built into the engine, looked up by exact name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace vantorel::schema {

struct BuiltinSchema {
  std::string_view name;  // e.g. "work-item.schema.json"
  std::string_view text;  // the schema as JSON text
};

// Every built-in schema, in a fixed order.
std::span<const BuiltinSchema> builtin_schemas();

// The text of the built-in schema named exactly `name` (case-sensitive).
std::optional<std::string_view> builtin_schema_text(std::string_view name);

}  // namespace vantorel::schema
