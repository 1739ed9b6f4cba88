// Typed reading of records from JSON text or from a JSON value.
//
// One Deserializer interface has two sources: the text reader (with line and
// column positions, a nesting limit of 128 and the strict syntax texts) and the
// value reader (no positions). Record readers are written once against the
// interface, so a record reads the same way from a file and from parameters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "json/deferred_value.hpp"
#include "json/error.hpp"
#include "json/value.hpp"

namespace vantorel::json {

using Status = Result<void, Error>;

// How a record field behaves when its key (or array element) is absent.
enum class Presence : std::uint8_t {
  Required,   // absent: "missing field" (object) or "invalid length" (array)
  Defaulted,  // absent: keeps the default of the record (object and array)
  Optional,   // absent in an object: none; an array must still hold it (null allowed)
};

struct FieldSpec {
  std::string_view name;
  Presence presence;
};

// Records have at most this many fields.
inline constexpr std::size_t kMaxRecordFields = 64;

struct RecordShape {
  std::string_view name;  // "struct EngineRequest"
  const FieldSpec* fields;
  std::size_t count;
};

class Deserializer {
 public:
  virtual ~Deserializer() = default;

  virtual Status read_string(std::string& out, std::string_view expected) = 0;
  virtual Status read_bool(bool& out) = 0;
  // An integer from 0 to `max`; `expected` names the type ("u32", "u64").
  virtual Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) = 0;
  virtual Status read_signed(std::int64_t& out, std::string_view expected) = 0;
  virtual Status read_f64(double& out) = 0;
  virtual Status read_value(Value& out) = 0;
  // Reads and discards one value of any shape (no nesting limit, no recursion).
  virtual Status skip() = 0;
  // True when a value follows; false after consuming a null.
  virtual Result<bool, Error> read_option() = 0;
  virtual Status read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) = 0;
  // An object read as a map from keys to values.
  virtual Status read_map(std::string_view expected, FunctionRef<Status(std::string&&, Deserializer&)> entry) = 0;
  // A record, as an object by key or as an array by position.
  virtual Status read_record(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) = 0;
  // A unit variant: a string naming one of `names`, or an object with one such key.
  virtual Status read_variant(const std::string_view* names, std::size_t count, std::size_t& out) = 0;
  // One value of any shape, kept unbuilt where the source is text (checked
  // as read_value would read it, same errors); built at once otherwise.
  virtual Status read_deferred(DeferredValue& out);
};

// Reader<T>::read(Deserializer&, T&) reads one T; specialise it for records.
template <class T, class = void>
struct Reader;

template <class T>
Status read(Deserializer& d, T& out) {
  return Reader<T>::read(d, out);
}

