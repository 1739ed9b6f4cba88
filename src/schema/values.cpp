// JSON values under JSON Schema's rules: numbers compare by mathematical
// value, objects regardless of member order.
#include <cfloat>
#include <cmath>
#include <functional>

#include "schema/internal.hpp"

namespace vantorel::schema::detail {

namespace {

using Int128 = __int128;

// A double holds this power of two exactly. It is one more than the largest Int128, and its
// negative is the smallest, hence the ">=" and "<" in the range checks.
constexpr double kTwo127 = 170141183460469231731687303715884105728.0;  // 2^127
// Bounds the recursion of equal_at and hash_at. Below this nesting, equality answers false even
// for identical values, and the hash contributes 0.
constexpr int kMaxDepth = 256;

// The exact integer value of a number, when it has one within 128 bits.
std::optional<Int128> exact_integer(const json::Number& n) {
  switch (n.kind()) {
    case json::Number::Kind::Unsigned: return static_cast<Int128>(n.raw_u64());
    case json::Number::Kind::Signed: return static_cast<Int128>(n.raw_i64());
    case json::Number::Kind::Float: {
      double f = n.raw_f64();
      // The range test must precede the cast, which is undefined for values that do not fit. 1.0
      // gives 1; 1.5 and 1e40 give nothing.
      if (!std::isfinite(f) || f != std::floor(f) || f >= kTwo127 || f < -kTwo127) return std::nullopt;
      return static_cast<Int128>(f);
    }
  }
  return std::nullopt;
}

// Compares an integer with a double.
int compare_int_double(Int128 i, double d) {
  if (std::isnan(d)) return 0;
  if (d >= kTwo127) return -1;
  if (d < -kTwo127) return 1;
  // Comparing against the floor keeps the integer exact; converted to a double, 9007199254740993
  // would round to 9007199254740992. For 3 and 3.5 the floors tie and the leftover fraction makes
  // the integer smaller; for -3 and -3.5 the floor is -4, so the integer is larger.
  double fl = std::floor(d);
  Int128 fi = static_cast<Int128>(fl);
  if (i < fi) return -1;
  if (i > fi) return 1;
  return d > fl ? -1 : 0;
}

bool equal_at(const json::Value& a, const json::Value& b, int depth) {
  if (depth > kMaxDepth) return false;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Value::Type::Null: return true;
    case json::Value::Type::Bool: return *a.as_bool() == *b.as_bool();
    case json::Value::Type::Number: return number_compare(*a.as_number(), *b.as_number()) == 0;
    case json::Value::Type::String: return *a.as_string() == *b.as_string();
    case json::Value::Type::Array: {
      const json::Array& x = *a.as_array();
      const json::Array& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!equal_at(x[i], y[i], depth + 1)) return false;
      return true;
    }
    case json::Value::Type::Object: {
      const json::Object& x = *a.as_object();
      const json::Object& y = *b.as_object();
      // With equal sizes and unique keys, finding each member of x in y is enough; y needs no
      // second pass.
      if (x.size() != y.size()) return false;
      for (const json::Member& m : x) {
        const json::Value* other = y.find(m.key);
        if (other == nullptr || !equal_at(m.value, *other, depth + 1)) return false;
      }
      return true;
    }
  }
  return false;
}

// Each step is reversible, so different inputs never collide here. Zero maps to zero, which is why
// callers add small offsets.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Must stay in step with equal_at: values that compare equal need equal hashes, so a change to one
// usually needs a change to the other.
std::uint64_t hash_at(const json::Value& v, int depth) {
  if (depth > kMaxDepth) return 0;
  switch (v.type()) {
    case json::Value::Type::Null: return 0x9e3779b97f4a7c15ULL;
    case json::Value::Type::Bool: return *v.as_bool() ? 0x12345 : 0x54321;
    case json::Value::Type::Number: {
      const json::Number& n = *v.as_number();
      // Sends 1 and 1.0, or 0 and -0.0, through the same integer so that they hash alike. Only
      // fractions and values outside 128 bits are hashed by their bits.
      if (std::optional<Int128> i = exact_integer(n)) {
        auto u = static_cast<unsigned __int128>(*i);
        return mix(static_cast<std::uint64_t>(u) ^ mix(static_cast<std::uint64_t>(u >> 64) + 7));
      }
      double f = n.as_f64();
      std::uint64_t bits = 0;
      static_assert(sizeof bits == sizeof f);
      __builtin_memcpy(&bits, &f, sizeof bits);
      return mix(bits + 3);
    }
    case json::Value::Type::String: return mix(std::hash<std::string_view>{}(*v.as_string()) + 11);
    case json::Value::Type::Array: {
      std::uint64_t h = 0xabcdef;
      for (const json::Value& e : *v.as_array()) h = mix(h * 31 + hash_at(e, depth + 1));
      return h;
    }
    case json::Value::Type::Object: {
      // Members are summed, which makes their order irrelevant; mixing key and value first keeps
      // each pair bound together. Arrays chain instead, because their order counts.
      std::uint64_t h = 0xfedcba;
      for (const json::Member& m : *v.as_object())
        h += mix(std::hash<std::string_view>{}(m.key) * 131 + hash_at(m.value, depth + 1));
      return h;
    }
  }
  return 0;
}

}  // namespace

