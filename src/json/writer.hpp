// Writing JSON: compact, pretty (two-space indent) and canonical text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "json/value.hpp"

namespace vantorel::json {

enum class Style : unsigned char {
  Compact,    // no whitespace at all
  Pretty,     // two-space indent, "key": value, empty containers as [] and {}
  Canonical,  // compact, object members sorted by key bytes at every level
};

// A streaming writer for records written field by field. Keys and strings must
// be valid UTF-8; the first invalid one is remembered and reported by `finish`.
class Writer {
 public:
  explicit Writer(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void number(const Number& n);
  void u64(std::uint64_t v) { number(Number::from_u64(v)); }
  void i64(std::int64_t v) { number(Number::from_i64(v)); }
  void value(const Value& v);
  // Writes text that is already one complete JSON value in this writer's style.
  void raw(std::string_view json);

  // The text, or the encoding error ("invalid UTF-8 in string").
  Result<std::string, std::string> finish() &&;
  // The text so far (for callers that know their strings are valid).
  std::string& buffer() { return out_; }

 private:
  void before_value();
  void newline_indent();
  void sorted_object(const Object& o);
  void quoted(std::string_view s);

  std::string out_;
  Style style_;
  std::string error_;
  // Per open container: whether it has had an element yet.
  std::basic_string<bool> first_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal (with quotes) to `out`.
void append_quoted(std::string& out, std::string_view s);

// Writes a value. These never fail for values whose strings are valid UTF-8;
// invalid bytes are replaced by U+FFFD.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
std::string write_canonical(const Value& v);
// Like write_compact, but refuses a value holding invalid UTF-8.
Result<std::string, std::string> encode_compact(const Value& v);

}  // namespace vantorel::json
