// The strict JSON text reader: one pass over the bytes, positions for every
// error, a nesting limit of 128 for values that are read, and a non-recursive
// skip for values that are not.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "json/internal.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"

namespace vantorel::json {
namespace {

constexpr int kDepthLimit = 128;

namespace msg {
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

// A number as the reader produced it.
struct ParsedNumber {
  Number value;
};

class TextDeserializer final : public Deserializer {
 public:
  explicit TextDeserializer(std::string_view text) : s_(text) {}

  Status read_string(std::string& out, std::string_view expected) override;
  Status read_bool(bool& out) override;
  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override;
  Status read_signed(std::int64_t& out, std::string_view expected) override;
  Status read_f64(double& out) override;
  Status read_value(Value& out) override;
  Status skip() override;
  Result<bool, Error> read_option() override;
  Status read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) override;
  Status read_map(std::string_view expected, FunctionRef<Status(std::string&&, Deserializer&)> entry) override;
  Status read_record(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) override;
  Status read_variant(const std::string_view* names, std::size_t count, std::size_t& out) override;

  Status finish();

 private:
  // ---- Bytes and positions ----
  bool at_end() const { return i_ >= s_.size(); }
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  int peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  void eat() { ++i_; }
  int next() { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_++]) : -1; }
  int skip_whitespace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
    return peek();
  }

  Error at(std::size_t index, std::string message) const {
    std::size_t start_of_line = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        start_of_line = k + 1;
      }
    }
    return Error{std::move(message), line, index - start_of_line};
  }
  // Position of the last byte read.
  Error error(std::string message) const { return at(i_, std::move(message)); }
  // Position of the byte about to be read.
  Error peek_error(std::string message) const { return at(std::min(s_.size(), i_ + 1), std::move(message)); }
  // Gives an error without a position the position reached so far.
  Error fix(Error e) const {
    if (e.has_position()) return e;
    Error p = error(std::move(e.message));
    return p;
  }

  // ---- Scalars ----
  Status parse_ident(const char* rest);
  Result<Number, Error> parse_integer(bool positive);
  Result<Number, Error> parse_number_tail(bool positive, std::size_t start, bool overflowed, std::uint64_t significand);
  Status parse_string_body(std::string& out);
  Status parse_escape(std::string& out);
  Result<std::uint16_t, Error> decode_hex_escape();
  Status ignore_integer();
  Status ignore_decimal();
  Status ignore_exponent();
  Status ignore_string_body();
  // A number where `expected` is wanted; anything else is an invalid type.
  Result<Number, Error> read_number(std::string_view expected);
  // Consumes what a typed read did not expect and describes it.
  Error peek_invalid_type(std::string_view expected);

  // ---- Containers ----
  Result<bool, Error> has_next(bool& first, char close);
  Result<bool, Error> has_next_element(bool& first) { return has_next(first, ']'); }
  Result<bool, Error> has_next_key(bool& first) { return has_next(first, '}'); }
  Status parse_object_colon();
  Status end_seq();
  Status end_map();
  Status enter();
  void leave() { ++depth_left_; }
  Status read_key(std::string& key);
  // Runs the body of a container whose opening bracket is next, with the
  // nesting check, the closing check and error positions as typed reads need.
  template <class Body>
  Status container(bool object, Body&& body);

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = kDepthLimit;
};

// ---------------------------------------------------------------------------
// Scalars

Status TextDeserializer::parse_ident(const char* rest) {
  for (const char* p = rest; *p; ++p) {
    int c = next();
    if (c < 0) return fail(error(msg::kEofValue));
    if (c != static_cast<unsigned char>(*p)) return fail(error(msg::kExpectedIdent));
  }
  return {};
}

