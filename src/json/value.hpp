// The JSON value: objects keep insertion order, numbers keep their exact kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__GLIBCXX__)
#define VANTOREL_JSON_STRING_TAGGED 1
#else
#define VANTOREL_JSON_STRING_TAGGED 0
#endif

namespace vantorel::json {

class Value;
struct Member;
namespace detail {
struct ObjectBuilder;
}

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
  // The text reader moves the members it gathered in one step each.
  friend struct detail::ObjectBuilder;
  std::vector<Member> members_;
};

class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept { set_tag(Type::Null); }
  Value(std::nullptr_t) noexcept { set_tag(Type::Null); }  // NOLINT(google-explicit-constructor)
  Value(bool b) noexcept {  // NOLINT(google-explicit-constructor)
    set_tag(Type::Bool);
    ::new (payload()) bool(b);
  }
  Value(Number n) noexcept {  // NOLINT(google-explicit-constructor)
    set_tag(Type::Number);
    ::new (payload()) Number(n);
  }
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_unsigned_v<I>, int> = 0>
  Value(I v) noexcept : Value(Number::from_u64(v)) {}  // NOLINT(google-explicit-constructor)
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && std::is_signed_v<I>, int> = 0>
  Value(I v) noexcept : Value(Number::from_i64(v)) {}  // NOLINT(google-explicit-constructor)
  Value(double d) noexcept : Value(Number::from_f64(d)) {}  // NOLINT(google-explicit-constructor)
  Value(std::string s) noexcept { construct_string(std::move(s)); }  // NOLINT(google-explicit-constructor)
  Value(std::string_view s) { construct_string(s); }  // NOLINT(google-explicit-constructor)
  Value(const char* s) { construct_string(std::string_view(s)); }  // NOLINT(google-explicit-constructor)
  Value(Array a) noexcept;  // NOLINT(google-explicit-constructor)
  Value(Object o) noexcept;  // NOLINT(google-explicit-constructor)

  Value(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(const Value& o);
  Value& operator=(Value&& o) noexcept;
  ~Value() { destroy(); }

  Type type() const noexcept {
#if VANTOREL_JSON_STRING_TAGGED
    // Every constructor writes the first word; the compiler cannot see that
    // std::string's does.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    std::uint64_t word;
    std::memcpy(&word, storage_, sizeof word);
    return word < kTagLimit ? static_cast<Type>(word) : Type::String;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
    return tag_;
#endif
  }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Each accessor returns null when the value has another type.
  const bool* as_bool() const { return is_bool() ? std::launder(reinterpret_cast<const bool*>(payload())) : nullptr; }
  const Number* as_number() const {
    return is_number() ? std::launder(reinterpret_cast<const Number*>(payload())) : nullptr;
  }
  const std::string* as_string() const { return is_string() ? &string_ref() : nullptr; }
  std::string* as_string() { return is_string() ? &string_ref() : nullptr; }
  const Array* as_array() const { return is_array() ? &array_ref() : nullptr; }
  Array* as_array() { return is_array() ? &array_ref() : nullptr; }
  const Object* as_object() const { return is_object() ? &object_ref() : nullptr; }
  Object* as_object() { return is_object() ? &object_ref() : nullptr; }

  // The member `key` of an object; null for a missing key or a non-object.
  const Value* get(std::string_view key) const;

  // Structural equality (numbers compare by kind and value).
  bool operator==(const Value& o) const;

 private:
  // A value takes the room of one text (32 bytes), not a text and a tag:
  // where the standard library keeps a text's data pointer in its first word
  // (libstdc++; the pointer is never null, even when moved from), a number
  // below 4096 in that word cannot be a text and names the other kinds, whose
  // contents follow it. Elsewhere a tag byte follows the storage.
#if VANTOREL_JSON_STRING_TAGGED
  static constexpr std::size_t kPayloadOffset = sizeof(std::uint64_t);
  static constexpr std::size_t kStorageSize = sizeof(std::string) > 32 ? sizeof(std::string) : 32;
  static constexpr std::uint64_t kTagLimit = 4096;
#else
  static constexpr std::size_t kPayloadOffset = 0;
  static constexpr std::size_t kStorageSize =
      sizeof(std::string) > 3 * sizeof(void*) ? sizeof(std::string) : 3 * sizeof(void*);
#endif

  void set_tag(Type t) noexcept {
#if VANTOREL_JSON_STRING_TAGGED
    const std::uint64_t word = static_cast<std::uint64_t>(t);
    std::memcpy(storage_, &word, sizeof word);
#else
    tag_ = t;
#endif
  }
  void construct_string(std::string&& s) noexcept {
    ::new (static_cast<void*>(storage_)) std::string(std::move(s));
#if !VANTOREL_JSON_STRING_TAGGED
    tag_ = Type::String;
#endif
  }
  void construct_string(std::string_view s) {
    ::new (static_cast<void*>(storage_)) std::string(s.data(), s.size());
#if !VANTOREL_JSON_STRING_TAGGED
    tag_ = Type::String;
#endif
  }
  void* payload() noexcept { return storage_ + kPayloadOffset; }
  const void* payload() const noexcept { return storage_ + kPayloadOffset; }
  std::string& string_ref() noexcept { return *std::launder(reinterpret_cast<std::string*>(storage_)); }
  const std::string& string_ref() const noexcept {
    return *std::launder(reinterpret_cast<const std::string*>(storage_));
  }
  Array& array_ref() noexcept { return *std::launder(reinterpret_cast<Array*>(payload())); }
  const Array& array_ref() const noexcept { return *std::launder(reinterpret_cast<const Array*>(payload())); }
  Object& object_ref() noexcept { return *std::launder(reinterpret_cast<Object*>(payload())); }
  const Object& object_ref() const noexcept { return *std::launder(reinterpret_cast<const Object*>(payload())); }

  // Null, booleans and numbers are plain bytes; only the others own memory.
  bool owns_memory() const noexcept {
    const Type t = type();
    return t == Type::String || t == Type::Array || t == Type::Object;
  }
  [[gnu::always_inline]] void destroy() noexcept {
    if (owns_memory()) destroy_owner();
  }
  void destroy_owner() noexcept;
  void copy_scalar(const Value& o) noexcept {
    std::memcpy(storage_, o.storage_, kPayloadOffset + sizeof(Number));
#if !VANTOREL_JSON_STRING_TAGGED
    tag_ = o.tag_;
#endif
  }
  void construct_from(const Value& o);
  void construct_from(Value&& o) noexcept;

  alignas(std::uint64_t) unsigned char storage_[kStorageSize];
#if !VANTOREL_JSON_STRING_TAGGED
  Type tag_ = Type::Null;
#endif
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

// ---- Value: construction, copying and destruction -------------------------

static_assert(sizeof(Array) <= 3 * sizeof(void*) && sizeof(Object) <= 3 * sizeof(void*),
              "containers must fit beside the tag");

inline Value::Value(Array a) noexcept {
  set_tag(Type::Array);
  ::new (payload()) Array(std::move(a));
}
inline Value::Value(Object o) noexcept {
  set_tag(Type::Object);
  ::new (payload()) Object(std::move(o));
}

inline void Value::destroy_owner() noexcept {
  switch (type()) {
    case Type::String: string_ref().~basic_string(); break;
    case Type::Array: array_ref().~Array(); break;
    case Type::Object: object_ref().~Object(); break;
    default: break;
  }
}

inline void Value::construct_from(const Value& o) {
  switch (o.type()) {
    case Type::Null: set_tag(Type::Null); break;
    case Type::Bool: set_tag(Type::Bool); ::new (payload()) bool(*o.as_bool()); break;
    case Type::Number: set_tag(Type::Number); ::new (payload()) Number(*o.as_number()); break;
    case Type::String: construct_string(std::string(o.string_ref())); break;
    case Type::Array: set_tag(Type::Array); ::new (payload()) Array(o.array_ref()); break;
    case Type::Object: set_tag(Type::Object); ::new (payload()) Object(o.object_ref()); break;
  }
}

// The source keeps its type and is left empty, as a moved-from text, list or
// object is.
[[gnu::always_inline]] inline void Value::construct_from(Value&& o) noexcept {
  switch (o.type()) {
    case Type::String: construct_string(std::move(o.string_ref())); break;
    case Type::Array: set_tag(Type::Array); ::new (payload()) Array(std::move(o.array_ref())); break;
    case Type::Object: set_tag(Type::Object); ::new (payload()) Object(std::move(o.object_ref())); break;
    default: copy_scalar(o); break;
  }
}

inline Value::Value(const Value& o) { construct_from(o); }
inline Value::Value(Value&& o) noexcept { construct_from(std::move(o)); }

inline Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value copy(o);  // may throw; this value stays whole
    destroy();
    construct_from(std::move(copy));
  }
  return *this;
}

inline Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    // `o` may live inside this value (a member moved up to its parent).
    Value taken(std::move(o));
    destroy();
    construct_from(std::move(taken));
  }
  return *this;
}

inline const Value* Value::get(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

inline bool Value::operator==(const Value& o) const {
  const Type t = type();
  if (t != o.type()) return false;
  switch (t) {
    case Type::Null: return true;
    case Type::Bool: return *as_bool() == *o.as_bool();
    case Type::Number: return *as_number() == *o.as_number();
    case Type::String: return string_ref() == o.string_ref();
    case Type::Array: return array_ref() == o.array_ref();
    case Type::Object: return object_ref() == o.object_ref();
  }
  return false;
}

// The JSON name of a type as used in messages ("null", "boolean", ...).
std::string_view type_name(Value::Type t);

}  // namespace vantorel::json