template <>
struct Reader<std::string> {
  static Status read(Deserializer& d, std::string& out) { return d.read_string(out, "a string"); }
};
template <>
struct Reader<bool> {
  static Status read(Deserializer& d, bool& out) { return d.read_bool(out); }
};
template <>
struct Reader<std::uint32_t> {
  static Status read(Deserializer& d, std::uint32_t& out) {
    std::uint64_t v = 0;
    Status s = d.read_unsigned(v, UINT32_MAX, "u32");
    if (s) out = static_cast<std::uint32_t>(v);
    return s;
  }
};
template <>
struct Reader<std::uint64_t> {
  static Status read(Deserializer& d, std::uint64_t& out) { return d.read_unsigned(out, UINT64_MAX, "u64"); }
};
template <>
struct Reader<std::int64_t> {
  static Status read(Deserializer& d, std::int64_t& out) { return d.read_signed(out, "i64"); }
};
template <>
struct Reader<double> {
  static Status read(Deserializer& d, double& out) { return d.read_f64(out); }
};
template <>
struct Reader<Value> {
  static Status read(Deserializer& d, Value& out) { return d.read_value(out); }
};
template <>
struct Reader<DeferredValue> {
  static Status read(Deserializer& d, DeferredValue& out) { return d.read_deferred(out); }
};
template <class T>
struct Reader<std::optional<T>> {
  static Status read(Deserializer& d, std::optional<T>& out) {
    Result<bool, Error> some = d.read_option();
    if (!some) return fail(std::move(some).error());
    if (!*some) {
      out.reset();
      return {};
    }
    T value{};
    Status s = Reader<T>::read(d, value);
    if (s) out = std::move(value);
    return s;
  }
};
template <class T>
struct Reader<std::vector<T>> {
  static Status read(Deserializer& d, std::vector<T>& out) {
    out.clear();
    return d.read_seq("a sequence", [&out](Deserializer& e) -> Status {
      T value{};
      Status s = Reader<T>::read(e, value);
      if (s) out.push_back(std::move(value));
      return s;
    });
  }
};
template <class T>
struct Reader<std::map<std::string, T>> {
  static Status read(Deserializer& d, std::map<std::string, T>& out) {
    out.clear();
    return d.read_map("a map", [&out](std::string&& key, Deserializer& e) -> Status {
      T value{};
      Status s = Reader<T>::read(e, value);
      if (s) out.insert_or_assign(std::move(key), std::move(value));
      return s;
    });
  }
};

// Enumerations: specialise EnumNames<E> with `static constexpr std::string_view names[]`
// listing the variants in ordinal order; the enum's values are 0..N-1.
template <class E>
struct EnumNames;

template <class E>
struct Reader<E, std::void_t<decltype(EnumNames<E>::names)>> {
  static Status read(Deserializer& d, E& out) {
    std::size_t index = 0;
    constexpr std::size_t count = std::size(EnumNames<E>::names);
    Status s = d.read_variant(EnumNames<E>::names, count, index);
    if (s) out = static_cast<E>(index);
    return s;
  }
};

template <class E>
std::string_view enum_name(E value) {
  return EnumNames<E>::names[static_cast<std::size_t>(value)];
}

template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  constexpr std::size_t count = std::size(EnumNames<E>::names);
  for (std::size_t i = 0; i < count; ++i)
    if (EnumNames<E>::names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// ---- Records ---------------------------------------------------------------

template <class T, class M>
struct FieldDef {
  std::string_view name;
  M T::*member;
  Presence presence;
};

template <class T, class M>
constexpr FieldDef<T, M> required(std::string_view name, M T::*member) {
  return {name, member, Presence::Required};
}
// Absent: the member keeps the value the record was constructed with.
template <class T, class M>
constexpr FieldDef<T, M> defaulted(std::string_view name, M T::*member) {
  return {name, member, Presence::Defaulted};
}
template <class T, class M>
constexpr FieldDef<T, std::optional<M>> optional(std::string_view name, std::optional<M> T::*member) {
  return {name, member, Presence::Optional};
}

// Reads a record whose fields are listed in declaration order. `out` must hold
// the record's defaults on entry.
template <class T, class... M>
Status read_record(Deserializer& d, std::string_view name, T& out, const FieldDef<T, M>&... fields) {
  static_assert(sizeof...(M) <= kMaxRecordFields, "record has too many fields");
  const FieldSpec specs[] = {FieldSpec{fields.name, fields.presence}...};
  const RecordShape shape{name, specs, sizeof...(M)};
  auto defs = std::forward_as_tuple(fields...);
  return d.read_record(shape, [&](std::size_t index, Deserializer& e) -> Status {
    Status result;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... def) {
          ((i++ == index ? (void)(result = read(e, out.*(def.member))) : (void)0), ...);
        },
        defs);
    return result;
  });
}

// ---- Entry points ----------------------------------------------------------

// Reads the whole text as one value of type T: whitespace may surround it,
// anything else after it is "trailing characters".
template <class T>
Result<T, Error> from_text(std::string_view text);

// Reads T from a value (no positions in error texts).
template <class T>
Result<T, Error> from_value(const Value& value);

