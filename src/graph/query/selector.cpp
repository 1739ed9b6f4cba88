/*
 * Turns request JSON into node selectors, returning an error status at the first mismatch. The
 * NodeSelector reader takes the value whole, accepts an array or an object, settles the kind and
 * only then reads the content, because the kind decides whether the symbol record or the plain
 * text gets filled. A symbol's content goes on to the SymbolSelector reader, which works from a
 * table of fields.
 */
#include "graph/query/selector.hpp"

#include <memory>

#include "json/value.hpp"

namespace vantorel::json {

Status Reader<graph::query::SymbolSelector>::read(Deserializer& d, graph::query::SymbolSelector& out) {
  using S = graph::query::SymbolSelector;
  return read_record(d, "struct SymbolSelector", out,
                     required("name", &S::name), defaulted("path", &S::path),
                     defaulted("symbol_kind", &S::symbol_kind), defaulted("container", &S::container));
}

namespace {

constexpr std::string_view kSelectorName = "adjacently tagged enum NodeSelector";

Error invalid_type(const Value& found, std::string_view expected) {
  return custom_error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

// The kind name: a string naming one of the six kinds.
Status read_kind(const Value& tag, graph::query::SelectorKind& kind) {
  const std::string* name = tag.as_string();
  if (name == nullptr) return fail(invalid_type(tag, "variant identifier"));
  constexpr auto& names = EnumNames<graph::query::SelectorKind>::names;
  auto found = enum_from_name<graph::query::SelectorKind>(*name);
  if (!found) return fail(unknown_variant(*name, names, std::size(names)));
  kind = *found;
  return {};
}

// Needs `out.kind` already set by read_kind. Only the member for that kind is written: kind
// "package" with content "x" sets `value` and leaves `symbol` as it was.
Status read_content(const Value& content, graph::query::NodeSelector& out) {
  auto d = value_deserializer(content);
  if (out.kind == graph::query::SelectorKind::Symbol) return json::read(*d, out.symbol);
  return json::read(*d, out.value);
}

}  // namespace

// The content's type depends on the kind, so the value is taken whole first;
// selectors only ever come from request parameters, which are values already.
Status Reader<graph::query::NodeSelector>::read(Deserializer& d, graph::query::NodeSelector& out) {
  Value whole;
  VANTOREL_TRY(d.read_value(whole));
  if (const Array* a = whole.as_array()) {
    if (a->size() != 2) return fail(invalid_length(a->size(), kSelectorName));
    VANTOREL_TRY(read_kind((*a)[0], out.kind));
    return read_content((*a)[1], out);
  }
  const Object* o = whole.as_object();
  if (o == nullptr) return fail(invalid_type(whole, kSelectorName));
  const Value* tag = o->find("type");
  const Value* content = o->find("value");
  if (tag == nullptr) return fail(missing_field("type"));
  VANTOREL_TRY(read_kind(*tag, out.kind));
  // Checked after the kind, so an object with an unknown "type" and no "value" reports the unknown
  // variant, not the missing field.
  if (content == nullptr) return fail(missing_field("value"));
  return read_content(*content, out);
}

}  // namespace vantorel::json
