/*
 * Gives a record reference its JSON form as a value tree and as direct writer output; keys and
 * their order match, so change both together.
 */
#include "types/record_ref.hpp"

namespace vantorel::types {

json::Value to_value(const RecordRef& r) {
  json::Object o;
  o.append_unique("kind", json::Value(json::enum_name(r.kind)));
  o.append_unique("id", json::Value(r.id));
  o.append_unique("path", json::Value(r.path));
  return json::Value(std::move(o));
}

void write(json::Writer& w, const RecordRef& r) {
  w.begin_object();
  w.key("kind");
  w.string(json::enum_name(r.kind));
  w.key("id");
  w.string(r.id);
  w.key("path");
  w.string(r.path);
  w.end_object();
}

}  // namespace vantorel::types
