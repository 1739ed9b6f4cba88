// The error of a JSON read: a message and, for reads from text, a position.
#pragma once

#include <cstddef>
#include <string>

namespace vantorel::json {

struct Error {
  std::string message;
  // 1-based line and column of the problem; line 0 means "no position"
  // (errors from reading a value rather than text).
  std::size_t line = 0;
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line L column C" when it has a position.
  std::string text() const;
};

// The record-level texts shared by every typed reader.
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error invalid_length(std::size_t length, std::string_view expected);
// An array that ends before a record's field `length` that it must hold:
// "invalid length 2, expected struct Name with 3 elements".
Error record_too_short(std::size_t length, std::string_view record, std::size_t fields);
Error unknown_variant(std::string_view found, const std::string_view* variants, std::size_t count);
Error custom_error(std::string message);

}  // namespace vantorel::json
