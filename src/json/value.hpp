// The JSON value: objects keep insertion order, numbers keep their exact kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantorel::json {

class Value;
struct Member;

// A JSON number as read: a non-negative integer that fits u64, a negative
// integer that fits i64, or anything else as a double.
class Number {
 public:
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };

  Number() = default;
  static Number from_u64(std::uint64_t v) { Number n; n.kind_ = Kind::Unsigned; n.u_ = v; return n; }
  // Non-negative values are stored as unsigned, so each integer has one form.
  static Number from_i64(std::int64_t v) {
    if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
    Number n; n.kind_ = Kind::Signed; n.i_ = v; return n;
  }
  static Number from_f64(double v) { Number n; n.kind_ = Kind::Float; n.f_ = v; return n; }

  Kind kind() const { return kind_; }
  bool is_integer() const { return kind_ != Kind::Float; }
  bool is_float() const { return kind_ == Kind::Float; }
  std::optional<std::uint64_t> as_u64() const {
    if (kind_ == Kind::Unsigned) return u_;
    return std::nullopt;
  }
  std::optional<std::int64_t> as_i64() const {
    if (kind_ == Kind::Signed) return i_;
    if (kind_ == Kind::Unsigned && u_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u_);
    return std::nullopt;
  }
  double as_f64() const {
    switch (kind_) {
      case Kind::Unsigned: return static_cast<double>(u_);
      case Kind::Signed: return static_cast<double>(i_);
      case Kind::Float: return f_;
    }
    return 0;
  }
  std::uint64_t raw_u64() const { return u_; }
  std::int64_t raw_i64() const { return i_; }
  double raw_f64() const { return f_; }

  // Structural equality: the kinds must agree (1 and 1.0 differ).
  bool operator==(const Number& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
      case Kind::Unsigned: return u_ == o.u_;
      case Kind::Signed: return i_ == o.i_;
      case Kind::Float: return f_ == o.f_;
    }
    return false;
  }

 private:
  Kind kind_ = Kind::Unsigned;
  union {
    std::uint64_t u_ = 0;
    std::int64_t i_;
    double f_;
  };
};

using Array = std::vector<Value>;

// A JSON object: members in insertion order, one member per key.
class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  // Defined once Member is complete.
  Object();
  ~Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;

  std::size_t size() const;
  bool empty() const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const Member& at_index(std::size_t i) const;
  Member& at_index(std::size_t i);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sets `key` to `value`: an existing member keeps its place and takes the
  // new value; a new key is appended. Returns the stored value.
  Value& insert(std::string key, Value value);
  // Appends a member whose key the caller knows to be new.
  Value& append_unique(std::string key, Value value);
  bool erase(std::string_view key);
  void reserve(std::size_t n);

  bool operator==(const Object& o) const;

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  Value(bool b) : data_(b) {}  // NOLINT(google-explicit-constructor)
  Value(Number n) : data_(n) {}  // NOLINT(google-explicit-constructor)
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>, int> = 0>
  Value(I v) : data_(Number::from_u64(v)) {}  // NOLINT(google-explicit-constructor)
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>, int> = 0>
  Value(I v) : data_(Number::from_i64(v)) {}  // NOLINT(google-explicit-constructor)
  Value(double d) : data_(Number::from_f64(d)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string s) : data_(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT(google-explicit-constructor)
  Value(Array a) : data_(std::move(a)) {}  // NOLINT(google-explicit-constructor)
  Value(Object o) : data_(std::move(o)) {}  // NOLINT(google-explicit-constructor)

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Each accessor returns null when the value has another type.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const Number* as_number() const { return std::get_if<Number>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  Array* as_array() { return std::get_if<Array>(&data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  Object* as_object() { return std::get_if<Object>(&data_); }

  // The member `key` of an object; null for a missing key or a non-object.
  const Value* get(std::string_view key) const {
    const Object* o = as_object();
    return o ? o->find(key) : nullptr;
  }

  // Structural equality (numbers compare by kind and value).
  bool operator==(const Value& o) const { return data_ == o.data_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

inline Object::Object() = default;
inline Object::~Object() = default;
inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline const Member& Object::at_index(std::size_t i) const { return members_[i]; }
inline Member& Object::at_index(std::size_t i) { return members_[i]; }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }

inline const Value* Object::find(std::string_view key) const {
  for (const Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}
inline Value* Object::find(std::string_view key) {
  for (Member& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}
inline Value& Object::insert(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return append_unique(std::move(key), std::move(value));
}
inline Value& Object::append_unique(std::string key, Value value) {
  members_.push_back(Member{std::move(key), std::move(value)});
  return members_.back().value;
}
inline bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->key == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}
// Like JSON itself, member order does not take part in equality.
inline bool Object::operator==(const Object& o) const {
  if (members_.size() != o.members_.size()) return false;
  for (const Member& m : members_) {
    const Value* other = o.find(m.key);
    if (other == nullptr || !(*other == m.value)) return false;
  }
  return true;
}

// The JSON name of a type as used in messages ("null", "boolean", ...).
std::string_view type_name(Value::Type t);

}  // namespace vantorel::json
