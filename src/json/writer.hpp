// Writing JSON: compact, pretty (two-space indent) and canonical text.
#pragma once

#include <cstddef>
#include <functional>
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
  // Where a streaming writer sends its text; false when the text could not be taken.
  using Sink = std::function<bool(std::string_view)>;

  explicit Writer(Style style = Style::Compact) : style_(style) {}
  // A streaming writer: its text goes to `sink` whenever `chunk` bytes have
  // gathered (a raw text of that size or more goes straight through), so a
  // large answer is never held whole. `finish` sends the rest and returns
  // the empty text; after a refusal nothing more is sent (see sink_failed).
  Writer(Style style, Sink sink, std::size_t chunk = std::size_t{1} << 16)
      : style_(style), sink_(std::move(sink)), chunk_(chunk) {}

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
  // The text so far (for callers that know their strings are valid); for a
  // streaming writer, what has not been sent yet.
  std::string& buffer() { return out_; }
  // For a streaming writer: sends what is gathered; false once the sink has
  // refused any text.
  bool flush();
  bool sink_failed() const { return sink_failed_; }

 private:
  void before_value();
  void newline_indent();
  void sorted_object(const Object& o);
  void quoted(std::string_view s);
  void flush_if_full() {
    if (sink_ && out_.size() >= chunk_) flush();
  }
  void send(std::string_view text);

  std::string out_;
  Style style_;
  std::string error_;
  // Per open container: whether it has had an element yet.
  std::basic_string<bool> first_;
  bool after_key_ = false;
  Sink sink_;
  std::size_t chunk_ = 0;
  bool sink_failed_ = false;
};

// Appends `s` as a JSON string literal (with quotes) to `out`.
void append_quoted(std::string& out, std::string_view s);

// True when every text and key in `v` is valid UTF-8, so that writing it
// cannot fail.
bool is_encodable(const Value& v);

// Writes a value. These never fail for values whose strings are valid UTF-8;
// invalid bytes are replaced by U+FFFD.
std::string write_compact(const Value& v);
std::string write_pretty(const Value& v);
std::string write_canonical(const Value& v);
// Like write_compact, but refuses a value holding invalid UTF-8.
Result<std::string, std::string> encode_compact(const Value& v);

}  // namespace vantorel::json
