/*
 * Appends JSON text to one buffer, from single calls or from a whole value walked recursively.
 * Values pass through before_value, which places commas and indentation from a stack with one flag
 * per open container; a key places its own and lets its value follow directly. With a sink, the
 * buffer is emptied into it as chunks fill. Invalid UTF-8 does not stop the writing: it is
 * replaced, and finish reports it. The caller must pair each begin with its end and give a key
 * before each value in an object.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "json/reader.hpp"
#include "json/scan.hpp"
#include "json/text.hpp"

namespace vantorel::json {

void append_quoted(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  const std::size_t n = s.size();
  // Start of the stretch not copied yet, so plain text goes out in blocks. For a"b the scan stops
  // at 1, "a" is copied, `run` becomes 2, and the append after the loop adds "b".
  std::size_t run = 0;
  std::size_t i = 0;
  bool high = false;  // not needed here: the text's UTF-8 is checked apart
  // The bytes to escape are the ones the reader's string scan stops at.
  while ((i = detail::find_string_stop(s.data(), i, n, high)) < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + run, i - run);
    // Steps past the escaped byte; otherwise the next scan would stop at it again.
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  // Two spaces per open container. The end methods pop first, so a closing bracket stands one
  // level left of its elements.
  out_.append(first_.size() * 2, ' ');
}

void Writer::send(std::string_view text) {
  // After one refusal the sink is not called again, so it cannot receive text with a gap in it.
  if (sink_failed_ || text.empty()) return;
  if (!sink_(text)) sink_failed_ = true;
}

bool Writer::flush() {
  if (sink_) {
    send(out_);
    // Cleared even when the sink refused, so that the buffer does not go on growing with text
    // nobody will take.
    out_.clear();
  }
  return !sink_failed_;
}

void Writer::before_value() {
  flush_if_full();
  // key has already written the comma, the indentation and the colon.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  // True means no element yet: begin pushes true, the first element skips the comma and sets
  // false.
  if (!first_.back()) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent();
  first_.back() = false;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
}

void Writer::end_object() {
  // Read before the pop removes it; an empty container gets no line break and stays [] or {}.
  bool empty = first_.back();
  first_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}

void Writer::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (style_ == Style::Pretty && !empty) newline_indent();
  out_.push_back(']');
}

// Needs an open object, since the flag on top of the stack is read without a test.
void Writer::key(std::string_view k) {
  flush_if_full();
  if (!first_.back()) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent();
  first_.back() = false;
  quoted(k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  quoted(s);
}

void Writer::quoted(std::string_view s) {
  if (is_valid_utf8(s)) {
    append_quoted(out_, s);
  } else {
    // Only the first error is kept; the text goes on with replaced bytes, so callers of buffer
    // still get valid UTF-8.
    if (error_.empty()) error_ = "invalid UTF-8 in string";
    append_quoted(out_, utf8_lossy(s));
  }
}

void Writer::raw(std::string_view json) {
  before_value();
  if (sink_ && json.size() >= chunk_) {
    // A large text already written elsewhere goes out as it is, not copied.
    flush();
    // The gathered text, with the comma just placed, must go first or this text would overtake it.
    send(json);
    return;
  }
  out_ += json;
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::number(const Number& n) {
  before_value();
  // Ample for 64-bit integers: the longest, such as -9223372036854775808, take 20 characters, so
  // the conversion cannot run out of room.
  char buf[32];
  switch (n.kind()) {
    case Number::Kind::Unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.raw_u64());
      out_.append(buf, r.ptr);
      break;
    }
    case Number::Kind::Signed: {
      auto r = std::to_chars(buf, buf + sizeof buf, n.raw_i64());
      out_.append(buf, r.ptr);
      break;
    }
    case Number::Kind::Float:
      if (std::isfinite(n.raw_f64())) {
        out_ += format_double(n.raw_f64());
      } else {
        // JSON has no form for infinities or NaN.
        out_ += "null";
      }
      break;
  }
}

void Writer::sorted_object(const Object& o) {
  // Sorts pointers, leaving the object as it is. Nested objects are sorted when value comes back
  // here for them.
  std::vector<const Member*> members;
  members.reserve(o.size());
  for (const Member& m : o) members.push_back(&m);
  std::sort(members.begin(), members.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  begin_object();
  for (const Member* m : members) {
    key(m->key);
    value(m->value);
  }
  end_object();
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: null(); return;
    case Value::Type::Bool: boolean(*v.as_bool()); return;
    case Value::Type::Number: number(*v.as_number()); return;
    case Value::Type::String: string(*v.as_string()); return;
    case Value::Type::Array:
      begin_array();
      for (const Value& item : *v.as_array()) value(item);
      end_array();
      return;
    case Value::Type::Object:
      if (style_ == Style::Canonical) {
        sorted_object(*v.as_object());
        return;
      }
      begin_object();
      for (const Member& m : *v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      return;
  }
}

Result<std::string, std::string> Writer::finish() && {
  // Checked before the last flush, so the rest is not sent; earlier chunks may already have gone.
  // A refusal by the sink is not part of the result: sink_failed tells it.
  if (!error_.empty()) return fail(std::move(error_));
  if (sink_) {
    flush();
    return std::string();
  }
  return std::move(out_);
}

bool is_encodable(const Value& v) {
  switch (v.type()) {
    case Value::Type::String: return is_valid_utf8(*v.as_string());
    case Value::Type::Array:
      for (const Value& item : *v.as_array())
        if (!is_encodable(item)) return false;
      return true;
    case Value::Type::Object:
      for (const Member& m : *v.as_object())
        if (!is_valid_utf8(m.key) || !is_encodable(m.value)) return false;
      return true;
    default: return true;
  }
}

namespace {
std::string write_with(const Value& v, Style style) {
  Writer w(style);
  w.value(v);
  // Takes the buffer instead of calling finish, which would turn replaced bytes into an error.
  return std::move(w.buffer());
}
}  // namespace

std::string write_compact(const Value& v) { return write_with(v, Style::Compact); }
std::string write_pretty(const Value& v) { return write_with(v, Style::Pretty); }
std::string write_canonical(const Value& v) { return write_with(v, Style::Canonical); }

Result<std::string, std::string> encode_compact(const Value& v) {
  Writer w(Style::Compact);
  w.value(v);
  return std::move(w).finish();
}

}  // namespace vantorel::json