Result<Number, Error> TextDeserializer::parse_integer(bool positive) {
  const std::size_t start = positive ? i_ : i_ - 1;
  int c = next();
  if (c < 0) return fail(error(msg::kEofValue));
  if (c == '0') {
    int p = peek_or_null();
    if (p >= '0' && p <= '9') return fail(peek_error(msg::kInvalidNumber));
    return parse_number_tail(positive, start, false, 0);
  }
  if (c < '1' || c > '9') return fail(error(msg::kInvalidNumber));
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  bool overflowed = false;
  for (;;) {
    int p = peek_or_null();
    if (p < '0' || p > '9') break;
    std::uint64_t digit = static_cast<std::uint64_t>(p - '0');
    if (!overflowed && (significand > (UINT64_MAX - digit) / 10)) overflowed = true;
    if (!overflowed) significand = significand * 10 + digit;
    eat();
  }
  return parse_number_tail(positive, start, overflowed, significand);
}

Result<Number, Error> TextDeserializer::parse_number_tail(bool positive, std::size_t start, bool overflowed,
                                                          std::uint64_t significand) {
  bool is_float = overflowed;
  int p = peek_or_null();
  if (p == '.') {
    is_float = true;
    eat();
    bool digit = false;
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      eat();
      digit = true;
    }
    if (!digit) {
      if (at_end()) return fail(peek_error(msg::kEofValue));
      return fail(peek_error(msg::kInvalidNumber));
    }
    p = peek_or_null();
  }
  if (p == 'e' || p == 'E') {
    is_float = true;
    eat();
    int sign = peek_or_null();
    if (sign == '+' || sign == '-') eat();
    int c = next();
    if (c < 0) return fail(error(msg::kEofValue));
    if (c < '0' || c > '9') return fail(error(msg::kInvalidNumber));
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  }
  if (!is_float) {
    if (positive) return Number::from_u64(significand);
    if (significand == 0) return Number::from_f64(-0.0);
    if (significand <= (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      return Number::from_i64(static_cast<std::int64_t>(0 - significand));
    }
    return Number::from_f64(-static_cast<double>(significand));
  }
  // The syntax is checked; strtod gives the correctly rounded value.
  std::string text(s_.substr(start, i_ - start));
  errno = 0;
  double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) return fail(error(msg::kNumberOutOfRange));
  return Number::from_f64(v);
}

Result<std::uint16_t, Error> TextDeserializer::decode_hex_escape() {
  if (s_.size() < i_ + 4) {
    i_ = s_.size();
    return fail(error(msg::kEofString));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_++];
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else return fail(error(msg::kInvalidEscape));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Status TextDeserializer::parse_escape(std::string& out) {
  int c = next();
  if (c < 0) return fail(error(msg::kEofString));
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return fail(error(msg::kInvalidEscape));
  }
  auto first = decode_hex_escape();
  if (!first) return fail(std::move(first).error());
  std::uint32_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(error(msg::kLoneLeadingSurrogate));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (at_end()) return fail(error(msg::kEofString));
  if (peek() != '\\') {
    eat();
    return fail(error(msg::kUnexpectedEndOfHex));
  }
  eat();
  if (at_end()) return fail(error(msg::kEofString));
  if (peek() != 'u') {
    eat();
    return fail(error(msg::kUnexpectedEndOfHex));
  }
  eat();
  auto second = decode_hex_escape();
  if (!second) return fail(std::move(second).error());
  std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(msg::kLoneLeadingSurrogate));
  append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

Status TextDeserializer::parse_string_body(std::string& out) {
  out.clear();
  std::size_t start = i_;
  bool raw_ascii = true;
  for (;;) {
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) raw_ascii = false;
      ++i_;
    }
    if (at_end()) return fail(error(msg::kEofString));
    char c = s_[i_];
    if (c == '"') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      if (!raw_ascii && !is_valid_utf8(out)) return fail(error(msg::kInvalidCodePoint));
      return {};
    }
    if (c == '\\') {
      out.append(s_.data() + start, i_ - start);
      ++i_;
      VANTOREL_TRY(parse_escape(out));
      start = i_;
      continue;
    }
    ++i_;
    return fail(error(msg::kControlCharacter));
  }
}

