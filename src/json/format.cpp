// Number formatting and value descriptions used by the reader's messages and the writer.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "json/internal.hpp"
#include "json/reader.hpp"

namespace vantorel::json {

// Splits the number into decimal digits and an exponent, then picks a layout by where the point
// falls. The sign is written first, so the rest works on a positive value; a NaN loses its sign.
std::string format_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // signbit also catches -0.0, which v < 0 would miss, so negative zero prints as "-0.0".
  if (std::signbit(v)) {
    out.push_back('-');
    v = -v;
  }
  if (v == 0) return out + "0.0";
  // Shortest round-trip digits, then laid out: plain notation for decimal
  // exponents up to 16 digits, scientific ("1e21", "1.5e-7") beyond.
  char buf[64];
  // With no precision given, to_chars writes the fewest digits that read back as the same double,
  // at most 17, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exp10 = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  const int length = static_cast<int>(digits.size());
  // For 1234.5 the scientific text is "1.2345e+03": digits "12345", length 5, exp10 3, so k is -1
  // and kk is 4.
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  // Whole values. 1e15 has kk 16 and is written out in full with ".0"; 1e16 has kk 17 and becomes
  // "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // Here k is negative, so kk is less than the digit count and at least one digit follows the
    // point.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // 0.00015 has digits "15" and kk -3, so three zeros come before them. The smallest kk allowed
    // is -4: 0.00001 stays plain, 0.000001 becomes "1e-6".
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += "e" + std::to_string(kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += "e" + std::to_string(kk - 1);
  }
  return out;
}

namespace {

// A text in double quotes with the quote, backslash and control characters escaped.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up do not count as below 0x20, so UTF-8 sequences pass
  // through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

namespace detail {

std::string describe_number(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.raw_u64()) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.raw_i64()) + "`";
    case Number::Kind::Float: return "floating point `" + format_double(n.raw_f64()) + "`";
  }
  return {};
}

std::string describe_string(std::string_view s) { return "string " + debug_quote(s); }

}  // namespace detail

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "null";
    // The type has already chosen the case, so the matching accessor is dereferenced without a
    // test.
    case Value::Type::Bool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::Number: return detail::describe_number(*value.as_number());
    case Value::Type::String: return detail::describe_string(*value.as_string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return {};
}

std::string_view type_name(Value::Type t) {
  switch (t) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "boolean";
    case Value::Type::Number: return "number";
    case Value::Type::String: return "string";
    case Value::Type::Array: return "array";
    case Value::Type::Object: return "object";
  }
  return "null";
}

}  // namespace vantorel::json
