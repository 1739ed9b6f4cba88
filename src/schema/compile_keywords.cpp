// The keywords of a schema object: the table that says what each name means
// in each draft, and one function per keyword that checks its value and adds
// the `Keyword`s the evaluator runs. A node's keywords compile in the order
// the schema lists them, so the first invalid one names the error.
#include <algorithm>

#include "schema/compiler.hpp"

namespace vantorel::schema::detail {

namespace {

// Turns the scanned schema nodes into flat runs of keywords. compile_node() gathers one node's
// work in a NodeKeywords, the table picks the compile function for a member's name and draft, and
// finish_node() copies the result into c_.keywords. Variable-length data goes into shared side
// tables (named, patterns, lists, strings, dependencies, regexes), and a keyword refers to it by a
// start index and a count. Subschemas are not compiled recursively: a keyword stores the index of
// a node the scan made, and run() reaches that node in its own turn. A failure sets the error and
// returns false up to run(), which stops, so half-filled tables are dropped with the whole
// compilation.
constexpr Draft D4 = Draft::Draft4, D6 = Draft::Draft6, D7 = Draft::Draft7, D19 = Draft::Draft2019_09,
                D20 = Draft::Draft2020_12;
using S = Subschemas;
using C = Compiler;

}  // namespace

// Every keyword that compiles, with the drafts that know it. A name outside
// its drafts is an unknown keyword there and ignored, as any unknown one is.
constinit const Compiler::KeywordRule Compiler::kKeywords[] = {
    {"$ref", D4, D20, S::None, &C::compile_ref},
    {"$dynamicRef", D20, D20, S::None, &C::compile_dynamic_ref},
    {"$recursiveRef", D19, D19, S::None, &C::compile_recursive_ref},
    {"type", D4, D20, S::None, &C::compile_type},
    {"enum", D4, D20, S::None, &C::compile_enum},
    {"const", D6, D20, S::None, &C::compile_const},
    {"multipleOf", D4, D20, S::None, &C::compile_multiple_of},
    {"maximum", D4, D20, S::None, &C::compile_maximum},
    {"exclusiveMaximum", D4, D20, S::None, &C::compile_exclusive_maximum},
    {"minimum", D4, D20, S::None, &C::compile_minimum},
    {"exclusiveMinimum", D4, D20, S::None, &C::compile_exclusive_minimum},
    {"maxLength", D4, D20, S::None, &C::compile_limit<Op::MaxLength>},
    {"minLength", D4, D20, S::None, &C::compile_limit<Op::MinLength>},
    {"pattern", D4, D20, S::None, &C::compile_pattern},
    {"format", D4, D20, S::None, &C::compile_format},
    {"maxItems", D4, D20, S::None, &C::compile_limit<Op::MaxItems>},
    {"minItems", D4, D20, S::None, &C::compile_limit<Op::MinItems>},
    {"uniqueItems", D4, D20, S::None, &C::compile_unique_items},
    {"contains", D6, D20, S::One, &C::compile_contains},
    {"minContains", D19, D20, S::None, &C::compile_contains_limit},
    {"maxContains", D19, D20, S::None, &C::compile_contains_limit},
    {"maxProperties", D4, D20, S::None, &C::compile_limit<Op::MaxProperties>},
    {"minProperties", D4, D20, S::None, &C::compile_limit<Op::MinProperties>},
    {"required", D4, D20, S::None, &C::compile_required},
    {"dependentRequired", D19, D20, S::None, &C::compile_dependent_required},
    {"dependencies", D4, D7, S::Map, &C::compile_dependencies},
    {"dependentSchemas", D19, D20, S::Map, &C::compile_dependent_schemas},
    {"allOf", D4, D20, S::List, &C::compile_schema_list<Op::AllOf>},
    {"anyOf", D4, D20, S::List, &C::compile_schema_list<Op::AnyOf>},
    {"oneOf", D4, D20, S::List, &C::compile_schema_list<Op::OneOf>},
    {"not", D4, D20, S::One, &C::compile_not},
    {"if", D7, D20, S::One, &C::compile_if},
    {"then", D7, D20, S::One, &C::compile_then_or_else},
    {"else", D7, D20, S::One, &C::compile_then_or_else},
    {"properties", D4, D20, S::Map, &C::compile_properties},
    {"patternProperties", D4, D20, S::Map, &C::compile_pattern_properties},
    {"additionalProperties", D4, D20, S::One, &C::compile_additional_properties},
    {"propertyNames", D6, D20, S::One, &C::compile_property_names},
    {"items", D4, D20, S::OneOrList, &C::compile_items},
    {"prefixItems", D20, D20, S::List, &C::compile_schema_list<Op::PrefixItems>},
    {"additionalItems", D4, D19, S::One, &C::compile_additional_items},
    {"unevaluatedItems", D19, D20, S::One, &C::compile_unevaluated<Op::UnevaluatedItems>},
    {"unevaluatedProperties", D19, D20, S::One, &C::compile_unevaluated<Op::UnevaluatedProperties>},
    {"$defs", D19, D20, S::Map, &C::compile_definitions},
    {"definitions", D4, D20, S::Map, &C::compile_definitions},
};

// Finds the keyword's row by exact name, then tests its draft range, both ends included.
// "dependencies" runs from draft 4 to draft 7, so under 2019-09 the second test fails and the
// result is null, as for an unknown name. The search stops at the first row with the name, so a
// keyword needs a single row that covers its whole range. The scan uses this lookup too, which
// keeps both passes agreed on what counts as a keyword.
const Compiler::KeywordRule* Compiler::rule_of(std::string_view key, Draft d) {
  for (const KeywordRule& rule : kKeywords) {
    if (rule.name == key) return at_least(d, rule.since) && at_least(rule.until, d) ? &rule : nullptr;
  }
  return nullptr;
}

// ---- A node ------------------------------------------------------------------

bool Compiler::compile_node(std::uint32_t node) {
  // A true or false schema has no object, so it must leave before as_object() is dereferenced
  // below. It gets an empty run at the current end of the keyword table.
  if (c_.nodes[node].boolean >= 0) {
    c_.nodes[node].first_keyword = static_cast<std::uint32_t>(c_.keywords.size());
    return true;
  }
  NodeKeywords n{node, *c_.nodes[node].schema->as_object(), c_.nodes[node].draft, {}, {}, {}, {}};
  if (!compile_keywords(n)) return false;
  finish_node(n);
  return true;
}

bool Compiler::compile_keywords(NodeKeywords& n) {
  // Before 2019-09 a "$ref" replaces every keyword beside it.
  if (!at_least(n.draft, Draft::Draft2019_09)) {
    // Returns at once, so the siblings are not even checked for valid values. The scan has still
    // made nodes for subschemas beside the "$ref", such as those under "definitions", so
    // references can reach them and run() compiles them.
    if (const json::Value* ref = n.schema.find("$ref")) return compile_ref(n, "$ref", *ref);
  }
  // Both maps are read ahead of the loop because "additionalProperties" needs their ranges and may
  // be listed before them. As a result, an error in either map is reported before one in a keyword
  // listed earlier: {"type": 5, "properties": 3} names "properties".
  if (!read_properties(n) || !read_pattern_properties(n)) return false;
  for (const json::Member& m : n.schema) {
    const KeywordRule* rule = rule_of(m.key, n.draft);
    // A null rule means the name is unknown in this draft, and the member is skipped whatever its
    // value. Compiling a reference can scan new nodes and grow c_.nodes, so hold node indices
    // across this call, not references to nodes.
    if (rule != nullptr && !(this->*rule->compile)(n, m.key, m.value)) return false;
  }
  return true;
}

// Writes the node's keywords as one contiguous run, with the deferred ones at the end. With 40
// keywords in the table, two in order and one deferred, the run starts at 40, counts 3, and the
// deferred keyword lands at 42. Appending here rather than during the loop is what lets a deferred
// keyword appear anywhere in the schema.
void Compiler::finish_node(const NodeKeywords& n) {
  Node& node = c_.nodes[n.node];
  node.first_keyword = static_cast<std::uint32_t>(c_.keywords.size());
  c_.keywords.insert(c_.keywords.end(), n.in_order.begin(), n.in_order.end());
  c_.keywords.insert(c_.keywords.end(), n.last.begin(), n.last.end());
  node.keyword_count = static_cast<std::uint32_t>(n.in_order.size() + n.last.size());
}

// Builds the name-to-node range shared by "properties" and "additionalProperties". A schema
// without "properties" leaves the range untouched, which is not an error.
bool Compiler::read_properties(NodeKeywords& n) {
  const json::Value* p = n.schema.find("properties");
  if (p == nullptr) return true;
  const json::Object* po = p->as_object();
  if (po == nullptr) return error_at(n.node, "properties", "'properties' must be an object of schemas");
  n.properties.first = static_cast<std::uint32_t>(c_.named.size());
  for (const json::Member& m : *po) {
    // Nothing in this loop but the push below adds to c_.named, so the entries stay contiguous and
    // form the tail of the table. The sort after the loop relies on that: it runs to the end of
    // the table without disturbing other nodes' entries.
    std::uint32_t child_node = is_schema(m.value) ? child(m.value) : kNone;
    if (child_node == kNone) return error_at(n.node, "properties", "'properties' must be an object of schemas");
    c_.named.push_back(Named{m.key, child_node});
  }
  n.properties.count = static_cast<std::uint32_t>(po->size());
  // Sorted by name for the evaluator's binary search.
  std::sort(c_.named.begin() + n.properties.first, c_.named.end(),
            [](const Named& a, const Named& b) { return a.name < b.name; });
  return true;
}

// Pairs the compiled regex of a member's name with the node of its schema. The pairs keep the
// schema's order, unlike the sorted "properties".
bool Compiler::read_pattern_properties(NodeKeywords& n) {
  const json::Value* p = n.schema.find("patternProperties");
  if (p == nullptr) return true;
  const json::Object* po = p->as_object();
  if (po == nullptr)
    return error_at(n.node, "patternProperties", "'patternProperties' must be an object of schemas");
  std::vector<PatternEntry> entries;
  for (const json::Member& m : *po) {
    std::uint32_t child_node = is_schema(m.value) ? child(m.value) : kNone;
    if (child_node == kNone)
      return error_at(n.node, "patternProperties", "'patternProperties' must be an object of schemas");
    std::uint32_t re = 0;
    if (!compile_regex(n.node, "patternProperties", m.key, re)) return false;
    entries.push_back(PatternEntry{re, child_node});
  }
  // The range is taken after the loop, when all the patterns have compiled, and the pairs are
  // appended in one go.
  n.patterns.first = static_cast<std::uint32_t>(c_.patterns.size());
  n.patterns.count = static_cast<std::uint32_t>(entries.size());
  c_.patterns.insert(c_.patterns.end(), entries.begin(), entries.end());
  return true;
}

// ---- Checks shared by the keywords -------------------------------------------

std::uint32_t Compiler::child(const json::Value& v) const {
  // Nodes are keyed by the address of the JSON value, so the argument must be the value inside the
  // stored document; a copy with equal content would not be found. The result is kNone when the
  // scan did not visit the value.
  auto it = node_of_.find(&v);
  return it == node_of_.end() ? kNone : it->second;
}

// Also fails for a well-formed schema that has no node. A keyword's subschema kind in the table
// must therefore match what its compile function asks for: with None in the row of "not", the scan
// would skip its schema and this check would refuse it. On failure the output is left as kNone.
bool Compiler::schema_child(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint32_t& out) {
  out = is_schema(v) ? child(v) : kNone;
  if (out == kNone) return error_at(node, keyword, single_quoted(keyword) + " must be a schema");
  return true;
}

bool Compiler::schema_list(std::uint32_t node, std::string_view keyword, const json::Value& v, Keyword& k) {
  const json::Array* a = v.as_array();
  // An empty array is refused here, while the array form of "items" accepts one; that is why
  // item_list() has its own loop.
  if (a == nullptr || a->empty())
    return error_at(node, keyword, single_quoted(keyword) + " must be a non-empty array of schemas");
  k.first = static_cast<std::uint32_t>(c_.lists.size());
  k.count = static_cast<std::uint32_t>(a->size());
  // The loop only looks nodes up, so no other list can land between these entries, and the start
  // and count describe them exactly.
  for (const json::Value& e : *a) {
    std::uint32_t n = is_schema(e) ? child(e) : kNone;
    if (n == kNone) return error_at(node, keyword, single_quoted(keyword) + " must be a non-empty array of schemas");
    c_.lists.push_back(n);
  }
  return true;
}

// The output is written only on success, so a caller can preset a default and keep it when the
// keyword is absent, as compile_contains() does with 1.
bool Compiler::limit_of(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint64_t& out) {
  std::optional<std::uint64_t> n = non_negative_integer(v);
  if (!n) return error_at(node, keyword, single_quoted(keyword) + " must be a non-negative integer");
  out = *n;
  return true;
}

// Appends the names to c_.strings and returns their range. An empty array succeeds with a count of
// 0, and the caller decides whether that still needs a keyword.
bool Compiler::string_list(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint32_t& first,
                           std::uint32_t& count) {
  const json::Array* a = v.as_array();
  if (a == nullptr) return error_at(node, keyword, single_quoted(keyword) + " must be an array of strings");
  first = static_cast<std::uint32_t>(c_.strings.size());
  for (const json::Value& e : *a) {
    if (!e.is_string()) return error_at(node, keyword, single_quoted(keyword) + " must be an array of strings");
    c_.strings.push_back(*e.as_string());
  }
  count = static_cast<std::uint32_t>(a->size());
  return true;
}

bool Compiler::compile_regex(std::uint32_t node, std::string_view keyword, std::string_view pattern,
                             std::uint32_t& out) {
  auto re = Regex::compile(pattern);
  if (!re)
    return error_at(node, keyword,
                    "pattern " + single_quoted(pattern) + " is not a valid regular expression: " + re.error());
  // Callers get an index rather than a pointer because the table can grow with later patterns.
  // Equal patterns are not merged; a repeated one gets its own entry.
  out = static_cast<std::uint32_t>(c_.regexes.size());
  c_.regexes.push_back(std::move(*re));
  return true;
}

// ---- References --------------------------------------------------------------

bool Compiler::reference(NodeKeywords& n, std::string_view key, const json::Value& v, Keyword& k,
                         std::string& anchor) {
  if (!v.is_string()) return error_at(n.node, key, single_quoted(key) + " must be a string");
  // Resolving can load a meta-schema or scan a subtree the first pass did not visit. Those nodes
  // go to the end of c_.nodes, where the loop in run() picks them up, so the target may not be
  // compiled yet when its index is stored.
  return resolve(n.node, key, *v.as_string(), k.node, anchor);
}

// The anchor name is dropped, because a plain "$ref" is bound here to one node for good.
bool Compiler::compile_ref(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::Ref};
  std::string anchor;
  if (!reference(n, key, v, k, anchor)) return false;
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_dynamic_ref(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::DynamicRef};
  std::string anchor;
  if (!reference(n, key, v, k, anchor)) return false;
  // The anchor is empty when the reference is a JSON Pointer or names a whole resource. The
  // keyword then has no name to look up and keeps just its static target.
  if (!anchor.empty()) keep_dynamic_anchor(k, anchor);
  n.in_order.push_back(k);
  return true;
}