int number_compare(const json::Number& a, const json::Number& b) {
  std::optional<Int128> ia = a.is_integer() ? exact_integer(a) : std::nullopt;
  std::optional<Int128> ib = b.is_integer() ? exact_integer(b) : std::nullopt;
  // 128 bits hold both the signed and unsigned 64-bit ranges, so -1 sorts below
  // 18446744073709551615 without wrapping.
  if (ia && ib) return *ia < *ib ? -1 : *ia > *ib ? 1 : 0;
  if (ia) return compare_int_double(*ia, b.raw_f64());
  // The operands are swapped for the helper, so its sign is turned back.
  if (ib) return -compare_int_double(*ib, a.raw_f64());
  double x = a.raw_f64(), y = b.raw_f64();
  return x < y ? -1 : x > y ? 1 : 0;
}

// Has no 128-bit limit, unlike exact_integer: 1e300 counts as an integer here.
bool number_is_integer(const json::Number& n) {
  if (n.is_integer()) return true;
  double f = n.raw_f64();
  return std::isfinite(f) && f == std::floor(f);
}

bool number_is_multiple_of(const json::Number& value, const json::Number& divisor) {
  std::optional<Int128> v = exact_integer(value);
  std::optional<Int128> d = exact_integer(divisor);
  // Whole-valued doubles take this exact path too, so 6.0 is a multiple of 3. A zero divisor falls
  // through and ends as false.
  if (v && d && *d != 0) return *v % *d == 0;
  double q = value.as_f64() / divisor.as_f64();
  // A quotient too large for a double: the exact remainder decides.
  if (std::isinf(q)) return std::fmod(value.as_f64(), divisor.as_f64()) == 0;
  if (!std::isfinite(q)) return false;
  double r = std::nearbyint(q);
  // Decimal fractions are inexact in binary: 0.3 / 0.1 gives 2.9999999999999996, close enough to 3
  // to pass, while 0.35 / 0.1 is about half away from 4 and fails. The relative term takes over
  // for quotients beyond roughly a million, where rounding error outgrows 1e-9.
  double tolerance = std::max(1e-9, std::fabs(q) * 4 * DBL_EPSILON);
  return std::fabs(q - r) <= tolerance;
}

bool json_equal(const json::Value& a, const json::Value& b) { return equal_at(a, b, 0); }

// Equal hashes only suggest equality; confirm with json_equal. Strings go through std::hash, so
// the value should not be stored or compared across builds.
std::uint64_t json_hash(const json::Value& v) { return hash_at(v, 0); }

// Counts the bytes that are not UTF-8 continuation bytes: "é" is two bytes but counts as 1.
// Validity is not checked.
std::size_t code_point_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value& v) {
  const json::Number* n = v.as_number();
  if (n == nullptr) return std::nullopt;
  if (std::optional<std::uint64_t> u = n->as_u64()) return u;
  if (n->is_float()) {
    double f = n->raw_f64();
    // The bound is 2^64, the first double too large for the result type, so the cast is always
    // defined. 3.0 gives 3; -1.0, 2.5 and NaN give nothing.
    if (f >= 0 && f == std::floor(f) && f < 18446744073709551616.0) return static_cast<std::uint64_t>(f);
  }
  return std::nullopt;
}

}  // namespace vantorel::schema::detail
