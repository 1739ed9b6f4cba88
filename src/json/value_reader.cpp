// Typed reading from a JSON value (parameters): the texts of the text reader
// without positions.
#include <memory>
#include <string>

#include "json/internal.hpp"
#include "json/reader.hpp"

namespace vantorel::json {
namespace {

// Reads one value already in memory. Nothing is consumed, so reading has no position to keep;
// nested values are handed to a callback through a new reader that lives on the stack of read_seq,
// read_map or read_record, and a callback must not keep it past its call.
class ValueDeserializer final : public Deserializer {
 public:
  explicit ValueDeserializer(const Value& v) : v_(v) {}

  Status read_string(std::string& out, std::string_view expected) override {
    if (const std::string* s = v_.as_string()) {
      out = *s;
      return {};
    }
    return type_error(expected);
  }

  Status read_bool(bool& out) override {
    if (const bool* b = v_.as_bool()) {
      out = *b;
      return {};
    }
    return type_error("a boolean");
  }

  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    const Number* n = v_.as_number();
    if (n == nullptr) return type_error(expected);
    auto v = detail::number_to_unsigned(*n, max, expected);
    // A number that does not fit `max` fails in the conversion, before `out` is assigned; `out`
    // changes only on success.
    if (!v) return fail(std::move(v).error());
    out = *v;
    return {};
  }

  Status read_signed(std::int64_t& out, std::string_view expected) override {
    const Number* n = v_.as_number();
    if (n == nullptr) return type_error(expected);
    auto v = detail::number_to_signed(*n, expected);
    if (!v) return fail(std::move(v).error());
    out = *v;
    return {};
  }

  Status read_f64(double& out) override {
    const Number* n = v_.as_number();
    if (n == nullptr) return type_error("f64");
    out = n->as_f64();
    return {};
  }

  Status read_value(Value& out) override {
    out = v_;
    return {};
  }

  // Nothing to step over: the loops in the container methods move on by themselves.
  Status skip() override { return {}; }

  // True leaves the value unread, so the caller reads the content through this same reader.
  Result<bool, Error> read_option() override { return !v_.is_null(); }

  Status read_seq(std::string_view expected, FunctionRef<Status(Deserializer&)> element) override {
    const Array* a = v_.as_array();
    if (a == nullptr) return type_error(expected);
    for (const Value& item : *a) {
      ValueDeserializer d(item);
      VANTOREL_TRY(element(d));
    }
    return {};
  }

  Status read_map(std::string_view expected, FunctionRef<Status(std::string&&, Deserializer&)> entry) override {
    const Object* o = v_.as_object();
    if (o == nullptr) return type_error(expected);
    for (const Member& m : *o) {
      ValueDeserializer d(m.value);
      // The callback takes the key as an rvalue, and the members here are const, so it is given a
      // copy.
      VANTOREL_TRY(entry(std::string(m.key), d));
    }
    return {};
  }

  Status read_record(const RecordShape& shape, FunctionRef<Status(std::size_t, Deserializer&)> field) override {
    if (const Array* a = v_.as_array()) {
      // Array form: position decides the field. The loop runs over the shape, not the elements, so
      // that missing ones are noticed: with three fields and two elements, k = 2 fails unless that
      // field is Defaulted.
      for (std::size_t k = 0; k < shape.count; ++k) {
        if (k < a->size()) {
          ValueDeserializer d((*a)[k]);
          VANTOREL_TRY(field(k, d));
        } else if (shape.fields[k].presence != Presence::Defaulted) {
          return fail(record_too_short(k, shape.name, shape.count));
        }
      }
      // Tested last, so an error inside one of the known fields is reported before the excess
      // length.
      if (a->size() > shape.count) return fail(invalid_length(a->size(), "fewer elements in array"));
      return {};
    }
    if (const Object* o = v_.as_object()) {
      // Indexed by position in the shape, so `shape.count` must not exceed kMaxRecordFields.
      bool seen[kMaxRecordFields] = {};
      for (const Member& m : *o) {
        std::size_t k = 0;
        while (k < shape.count && shape.fields[k].name != m.key) ++k;
        // A key the shape does not name is ignored, not refused.
        if (k == shape.count) continue;
        ValueDeserializer d(m.value);
        VANTOREL_TRY(field(k, d));
        seen[k] = true;
      }
      // Walks in shape order, so the missing field named is the first of the shape, whatever the
      // order of the object.
      for (std::size_t k = 0; k < shape.count; ++k) {
        if (!seen[k] && shape.fields[k].presence == Presence::Required) {
          return fail(missing_field(shape.fields[k].name));
        }
      }
      return {};
    }
    return type_error(shape.name);
  }

  // "a" and {"a": null} choose the same variant; {"a": 1} is refused, as variants carry no data
  // here.
  Status read_variant(const std::string_view* names, std::size_t count, std::size_t& out) override {
    auto match = [&](const std::string& name) { return detail::match_variant(name, names, count, out); };
    if (const std::string* s = v_.as_string()) return match(*s);
    if (const Object* o = v_.as_object()) {
      if (o->size() != 1) return fail(detail::invalid_value("map", "map with a single key"));
      const Member& m = o->at_index(0);
      VANTOREL_TRY(match(m.key));
      if (!m.value.is_null()) return fail(detail::invalid_type(describe(m.value), "unit"));
      return {};
    }
    return type_error("string or map");
  }

 private:
  Status type_error(std::string_view expected) const {
    return fail(detail::invalid_type(describe(v_), expected));
  }

  // Held by reference: the value must outlive this reader, the one value_deserializer returns
  // included.
  const Value& v_;
};

}  // namespace

std::unique_ptr<Deserializer> value_deserializer(const Value& value) {
  return std::make_unique<ValueDeserializer>(value);
}

}  // namespace vantorel::json