Status TextDeserializer::ignore_string_body() {
  for (;;) {
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (at_end()) return fail(error(msg::kEofString));
    char c = s_[i_];
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c == '\\') {
      ++i_;
      int e = next();
      if (e < 0) return fail(error(msg::kEofString));
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          auto h = decode_hex_escape();
          if (!h) return fail(std::move(h).error());
          break;
        }
        default: return fail(error(msg::kInvalidEscape));
      }
      continue;
    }
    return fail(error(msg::kControlCharacter));
  }
}

Status TextDeserializer::ignore_integer() {
  int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0;
  if (i_ < s_.size()) ++i_;
  if (c == '0') {
    int p = peek_or_null();
    if (p >= '0' && p <= '9') return fail(peek_error(msg::kInvalidNumber));
  } else if (c >= '1' && c <= '9') {
    while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  } else {
    return fail(error(msg::kInvalidNumber));
  }
  int p = peek_or_null();
  if (p == '.') return ignore_decimal();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return {};
}

Status TextDeserializer::ignore_decimal() {
  eat();
  bool digit = false;
  while (peek_or_null() >= '0' && peek_or_null() <= '9') {
    eat();
    digit = true;
  }
  if (!digit) return fail(peek_error(msg::kInvalidNumber));
  int p = peek_or_null();
  if (p == 'e' || p == 'E') return ignore_exponent();
  return {};
}

Status TextDeserializer::ignore_exponent() {
  eat();
  int sign = peek_or_null();
  if (sign == '+' || sign == '-') eat();
  int c = i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0;
  if (i_ < s_.size()) ++i_;
  if (c < '0' || c > '9') return fail(error(msg::kInvalidNumber));
  while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
  return {};
}

Error TextDeserializer::peek_invalid_type(std::string_view expected) {
  std::string found;
  switch (peek_or_null()) {
    case 'n':
      eat();
      if (Status s = parse_ident("ull"); !s) return std::move(s).error();
      found = "null";
      break;
    case 't':
      eat();
      if (Status s = parse_ident("rue"); !s) return std::move(s).error();
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (Status s = parse_ident("alse"); !s) return std::move(s).error();
      found = "boolean `false`";
      break;
    case '-': {
      eat();
      auto n = parse_integer(false);
      if (!n) return std::move(n).error();
      found = detail::describe_number(*n);
      break;
    }
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = parse_integer(true);
      if (!n) return std::move(n).error();
      found = detail::describe_number(*n);
      break;
    }
    case '"': {
      eat();
      std::string text;
      if (Status s = parse_string_body(text); !s) return std::move(s).error();
      found = detail::describe_string(text);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(msg::kExpectedValue);
  }
  return fix(detail::invalid_type(found, expected));
}

// ---------------------------------------------------------------------------
// Containers

Status TextDeserializer::enter() {
  if (--depth_left_ == 0) return fail(peek_error(msg::kRecursionLimit));
  eat();
  return {};
}

// Steps past the comma between members and reports whether another member
// follows; `close` ends the container.
Result<bool, Error> TextDeserializer::has_next(bool& first, char close) {
  const bool list = close == ']';
  int c = skip_whitespace();
  if (c == close) return false;
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c >= 0) {
    if (!first) return fail(peek_error(list ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
    first = false;
  } else {
    return fail(peek_error(list ? msg::kEofList : msg::kEofObject));
  }
  if (c == close) return fail(peek_error(msg::kTrailingComma));
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (!list && c != '"') return fail(peek_error(msg::kKeyMustBeString));
  return true;
}

Status TextDeserializer::parse_object_colon() {
  int c = skip_whitespace();
  if (c == ':') {
    eat();
    return {};
  }
  if (c >= 0) return fail(peek_error(msg::kExpectedColon));
  return fail(peek_error(msg::kEofObject));
}

Status TextDeserializer::end_seq() {
  int c = skip_whitespace();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == ',') {
    eat();
    if (skip_whitespace() == ']') return fail(peek_error(msg::kTrailingComma));
    return fail(peek_error(msg::kTrailingCharacters));
  }
  if (c >= 0) return fail(peek_error(msg::kTrailingCharacters));
  return fail(peek_error(msg::kEofList));
}

