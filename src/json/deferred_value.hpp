// A JSON value kept as the text it was read from until someone reads it.
//
// A request's `params` can be hundreds of megabytes that the operation never
// looks at; built as a value it would take several times its text. The text
// reader checks it whole (syntax and nesting, with every error it would give
// when building it) and keeps the checked text; the value is built on first
// use and the text released.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/value.hpp"

namespace vantorel::json {

class DeferredValue {
 public:
  // Null.
  DeferredValue() = default;
  DeferredValue(Value value);  // NOLINT(google-explicit-constructor)
  // Anything a Value is made from (an Object, a text, a number...).
  template <class T, std::enable_if_t<std::is_constructible_v<Value, T&&> &&
                                          !std::is_same_v<std::decay_t<T>, Value> &&
                                          !std::is_same_v<std::decay_t<T>, DeferredValue>,
                                      int> = 0>
  DeferredValue(T&& v) : DeferredValue(Value(std::forward<T>(v))) {}  // NOLINT(google-explicit-constructor)

  // `text` must be one JSON value that a text reader has accepted.
  static DeferredValue from_checked_text(std::string text);
  // The same for a part of a larger text held in shared ownership: the value
  // keeps the whole text alive instead of copying its part.
  static DeferredValue from_checked_text(std::shared_ptr<const std::string> owner, std::string_view part);

  // The value, built from the text on first use (safe from several threads).
  const Value& value() const;
  operator const Value&() const { return value(); }  // NOLINT(google-explicit-constructor)

  // The text while the value is unbuilt, for reading parts of it without
  // building the whole; none once built (the same caveat as is_unbuilt).
  std::optional<std::string_view> unbuilt_text() const;

  // True while the value is still held as text (for tests; not while
  // another thread may be building it).
  bool is_unbuilt() const;

  // The reading side of Value.
  Value::Type type() const { return value().type(); }
  bool is_null() const { return value().is_null(); }
  bool is_bool() const { return value().is_bool(); }
  bool is_number() const { return value().is_number(); }
  bool is_string() const { return value().is_string(); }
  bool is_array() const { return value().is_array(); }
  bool is_object() const { return value().is_object(); }
  const bool* as_bool() const { return value().as_bool(); }
  const Number* as_number() const { return value().as_number(); }
  const std::string* as_string() const { return value().as_string(); }
  const Array* as_array() const { return value().as_array(); }
  const Object* as_object() const { return value().as_object(); }
  const Value* get(std::string_view key) const { return value().get(key); }

  bool operator==(const DeferredValue& o) const { return value() == o.value(); }
  bool operator==(const Value& o) const { return value() == o; }

 private:
  // Shared by copies: only ever read through them, built at most once.
  struct State {
    bool deferred = false;
    mutable std::once_flag built;
    mutable std::string text;                          // owned text, or
    mutable std::shared_ptr<const std::string> owner;  // the text `part` is of
    std::string_view part;
    mutable Value value;
  };
  std::shared_ptr<const State> state_;
};

}  // namespace vantorel::json
