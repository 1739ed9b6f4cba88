/*
 * Builds the wording of JSON read errors. The builders return an Error with only a message, so its
 * line stays 0 and text() gives the bare message until a reader that knows a position adds one.
 * Field and variant names go between backquotes just as given, without escaping.
 */
#include "json/error.hpp"

#include <string>

namespace vantorel::json {

std::string Error::text() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error missing_field(std::string_view field) {
  return Error{"missing field `" + std::string(field) + "`"};
}

Error duplicate_field(std::string_view field) {
  return Error{"duplicate field `" + std::string(field) + "`"};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

Error record_too_short(std::size_t length, std::string_view record, std::size_t fields) {
  return invalid_length(length, std::string(record) + " with " + std::to_string(fields) +
                                    (fields == 1 ? " element" : " elements"));
}

// The array must hold `count` names, but is not read when `count` is 0. Two names join as "`a` or
// `b`", three as "one of `a`, `b`, `c`".
Error unknown_variant(std::string_view found, const std::string_view* variants, std::size_t count) {
  std::string m = "unknown variant `" + std::string(found) + "`, ";
  if (count == 0) return Error{m + "there are no variants"};
  m += "expected ";
  if (count == 1) {
    m += "`" + std::string(variants[0]) + "`";
  } else if (count == 2) {
    m += "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) m += ", ";
      m += "`" + std::string(variants[i]) + "`";
    }
  }
  return Error{m};
}

Error custom_error(std::string message) { return Error{std::move(message)}; }

}  // namespace vantorel::json