Status TextDeserializer::end_map() {
  int c = skip_whitespace();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == ',') return fail(peek_error(msg::kTrailingComma));
  if (c >= 0) return fail(peek_error(msg::kTrailingCharacters));
  return fail(peek_error(msg::kEofObject));
}

Status TextDeserializer::read_key(std::string& key) {
  eat();  // the opening quote, seen by has_next_key
  return parse_string_body(key);
}

template <class Body>
Status TextDeserializer::container(bool object, Body&& body) {
  VANTOREL_TRY(enter());
  Status ret = body();
  leave();
  // The closing check runs even after a failure: it moves the position that an
  // error without one of its own is given.
  Status end = object ? end_map() : end_seq();
  if (!ret) return fail(fix(std::move(ret).error()));
  if (!end) return fail(fix(std::move(end).error()));
  return {};
}

// ---------------------------------------------------------------------------
// Typed reads

Status TextDeserializer::read_string(std::string& out, std::string_view expected) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c != '"') return fail(peek_invalid_type(expected));
  eat();
  return parse_string_body(out);
}

Status TextDeserializer::read_bool(bool& out) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c == 't') {
    eat();
    VANTOREL_TRY(parse_ident("rue"));
    out = true;
    return {};
  }
  if (c == 'f') {
    eat();
    VANTOREL_TRY(parse_ident("alse"));
    out = false;
    return {};
  }
  return fail(peek_invalid_type("a boolean"));
}

Result<Number, Error> TextDeserializer::read_number(std::string_view expected) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c == '-') {
    eat();
    return parse_integer(false);
  }
  if (c >= '0' && c <= '9') return parse_integer(true);
  return fail(peek_invalid_type(expected));
}

Status TextDeserializer::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n).error());
  auto v = detail::number_to_unsigned(*n, max, expected);
  if (!v) return fail(fix(std::move(v).error()));
  out = *v;
  return {};
}

Status TextDeserializer::read_signed(std::int64_t& out, std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return fail(std::move(n).error());
  auto v = detail::number_to_signed(*n, expected);
  if (!v) return fail(fix(std::move(v).error()));
  out = *v;
  return {};
}

Status TextDeserializer::read_f64(double& out) {
  auto n = read_number("f64");
  if (!n) return fail(std::move(n).error());
  out = n->as_f64();
  return {};
}

Status TextDeserializer::read_value(Value& out) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  switch (c) {
    case 'n':
      eat();
      VANTOREL_TRY(parse_ident("ull"));
      out = Value();
      return {};
    case 't':
      eat();
      VANTOREL_TRY(parse_ident("rue"));
      out = Value(true);
      return {};
    case 'f':
      eat();
      VANTOREL_TRY(parse_ident("alse"));
      out = Value(false);
      return {};
    case '-': {
      eat();
      auto n = parse_integer(false);
      if (!n) return fail(std::move(n).error());
      out = Value(*n);
      return {};
    }
    case '"': {
      eat();
      std::string s;
      VANTOREL_TRY(parse_string_body(s));
      out = Value(std::move(s));
      return {};
    }
    case '[': {
      VANTOREL_TRY(enter());
      Array items;
      bool first = true;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        items.emplace_back();
        VANTOREL_TRY(read_value(items.back()));
      }
      leave();
      VANTOREL_TRY(end_seq());
      out = Value(std::move(items));
      return {};
    }
    case '{': {
      VANTOREL_TRY(enter());
      Object members;
      // Large objects get an index so that repeated keys are found quickly.
      std::unordered_map<std::string, std::size_t> index;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        VANTOREL_TRY(read_key(key));
        VANTOREL_TRY(parse_object_colon());
        Value v;
        VANTOREL_TRY(read_value(v));
        if (members.size() < 16) {
          if (Value* existing = members.find(key)) {
            *existing = std::move(v);
            continue;
          }
        } else {
          if (index.empty()) {
            for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members.at_index(k).key, k);
          }
          auto [it, inserted] = index.emplace(key, members.size());
          if (!inserted) {
            members.at_index(it->second).value = std::move(v);
            continue;
          }
        }
        members.append_unique(std::move(key), std::move(v));
        key.clear();
      }
      leave();
      VANTOREL_TRY(end_map());
      out = Value(std::move(members));
      return {};
    }
    default:
      if (c >= '0' && c <= '9') {
        auto n = parse_integer(true);
        if (!n) return fail(std::move(n).error());
        out = Value(*n);
        return {};
      }
      return fail(peek_error(msg::kExpectedValue));
  }
}

