#include "schema/builtin.hpp"

#include <array>

namespace vantorel::schema {

namespace {

// The table of built-in schemas; each entry names one record kind's schema.
constexpr std::array<BuiltinSchema, 0> kBuiltinSchemas{};

}  // namespace

std::span<const BuiltinSchema> builtin_schemas() { return kBuiltinSchemas; }

std::optional<std::string_view> builtin_schema_text(std::string_view name) {
  for (const BuiltinSchema& s : builtin_schemas())
    if (s.name == name) return s.text;
  return std::nullopt;
}

}  // namespace vantorel::schema