// Parses the whole text as a JSON value.
Result<Value, Error> parse(std::string_view text);

// A bound on the memory of a parsed value: what its strings, lists and
// objects hold (an estimate of their blocks), with what the parse holds for
// the containers still open.
struct MemoryBound {
  std::uint64_t limit = 0;  // the most bytes held at one time
  std::uint64_t held = 0;   // set by a parse that succeeds: what the value holds
  bool exceeded = false;    // set when the parse stopped at the limit
};

// Parses as parse does, within `bound`: the parse stops as soon as the value
// would hold more (an error, with `bound.exceeded` set), so a text cannot
// make memory its bytes do not show.
Result<Value, Error> parse(std::string_view text, MemoryBound& bound);

// The sources themselves, for readers that drive them directly.
std::unique_ptr<Deserializer> text_deserializer(std::string_view text);
std::unique_ptr<Deserializer> value_deserializer(const Value& value);
// A text deserializer over a text held in shared ownership: values it keeps
// unbuilt (DeferredValue) share the text instead of copying their part.
std::unique_ptr<Deserializer> shared_text_deserializer(std::shared_ptr<const std::string> text);
// Reads a text that a text reader has accepted as value_deserializer reads
// the value it makes (same results, same error texts), building only the
// parts that are read: members a record does not name and elements read one
// by one are never built.
std::unique_ptr<Deserializer> checked_text_deserializer(std::string_view text);
// The member `key` of the object a checked text makes, as Value::get finds
// it, built alone; none when the text is not an object or has no such key.
std::optional<Value> checked_text_member(std::string_view text, std::string_view key);
// For a text deserializer: checks that only whitespace is left.
Status finish_text(Deserializer& d);

namespace detail {

// One T from a text deserializer, with nothing but whitespace after it.
template <class T>
Result<T, Error> read_whole_text(Deserializer& d) {
  T out{};
  Status s = Reader<T>::read(d, out);
  if (!s) return fail(std::move(s).error());
  Status end = finish_text(d);
  if (!end) return fail(std::move(end).error());
  return out;
}

}  // namespace detail

template <class T>
Result<T, Error> from_text(std::string_view text) {
  auto d = text_deserializer(text);
  return detail::read_whole_text<T>(*d);
}

// Reads the whole shared text as one T, as from_text does.
template <class T>
Result<T, Error> from_shared_text(std::shared_ptr<const std::string> text) {
  auto d = shared_text_deserializer(std::move(text));
  return detail::read_whole_text<T>(*d);
}

template <class T>
Result<T, Error> from_value(const Value& value) {
  auto d = value_deserializer(value);
  T out{};
  Status s = Reader<T>::read(*d, out);
  if (!s) return fail(std::move(s).error());
  return out;
}

// Reads T from a deferred value as from_value reads it from the built value,
// without building it when it is still text (see checked_text_deserializer).
template <class T>
Result<T, Error> from_deferred(const DeferredValue& value) {
  const std::optional<std::string_view> text = value.unbuilt_text();
  if (!text) return from_value<T>(value.value());
  auto d = checked_text_deserializer(*text);
  T out{};
  Status s = Reader<T>::read(*d, out);
  if (!s) return fail(std::move(s).error());
  return out;
}

// The member `key` of a deferred value, as value().get(key) finds it,
// without building the rest.
inline std::optional<Value> deferred_member(const DeferredValue& value, std::string_view key) {
  if (const std::optional<std::string_view> text = value.unbuilt_text()) return checked_text_member(*text, key);
  const Value* member = value.get(key);
  if (member == nullptr) return std::nullopt;
  return *member;
}

// Describes a value as the "invalid type" texts do ("integer `7`", "map", ...).
std::string describe(const Value& value);
// The shortest text that reads back as `v`, a whole value with ".0".
std::string format_double(double v);

}  // namespace vantorel::json