// A "$dynamicRef" is dynamic only when its static target is itself a dynamic
// anchor; then the evaluator looks the anchor's name up in the dynamic scope.
void Compiler::keep_dynamic_anchor(Keyword& k, const std::string& anchor) {
  // Searches the resource of the target, not that of the referring node, since a reference such as
  // "other#item" takes its anchor from the other resource.
  const Resource& r = c_.resources[c_.nodes[k.node].resource];
  for (const Anchor& a : r.anchors) {
    if (a.name == anchor && a.dynamic && a.node == k.node) {
      // The caller's string is a local, so the name is copied into a heap string that lazy_tokens_
      // owns. Its address holds when that vector grows, so the keyword's text stays valid. For
      // "#item", the text becomes "item" if the target declares it with "$dynamicAnchor" and stays
      // unset if it does so with "$anchor" alone.
      lazy_tokens_.push_back(std::make_unique<std::string>(anchor));
      k.text = *lazy_tokens_.back();
      return;
    }
  }
}

// No name is kept, unlike for "$dynamicRef": the scan records "$recursiveAnchor" as a flag on the
// resource, so the static target is enough here.
bool Compiler::compile_recursive_ref(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::RecursiveRef};
  std::string anchor;
  if (!reference(n, key, v, k, anchor)) return false;
  n.in_order.push_back(k);
  return true;
}