Status TextDeserializer::skip() {
  // An explicit stack of open brackets instead of recursion: skipped values
  // have no nesting limit.
  std::string stack;
  int enclosing = 0;
  for (;;) {
    int c = skip_whitespace();
    if (c < 0) return fail(peek_error(msg::kEofValue));
    int frame = 0;
    switch (c) {
      case 'n': eat(); VANTOREL_TRY(parse_ident("ull")); break;
      case 't': eat(); VANTOREL_TRY(parse_ident("rue")); break;
      case 'f': eat(); VANTOREL_TRY(parse_ident("alse")); break;
      case '-': eat(); VANTOREL_TRY(ignore_integer()); break;
      case '"': eat(); VANTOREL_TRY(ignore_string_body()); break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        eat();
        frame = c;
        break;
      default:
        if (c >= '0' && c <= '9') {
          VANTOREL_TRY(ignore_integer());
          break;
        }
        return fail(peek_error(msg::kExpectedValue));
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!stack.empty()) {
      accept_comma = true;
      frame = static_cast<unsigned char>(stack.back());
      stack.pop_back();
    } else {
      return {};
    }
    for (;;) {
      int p = skip_whitespace();
      if (p == ',' && accept_comma) {
        eat();
        break;
      }
      if ((p == ']' && frame == '[') || (p == '}' && frame == '{')) {
        eat();
        if (stack.empty()) return {};
        frame = static_cast<unsigned char>(stack.back());
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (p >= 0) {
        if (accept_comma) {
          return fail(peek_error(frame == '[' ? msg::kExpectedListCommaOrEnd : msg::kExpectedObjectCommaOrEnd));
        }
        break;
      }
      return fail(peek_error(frame == '[' ? msg::kEofList : msg::kEofObject));
    }
    if (frame == '{') {
      int p = skip_whitespace();
      if (p == '"') {
        eat();
      } else if (p >= 0) {
        return fail(peek_error(msg::kKeyMustBeString));
      } else {
        return fail(peek_error(msg::kEofObject));
      }
      VANTOREL_TRY(ignore_string_body());
      p = skip_whitespace();
      if (p == ':') {
        eat();
      } else if (p >= 0) {
        return fail(peek_error(msg::kExpectedColon));
      } else {
        return fail(peek_error(msg::kEofObject));
      }
    }
    enclosing = frame;
  }
}

Result<bool, Error> TextDeserializer::read_option() {
  if (skip_whitespace() == 'n') {
    eat();
    VANTOREL_TRY(parse_ident("ull"));
    return false;
  }
  return true;
}

Status TextDeserializer::read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c != '[') return fail(peek_invalid_type(expected));
  return container(false, [&]() -> Status {
    bool first = true;
    for (;;) {
      auto more = has_next_element(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) return {};
      VANTOREL_TRY(element(*this));
    }
  });
}

Status TextDeserializer::read_map(std::string_view expected,
                                  FunctionRef<Status(std::string&&, Deserializer&)> entry) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c != '{') return fail(peek_invalid_type(expected));
  return container(true, [&]() -> Status {
    bool first = true;
    for (;;) {
      auto more = has_next_key(first);
      if (!more) return fail(std::move(more).error());
      if (!*more) return {};
      std::string key;
      VANTOREL_TRY(read_key(key));
      VANTOREL_TRY(parse_object_colon());
      VANTOREL_TRY(entry(std::move(key), *this));
    }
  });
}

