// Pieces shared by the two deserializers.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace vantorel::json::detail {

std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

inline Error invalid_type(std::string_view found, std::string_view expected) {
  return Error{"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}
inline Error invalid_value(std::string_view found, std::string_view expected) {
  return Error{"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

// A number read as an unsigned integer of at most `max`: a negative integer is
// an invalid value, a float an invalid type.
inline Result<std::uint64_t, Error> number_to_unsigned(const Number& n, std::uint64_t max, std::string_view expected) {
  if (n.kind() == Number::Kind::Unsigned && n.raw_u64() <= max) return n.raw_u64();
  if (n.is_float()) return fail(invalid_type(describe_number(n), expected));
  return fail(invalid_value(describe_number(n), expected));
}

inline Result<std::int64_t, Error> number_to_signed(const Number& n, std::string_view expected) {
  if (n.is_integer()) {
    if (auto v = n.as_i64()) return *v;
  }
  if (n.is_float()) return fail(invalid_type(describe_number(n), expected));
  return fail(invalid_value(describe_number(n), expected));
}

// The position of `name` among an enum's variant names, for read_variant.
inline Result<void, Error> match_variant(std::string_view name, const std::string_view* names, std::size_t count,
                                         std::size_t& out) {
  for (std::size_t k = 0; k < count; ++k) {
    if (names[k] == name) {
      out = k;
      return {};
    }
  }
  return fail(unknown_variant(name, names, count));
}

}  // namespace vantorel::json::detail