// ---- Assertions --------------------------------------------------------------

namespace {

// Names match exactly, so "Integer" gives 0. The callers treat 0 as an unknown type, which
// requires each constant returned above it to be nonzero.
std::uint8_t type_bit(std::string_view name) {
  if (name == "null") return kNull;
  if (name == "boolean") return kBoolean;
  if (name == "object") return kObject;
  if (name == "array") return kArray;
  if (name == "number") return kNumber;
  if (name == "string") return kString;
  if (name == "integer") return kInteger;
  return 0;
}

}  // namespace

bool Compiler::compile_type(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::Type};
  k.value = &v;  // the names, for the violation's text
  if (const std::string* s = v.as_string()) {
    k.mask = type_bit(*s);
    if (k.mask == 0) return error_at(n.node, key, "unknown type " + single_quoted(*s));
  } else if (const json::Array* a = v.as_array()) {
    for (const json::Value& e : *a) {
      // An entry that is not a string gets 0 and so shares the error for unknown names.
      std::uint8_t b = e.is_string() ? type_bit(*e.as_string()) : 0;
      if (b == 0) return error_at(n.node, key, "'type' must name JSON Schema types");
      // Types combine by OR: ["string", "null"] gives kString | kNull, and a repeated name changes
      // nothing.
      k.mask |= b;
    }
  } else {
    return error_at(n.node, key, "'type' must be a string or an array of strings");
  }
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_enum(NodeKeywords& n, std::string_view key, const json::Value& v) {
  if (!v.is_array()) return error_at(n.node, key, "'enum' must be an array");
  Keyword k{Op::Enum};
  // Points into the schema document, which c_.documents owns, so the allowed values are not copied
  // and the document has to outlive the keyword.
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

// There is no check and no error path, because any JSON value is a valid constant, null included.
bool Compiler::compile_const(NodeKeywords& n, std::string_view, const json::Value& v) {
  Keyword k{Op::Const};
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_multiple_of(NodeKeywords& n, std::string_view key, const json::Value& v) {
  const json::Number* number = v.as_number();
  // Written as a negated comparison so that NaN is refused along with 0 and negative numbers; "<=
  // 0" would let NaN through.
  if (number == nullptr || !(number->as_f64() > 0))
    return error_at(n.node, key, "'multipleOf' must be a number above 0");
  Keyword k{Op::MultipleOf};
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

// "maximum" or "minimum"; in draft 4 a sibling boolean makes it exclusive.
bool Compiler::bound(NodeKeywords& n, std::string_view key, const json::Value& v, std::string_view draft4_exclusive,
                     Op inclusive, Op exclusive) {
  if (!v.is_number()) return error_at(n.node, key, single_quoted(key) + " must be a number");
  bool is_exclusive = false;
  // In draft 4, "maximum": 10 beside "exclusiveMaximum": true becomes a single ExclusiveMaximum of
  // 10. A sibling that is not a boolean counts as false here and is reported when its own turn
  // comes. Later drafts skip the sibling, so both keywords can compile side by side.
  if (n.draft == Draft::Draft4) {
    const json::Value* e = n.schema.find(draft4_exclusive);
    is_exclusive = e != nullptr && e->is_bool() && *e->as_bool();
  }
  Keyword k{is_exclusive ? exclusive : inclusive};
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

// "exclusiveMaximum" or "exclusiveMinimum": a bound of its own since draft 6,
// a boolean that "maximum"/"minimum" reads in draft 4.
bool Compiler::exclusive_bound(NodeKeywords& n, std::string_view key, const json::Value& v, Op op) {
  // In draft 4 this checks the type and adds nothing, since bound() has the boolean's effect. An
  // "exclusiveMaximum" without a "maximum" therefore constrains nothing there.
  if (n.draft == Draft::Draft4) {
    if (!v.is_bool()) return error_at(n.node, key, single_quoted(key) + " must be a boolean");
    return true;
  }
  if (!v.is_number()) return error_at(n.node, key, single_quoted(key) + " must be a number");
  Keyword k{op};
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_maximum(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return bound(n, key, v, "exclusiveMaximum", Op::Maximum, Op::ExclusiveMaximum);
}

bool Compiler::compile_exclusive_maximum(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return exclusive_bound(n, key, v, Op::ExclusiveMaximum);
}

bool Compiler::compile_minimum(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return bound(n, key, v, "exclusiveMinimum", Op::Minimum, Op::ExclusiveMinimum);
}

bool Compiler::compile_exclusive_minimum(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return exclusive_bound(n, key, v, Op::ExclusiveMinimum);
}

// The length and count limits: maxLength, minLength, maxItems, minItems,
// maxProperties and minProperties.
template <Op kOp>
bool Compiler::compile_limit(NodeKeywords& n, std::string_view key, const json::Value& v) {
  // The operation is a template argument, so one body serves six table rows that differ in nothing
  // but the operation they emit.
  Keyword k{kOp};
  if (!limit_of(n.node, key, v, k.limit)) return false;
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_pattern(NodeKeywords& n, std::string_view key, const json::Value& v) {
  if (!v.is_string()) return error_at(n.node, key, "'pattern' must be a string");
  Keyword k{Op::Pattern};
  // For this operation the field "first" holds the index of a single regex, not the start of a
  // range.
  if (!compile_regex(n.node, key, *v.as_string(), k.first)) return false;
  k.value = &v;
  n.in_order.push_back(k);
  return true;
}

// "format" asserts only before 2019-09, and only the formats this validator
// knows; otherwise it is an annotation and compiles to nothing.
bool Compiler::compile_format(NodeKeywords& n, std::string_view key, const json::Value& v) {
  // The type check comes before the draft test, so "format": 5 is an error even in the drafts
  // where the keyword asserts nothing.
  if (!v.is_string()) return error_at(n.node, key, "'format' must be a string");
  if (at_least(n.draft, Draft::Draft2019_09) || !format_known(*v.as_string())) return true;
  Keyword k{Op::Format};
  k.text = *v.as_string();
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_unique_items(NodeKeywords& n, std::string_view key, const json::Value& v) {
  if (!v.is_bool()) return error_at(n.node, key, "'uniqueItems' must be a boolean");
  // With false there is nothing to test, so no keyword is added.
  if (*v.as_bool()) n.in_order.push_back(Keyword{Op::UniqueItems});
  return true;
}

bool Compiler::compile_required(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::Required};
  if (!string_list(n.node, key, v, k.first, k.count)) return false;
  // An empty list requires nothing and adds no keyword.
  if (k.count > 0) n.in_order.push_back(k);
  return true;
}

// ---- Dependencies ------------------------------------------------------------

// An object of dependencies: each member holds the names the named property
// requires, or a schema the object must then pass. "dependencies" allows
// either per member; the two keywords that replace it allow one each.
bool Compiler::dependency_map(NodeKeywords& n, std::string_view key, const json::Value& v, DependencyForm form) {
  const json::Object* deps = v.as_object();
  if (deps == nullptr) return error_at(n.node, key, single_quoted(key) + " must be an object");
  // One map can yield two keywords, because its members are split between two tables. {"a": ["b",
  // "c"], "d": {"type": "object"}} under "dependencies" gives a DependentRequired with one entry,
  // whose names are "b" and "c", and a DependentSchemas with one entry for "d".
  Keyword req{Op::DependentRequired};
  Keyword sch{Op::DependentSchemas};
  req.first = static_cast<std::uint32_t>(c_.dependencies.size());
  sch.first = static_cast<std::uint32_t>(c_.named.size());
  for (const json::Member& e : *deps) {
    // When both forms are allowed, an array means names and anything else must be a schema. When
    // just schemas are allowed, an array goes to schema_child(), which refuses it.
    bool as_names = form == DependencyForm::Names || (form == DependencyForm::NamesOrSchema && e.value.is_array());
    if (as_names) {
      Dependency dep{e.key, 0, 0};
      if (!string_list(n.node, key, e.value, dep.first, dep.count)) return false;
      c_.dependencies.push_back(dep);
    } else {
      std::uint32_t schema = 0;
      if (!schema_child(n.node, key, e.value, schema)) return false;
      c_.named.push_back(Named{e.key, schema});
    }
  }
  // The counts come from how far the tables grew, since the size of the map does not tell how its
  // members were split.
  req.count = static_cast<std::uint32_t>(c_.dependencies.size()) - req.first;
  sch.count = static_cast<std::uint32_t>(c_.named.size()) - sch.first;
  if (req.count > 0) n.in_order.push_back(req);
  if (sch.count > 0) n.in_order.push_back(sch);
  return true;
}

bool Compiler::compile_dependent_required(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return dependency_map(n, key, v, DependencyForm::Names);
}

bool Compiler::compile_dependencies(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return dependency_map(n, key, v, DependencyForm::NamesOrSchema);
}

bool Compiler::compile_dependent_schemas(NodeKeywords& n, std::string_view key, const json::Value& v) {
  return dependency_map(n, key, v, DependencyForm::Schema);
}

// ---- Schemas applied to the value itself -------------------------------------

// allOf, anyOf, oneOf and prefixItems.
template <Op kOp>
bool Compiler::compile_schema_list(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{kOp};
  if (!schema_list(n.node, key, v, k)) return false;
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_not(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::Not};
  if (!schema_child(n.node, key, v, k.node)) return false;
  k.value = &v;  // the schema, for the violation's text
  n.in_order.push_back(k);
  return true;
}

// Reads its siblings directly, so the three parts form one keyword wherever "then" and "else"
// stand in the schema. A missing branch leaves its node as kNone, which in_place_edges() tests
// before following it.
bool Compiler::compile_if(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::IfThenElse};
  if (!schema_child(n.node, key, v, k.node)) return false;
  if (const json::Value* t = n.schema.find("then"); t && !schema_child(n.node, "then", *t, k.node2)) return false;
  if (const json::Value* e = n.schema.find("else"); e && !schema_child(n.node, "else", *e, k.node3)) return false;
  // Kept even without "then" and "else": its annotations can count
  // for unevaluatedItems/unevaluatedProperties.
  n.in_order.push_back(k);
  return true;
}

// "then" and "else" compile with their "if"; alone they are only checked.
bool Compiler::compile_then_or_else(NodeKeywords& n, std::string_view key, const json::Value& v) {
  std::uint32_t ignored = 0;
  return schema_child(n.node, key, v, ignored);
}

// The contains-limits compile with "contains"; alone they are only checked.
bool Compiler::compile_contains_limit(NodeKeywords& n, std::string_view key, const json::Value& v) {
  std::uint64_t ignored = 0;
  return limit_of(n.node, key, v, ignored);
}

// Checks the container alone. Its schemas already have nodes from the scan and are compiled by
// run() even if nothing refers to them, so a mistake in an unused definition still fails the
// compilation. A member that is not a schema passes here and fails when a reference points to it.
bool Compiler::compile_definitions(NodeKeywords& n, std::string_view key, const json::Value& v) {
  if (!v.is_object()) return error_at(n.node, key, single_quoted(key) + " must be an object of schemas");
  return true;
}

// ---- Schemas applied to members ----------------------------------------------

bool Compiler::compile_properties(NodeKeywords& n, std::string_view, const json::Value&) {
  if (n.properties.count == 0) return true;
  Keyword k{Op::Properties};
  k.first = n.properties.first;
  k.count = n.properties.count;
  n.in_order.push_back(k);
  return true;
}

bool Compiler::compile_pattern_properties(NodeKeywords& n, std::string_view, const json::Value&) {
  if (n.patterns.count == 0) return true;
  Keyword k{Op::PatternProperties};
  k.first = n.patterns.first;
  k.count = n.patterns.count;
  n.in_order.push_back(k);
  return true;
}

// Carries the ranges of both sibling maps so that the evaluator can tell which properties are
// additional. They are the same table entries that "properties" and "patternProperties" use, not
// copies. The keyword is added even when both ranges are empty, as then no property is covered by
// a sibling.
bool Compiler::compile_additional_properties(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::AdditionalProperties};
  if (!schema_child(n.node, key, v, k.node)) return false;
  k.first = n.properties.first;
  k.count = n.properties.count;
  k.first2 = n.patterns.first;
  k.count2 = n.patterns.count;
  n.in_order.push_back(k);
  return true;
}

// The schema applies to the property names rather than to the object, so in_place_edges() does not
// follow it and a reference back through it is no cycle.
bool Compiler::compile_property_names(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::PropertyNames};
  if (!schema_child(n.node, key, v, k.node)) return false;
  n.in_order.push_back(k);
  return true;
}

// ---- Schemas applied to items ------------------------------------------------

bool Compiler::compile_contains(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::Contains};
  if (!schema_child(n.node, key, v, k.node)) return false;
  // One match is the default minimum. "minContains": 0 replaces it with 0, while in drafts 6 and 7
  // the sibling is an unknown keyword and the 1 stands.
  k.limit = 1;
  if (at_least(n.draft, Draft::Draft2019_09)) {
    if (const json::Value* mn = n.schema.find("minContains"); mn && !limit_of(n.node, "minContains", *mn, k.limit))
      return false;
    if (const json::Value* mx = n.schema.find("maxContains"); mx && !limit_of(n.node, "maxContains", *mx, k.limit2))
      return false;
  }
  k.mask = n.draft == Draft::Draft2020_12 ? 1 : 0;  // matched items count as evaluated
  n.in_order.push_back(k);
  return true;
}

// "items": one schema for the items past the prefix (2020-12's "prefixItems"),
// or, before 2020-12, a schema for every item or an array of schemas by position.
bool Compiler::compile_items(NodeKeywords& n, std::string_view key, const json::Value& v) {
  // In 2020-12 an array falls through to schema_child() and is refused, because that draft moved
  // the positional form to "prefixItems".
  if (v.is_array() && n.draft != Draft::Draft2020_12) return item_list(n, key, v);
  Keyword k{Op::Items};
  if (!schema_child(n.node, key, v, k.node)) return false;
  if (n.draft == Draft::Draft2020_12) {
    // The limit is the index where "items" starts: with two schemas in "prefixItems" it is 2, so
    // items 0 and 1 are left to the prefix. A "prefixItems" that is not an array is passed over
    // here and reported by its own compile function.
    if (const json::Value* p = n.schema.find("prefixItems"); p && p->is_array()) k.limit = p->as_array()->size();
  }
  n.in_order.push_back(k);
  return true;
}

// "items" as an array of schemas, which evaluates as "prefixItems" does.
bool Compiler::item_list(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::PrefixItems};
  k.first = static_cast<std::uint32_t>(c_.lists.size());
  for (const json::Value& e : *v.as_array()) {
    std::uint32_t item = is_schema(e) ? child(e) : kNone;
    if (item == kNone) return error_at(n.node, key, "'items' must be a schema or an array of schemas");
    c_.lists.push_back(item);
  }
  k.count = static_cast<std::uint32_t>(v.as_array()->size());
  // An empty array is valid and constrains no item, so it adds no keyword.
  if (k.count > 0) n.in_order.push_back(k);
  return true;
}

// "additionalItems" applies past an array "items" and means nothing without one.
bool Compiler::compile_additional_items(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{Op::Items};
  // Checked before looking at "items", so an invalid schema is an error even where the keyword has
  // no effect.
  if (!schema_child(n.node, key, v, k.node)) return false;
  const json::Value* items = n.schema.find("items");
  if (items == nullptr || !items->is_array()) return true;
  // Reuses the Items operation with the length of the array as its start: three schemas in "items"
  // make this apply from index 3, and an empty array makes it apply from index 0.
  k.limit = items->as_array()->size();
  n.in_order.push_back(k);
  return true;
}

// unevaluatedItems and unevaluatedProperties: run last, and make the node
// track what its other keywords evaluate.
template <Op kOp>
bool Compiler::compile_unevaluated(NodeKeywords& n, std::string_view key, const json::Value& v) {
  Keyword k{kOp};
  if (!schema_child(n.node, key, v, k.node)) return false;
  // The separate list is what makes it run last: finish_node() places it after the in-order
  // keywords, so "unevaluatedProperties" listed before "properties" still sees what that keyword
  // evaluated.
  n.last.push_back(k);
  c_.nodes[n.node].tracks = true;
  return true;
}

}  // namespace vantorel::schema::detail
