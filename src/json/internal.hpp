// Pieces shared by the two deserializers.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace vantorel::json::detail