Status TextDeserializer::read_record(const RecordShape& shape,
                                     FunctionRef<Status(std::size_t, Deserializer&)> field) {
  int c = skip_whitespace();
  if (c < 0) return fail(peek_error(msg::kEofValue));
  if (c == '[') {
    return container(false, [&]() -> Status {
      bool first = true;
      for (std::size_t k = 0; k < shape.count; ++k) {
        auto more = has_next_element(first);
        if (!more) return fail(std::move(more).error());
        if (*more) {
          VANTOREL_TRY(field(k, *this));
        } else if (shape.fields[k].presence != Presence::Defaulted) {
          return fail(invalid_length(k, shape.positional));
        }
      }
      return {};
    });
  }
  if (c == '{') {
    return container(true, [&]() -> Status {
      bool seen[kMaxRecordFields] = {};
      bool first = true;
      std::string key;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        VANTOREL_TRY(read_key(key));
        std::size_t k = 0;
        while (k < shape.count && shape.fields[k].name != key) ++k;
        if (k < shape.count) {
          if (seen[k]) return fail(duplicate_field(shape.fields[k].name));
          VANTOREL_TRY(parse_object_colon());
          VANTOREL_TRY(field(k, *this));
          seen[k] = true;
        } else {
          VANTOREL_TRY(parse_object_colon());
          VANTOREL_TRY(skip());
        }
      }
      for (std::size_t k = 0; k < shape.count; ++k) {
        if (!seen[k] && shape.fields[k].presence == Presence::Required) {
          return fail(missing_field(shape.fields[k].name));
        }
      }
      return {};
    });
  }
  return fail(peek_invalid_type(shape.name));
}

Status TextDeserializer::read_variant(const std::string_view* names, std::size_t count, std::size_t& out) {
  auto match = [&](const std::string& name) -> Status {
    for (std::size_t k = 0; k < count; ++k) {
      if (names[k] == name) {
        out = k;
        return {};
      }
    }
    return fail(unknown_variant(name, names, count));
  };
  int c = skip_whitespace();
  if (c == '"') {
    eat();
    std::string name;
    VANTOREL_TRY(parse_string_body(name));
    Status s = match(name);
    if (!s) return fail(fix(std::move(s).error()));
    return {};
  }
  if (c == '{') {
    VANTOREL_TRY(enter());
    std::string name;
    Status s = read_string(name, "variant identifier");
    if (s) {
      s = match(name);
      if (!s) s = fail(fix(std::move(s).error()));
    }
    if (s) s = parse_object_colon();
    if (s) {
      // A unit variant carries null.
      int v = skip_whitespace();
      if (v == 'n') {
        eat();
        s = parse_ident("ull");
      } else if (v < 0) {
        s = fail(peek_error(msg::kEofValue));
      } else {
        s = fail(peek_invalid_type("unit"));
      }
    }
    leave();
    if (!s) return s;
    int e = skip_whitespace();
    if (e == '}') {
      eat();
      return {};
    }
    if (e >= 0) return fail(error(msg::kExpectedValue));
    return fail(error(msg::kEofObject));
  }
  if (c < 0) return fail(peek_error(msg::kEofValue));
  return fail(peek_error(msg::kExpectedValue));
}

Status TextDeserializer::finish() {
  if (skip_whitespace() >= 0) return fail(peek_error(msg::kTrailingCharacters));
  return {};
}

}  // namespace

std::unique_ptr<Deserializer> text_deserializer(std::string_view text) {
  return std::make_unique<TextDeserializer>(text);
}

Status finish_text(Deserializer& d) { return static_cast<TextDeserializer&>(d).finish(); }

Result<Value, Error> parse(std::string_view text) { return from_text<Value>(text); }

}  // namespace vantorel::json
