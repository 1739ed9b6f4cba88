// Compilation: a schema document becomes a graph of nodes.
//
// 1. A scan walks every subschema (iteratively, with an explicit stack) and
//    creates one node per schema position, registering the resources ("$id")
//    and anchors it meets; later references can add documents (meta-schemas)
//    and lazily scanned subtrees.
// 2. Each node's keywords are compiled in the order the schema lists them;
//    references are resolved to nodes as they are met.
// 3. A depth-first search over the edges that apply a schema to the same value
//    refuses reference cycles that would never consume the value.
#include <algorithm>
#include <unordered_map>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/internal.hpp"
#include "schema/uri.hpp"

namespace vantorel::schema {

namespace {

struct DraftName {
  std::string_view uri;
  Draft draft;
};
constexpr DraftName kDraftNames[] = {
    {"https://json-schema.org/draft/2020-12/schema", Draft::Draft2020_12},
    {"https://json-schema.org/draft/2019-09/schema", Draft::Draft2019_09},
    {"http://json-schema.org/draft-07/schema", Draft::Draft7},
    {"http://json-schema.org/draft-06/schema", Draft::Draft6},
    {"http://json-schema.org/draft-04/schema", Draft::Draft4},
};

}  // namespace

std::optional<Draft> draft_from_uri(std::string_view uri) {
  if (uri.ends_with('#')) uri.remove_suffix(1);
  for (const DraftName& d : kDraftNames) {
    if (uri == d.uri) return d.draft;
    // The same address under the other scheme.
    // The same address under the other scheme. Only the two exact scheme
    // prefixes qualify: a text like "http" or "httpx" has no address to compare.
    std::string_view rest = d.uri.substr(d.uri.find(':'));
    std::string_view address;
    if (uri.starts_with("https:")) address = uri.substr(5);
    else if (uri.starts_with("http:")) address = uri.substr(4);
    else continue;
    if (address == rest) return d.draft;
  }
  return std::nullopt;
}

std::string_view draft_uri(Draft draft) {
  for (const DraftName& d : kDraftNames)
    if (d.draft == draft) return d.uri;
  return {};
}

namespace detail {

std::string node_pointer(const Compiled& c, std::uint32_t node) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t n = node; n != kNone && chain.size() < 10000; n = c.nodes[n].parent) chain.push_back(n);
  std::string out;
  auto append_token = [&out](std::string_view t) {
    out += '/';
    for (char ch : t) {
      if (ch == '~') out += "~0";
      else if (ch == '/') out += "~1";
      else out += ch;
    }
  };
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Node& n = c.nodes[*it];
    if (n.parent == kNone) {
      if (!n.token.empty()) out.append(n.token);  // a lazily scanned subtree: its pointer
      continue;
    }
    append_token(n.token);
    if (n.index != kNone) append_token(std::to_string(n.index));
    else if (n.keyed) append_token(n.subtoken);
  }
  return out;
}

namespace {

constexpr std::string_view kDefaultBase = "json-schema:///";

enum class Kw : std::uint8_t {
  Ref, DynamicRef, RecursiveRef, Type, Enum, Const, MultipleOf, Maximum, ExclusiveMaximum, Minimum,
  ExclusiveMinimum, MaxLength, MinLength, Pattern, Format, MaxItems, MinItems, UniqueItems, Contains,
  MinContains, MaxContains, MaxProperties, MinProperties, Required, DependentRequired, Dependencies,
  DependentSchemas, AllOf, AnyOf, OneOf, Not, If, Then, Else, Properties, PatternProperties,
  AdditionalProperties, PropertyNames, Items, PrefixItems, AdditionalItems, UnevaluatedItems,
  UnevaluatedProperties, Defs, Definitions, Unknown,
};

bool at_least(Draft d, Draft min) { return static_cast<int>(d) >= static_cast<int>(min); }

// The keyword `key` means under draft `d` (Unknown when it means nothing).
Kw keyword_of(std::string_view key, Draft d) {
  struct Entry {
    std::string_view name;
    Kw kw;
    Draft since;
    Draft until;
  };
  static constexpr Draft D4 = Draft::Draft4, D6 = Draft::Draft6, D7 = Draft::Draft7, D19 = Draft::Draft2019_09,
                         D20 = Draft::Draft2020_12;
  static constexpr Entry kTable[] = {
      {"$ref", Kw::Ref, D4, D20},
      {"$dynamicRef", Kw::DynamicRef, D20, D20},
      {"$recursiveRef", Kw::RecursiveRef, D19, D19},
      {"type", Kw::Type, D4, D20},
      {"enum", Kw::Enum, D4, D20},
      {"const", Kw::Const, D6, D20},
      {"multipleOf", Kw::MultipleOf, D4, D20},
      {"maximum", Kw::Maximum, D4, D20},
      {"exclusiveMaximum", Kw::ExclusiveMaximum, D4, D20},
      {"minimum", Kw::Minimum, D4, D20},
      {"exclusiveMinimum", Kw::ExclusiveMinimum, D4, D20},
      {"maxLength", Kw::MaxLength, D4, D20},
      {"minLength", Kw::MinLength, D4, D20},
      {"pattern", Kw::Pattern, D4, D20},
      {"format", Kw::Format, D4, D20},
      {"maxItems", Kw::MaxItems, D4, D20},
      {"minItems", Kw::MinItems, D4, D20},
      {"uniqueItems", Kw::UniqueItems, D4, D20},
      {"contains", Kw::Contains, D6, D20},
      {"minContains", Kw::MinContains, D19, D20},
      {"maxContains", Kw::MaxContains, D19, D20},
      {"maxProperties", Kw::MaxProperties, D4, D20},
      {"minProperties", Kw::MinProperties, D4, D20},
      {"required", Kw::Required, D4, D20},
      {"dependentRequired", Kw::DependentRequired, D19, D20},
      {"dependencies", Kw::Dependencies, D4, D7},
      {"dependentSchemas", Kw::DependentSchemas, D19, D20},
      {"allOf", Kw::AllOf, D4, D20},
      {"anyOf", Kw::AnyOf, D4, D20},
      {"oneOf", Kw::OneOf, D4, D20},
      {"not", Kw::Not, D4, D20},
      {"if", Kw::If, D7, D20},
      {"then", Kw::Then, D7, D20},
      {"else", Kw::Else, D7, D20},
      {"properties", Kw::Properties, D4, D20},
      {"patternProperties", Kw::PatternProperties, D4, D20},
      {"additionalProperties", Kw::AdditionalProperties, D4, D20},
      {"propertyNames", Kw::PropertyNames, D6, D20},
      {"items", Kw::Items, D4, D20},
      {"prefixItems", Kw::PrefixItems, D20, D20},
      {"additionalItems", Kw::AdditionalItems, D4, D19},
      {"unevaluatedItems", Kw::UnevaluatedItems, D19, D20},
      {"unevaluatedProperties", Kw::UnevaluatedProperties, D19, D20},
      {"$defs", Kw::Defs, D19, D20},
      {"definitions", Kw::Definitions, D4, D20},
  };
  for (const Entry& e : kTable) {
    if (e.name == key) {
      if (at_least(d, e.since) && at_least(e.until, d)) return e.kw;
      return Kw::Unknown;
    }
  }
  return Kw::Unknown;
}

bool is_schema(const json::Value& v) { return v.is_object() || v.is_bool(); }

std::string quoted(std::string_view s) {
  std::string out = "'";
  out.append(s);
  out += '\'';
  return out;
}

// Unescapes one JSON Pointer token.
bool pointer_token(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '~') {
      out += raw[i];
      continue;
    }
    if (i + 1 >= raw.size()) return false;
    if (raw[i + 1] == '0') out += '~';
    else if (raw[i + 1] == '1') out += '/';
    else return false;
    ++i;
  }
  return true;
}

class Compiler {
 public:
  Compiler(Compiled& c, const CompileOptions& options) : c_(c), options_(options) {}

  Result<void, std::string> run(json::Value schema) {
    c_.max_depth = options_.max_evaluation_depth;
    c_.max_steps = options_.max_evaluation_steps;
    Draft draft = options_.default_draft;
    if (const json::Value* s = schema.get("$schema")) {
      if (!s->is_string()) return fail(std::string("'$schema' must be a string"));
      std::optional<Draft> d = draft_from_uri(*s->as_string());
      if (!d) return fail("unsupported JSON Schema version " + quoted(*s->as_string()));
      draft = *d;
    }
    if (!is_schema(schema)) return fail(std::string("a schema must be an object or a boolean"));
    c_.draft = draft;
    c_.documents.push_back(std::make_unique<json::Value>(std::move(schema)));
    c_.resources.push_back(Resource{std::string(kDefaultBase), kNone, {}, false});
    if (!scan(c_.documents.back().get(), kNone, {}, 0, draft, true)) return fail(std::move(error_));
    for (std::uint32_t i = 0; i < c_.nodes.size(); ++i) {
      if (!compile_node(i)) return fail(std::move(error_));
    }
    if (!check_cycles()) return fail(std::move(error_));
    return {};
  }

 private:
  bool error(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool error_at(std::uint32_t node, std::string_view keyword, std::string message) {
    std::string at = node_pointer(c_, node);
    at += '/';
    at.append(keyword);
    error_ = std::move(message) + " (schema location " + quoted(at) + ")";
    return false;
  }

  // ---- Scan ------------------------------------------------------------------

  struct Item {
    const json::Value* value;
    std::uint32_t parent;
    std::string_view token;
    std::string_view subtoken;
    std::uint32_t index;
    bool keyed = false;
  };

  // Creates nodes for the schema at `root` and every subschema below it. The
  // first node created (or the existing one) is left in `scanned_`.
  bool scan(const json::Value* root, std::uint32_t parent, std::string_view token, std::uint32_t resource,
            Draft draft, bool resource_root) {
    if (auto it = node_of_.find(root); it != node_of_.end()) {
      scanned_ = it->second;
      return true;
    }
    std::vector<Item> stack;
    stack.push_back(Item{root, parent, token, {}, kNone});
    bool first = true;
    while (!stack.empty()) {
      Item item = stack.back();
      stack.pop_back();
      if (node_of_.count(item.value) != 0) continue;
      std::uint32_t idx = static_cast<std::uint32_t>(c_.nodes.size());
      if (idx >= kNone - 1) return error("the schema is too large");
      Node node;
      node.schema = item.value;
      node.parent = item.parent;
      node.token = item.token;
      node.subtoken = item.subtoken;
      node.index = item.index;
      node.keyed = item.keyed;
      std::uint32_t res = first ? resource : c_.nodes[item.parent].resource;
      Draft d = first ? draft : c_.nodes[item.parent].draft;
      if (first) {
        scanned_ = idx;
        if (resource_root && c_.resources[res].root == kNone) c_.resources[res].root = idx;
      }
      first = false;
      node_of_.emplace(item.value, idx);
      if (const bool* b = item.value->as_bool()) {
        node.boolean = *b ? 1 : 0;
        node.resource = res;
        node.draft = d;
        c_.nodes.push_back(node);
        continue;
      }
      const json::Object& o = *item.value->as_object();
      bool ref_overrides = !at_least(d, Draft::Draft2019_09) && o.contains("$ref");
      const json::Value* id = o.find(d == Draft::Draft4 ? "id" : "$id");
      if (id != nullptr && id->is_string() && !ref_overrides) {
        std::string_view text = *id->as_string();
        if (!at_least(d, Draft::Draft2019_09) && text.starts_with('#')) {
          if (text.size() > 1 && text[1] != '/') add_anchor(res, text.substr(1), idx, false);
        } else {
          std::string resolved = uri::resolve(c_.resources[res].uri, text);
          uri::Split split = uri::split_fragment(resolved);
          if (at_least(d, Draft::Draft2019_09) && !split.fragment.empty()) {
            c_.nodes.push_back(node);
            return error_at(idx, "$id", "'$id' must not hold a fragment");
          }
          if (const json::Value* s = o.find("$schema"); s != nullptr && s->is_string()) {
            if (std::optional<Draft> nd = draft_from_uri(*s->as_string())) d = *nd;
          }
          std::uint32_t new_res = static_cast<std::uint32_t>(c_.resources.size());
          c_.resources.push_back(Resource{std::string(split.document), idx, {}, false});
          res = new_res;
          if (!split.fragment.empty() && split.fragment[0] != '/') add_anchor(res, split.fragment, idx, false);
        }
      }
      node.resource = res;
      node.draft = d;
      if (at_least(d, Draft::Draft2019_09)) {
        if (const json::Value* a = o.find("$anchor"); a != nullptr && a->is_string())
          add_anchor(res, *a->as_string(), idx, false);
      }
      if (d == Draft::Draft2020_12) {
        if (const json::Value* a = o.find("$dynamicAnchor"); a != nullptr && a->is_string())
          add_anchor(res, *a->as_string(), idx, true);
      }
      if (d == Draft::Draft2019_09 && c_.resources[res].root == idx) {
        if (const json::Value* a = o.find("$recursiveAnchor"); a != nullptr && a->is_bool() && *a->as_bool())
          c_.resources[res].recursive_anchor = true;
      }
      c_.nodes.push_back(node);
      // Children, pushed in reverse so that they are numbered in schema order.
      std::size_t mark = stack.size();
      for (const json::Member& m : o) push_children(m, d, idx, stack);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
    return true;
  }

  void push_children(const json::Member& m, Draft d, std::uint32_t parent, std::vector<Item>& stack) {
    const json::Value& v = m.value;
    auto single = [&] {
      if (is_schema(v)) stack.push_back(Item{&v, parent, m.key, {}, kNone});
    };
    auto array = [&] {
      if (const json::Array* a = v.as_array()) {
        for (std::size_t i = 0; i < a->size(); ++i)
          if (is_schema((*a)[i])) stack.push_back(Item{&(*a)[i], parent, m.key, {}, static_cast<std::uint32_t>(i)});
      }
    };
    auto map = [&] {
      if (const json::Object* o = v.as_object()) {
        for (const json::Member& e : *o)
          if (is_schema(e.value)) stack.push_back(Item{&e.value, parent, m.key, e.key, kNone, true});
      }
    };
    switch (keyword_of(m.key, d)) {
      case Kw::AdditionalProperties: case Kw::Not: case Kw::PropertyNames: case Kw::Contains: case Kw::If:
      case Kw::Then: case Kw::Else: case Kw::UnevaluatedItems: case Kw::UnevaluatedProperties:
      case Kw::AdditionalItems:
        single();
        break;
      case Kw::Items:
        if (v.is_array() && d != Draft::Draft2020_12) array();
        else single();
        break;
      case Kw::AllOf: case Kw::AnyOf: case Kw::OneOf: case Kw::PrefixItems:
        array();
        break;
      case Kw::Properties: case Kw::PatternProperties: case Kw::Defs: case Kw::Definitions:
      case Kw::DependentSchemas: case Kw::Dependencies:
        map();
        break;
      default:
        break;
    }
  }

  void add_anchor(std::uint32_t res, std::string_view name, std::uint32_t node, bool dynamic) {
    for (Anchor& a : c_.resources[res].anchors) {
      if (a.name == name) {
        a.dynamic = a.dynamic || dynamic;
        return;
      }
    }
    c_.resources[res].anchors.push_back(Anchor{std::string(name), node, dynamic});
  }

  // ---- References ------------------------------------------------------------

  std::uint32_t find_resource(std::string_view uri) const {
    for (std::uint32_t i = 0; i < c_.resources.size(); ++i)
      if (c_.resources[i].uri == uri && c_.resources[i].root != kNone) return i;
    return kNone;
  }

  // Loads a known meta-schema as a new document; kNone when `uri` is none.
  std::uint32_t load_meta_schema(std::string_view uri) {
    std::string_view text = meta_schema_text(uri);
    if (text.empty()) return kNone;
    auto parsed = json::parse(text);
    if (!parsed) return kNone;
    std::optional<Draft> d;
    if (const json::Value* s = parsed->get("$schema"); s && s->is_string()) d = draft_from_uri(*s->as_string());
    if (!d) return kNone;
    c_.documents.push_back(std::make_unique<json::Value>(std::move(*parsed)));
    std::uint32_t res = static_cast<std::uint32_t>(c_.resources.size());
    c_.resources.push_back(Resource{std::string(kDefaultBase), kNone, {}, false});
    if (!scan(c_.documents.back().get(), kNone, {}, res, *d, true)) return kNone;
    return find_resource(uri);
  }

  // Resolves `ref` from `node`; on success `target` is a node and `anchor`
  // the plain-name fragment, if any.
  bool resolve(std::uint32_t node, std::string_view keyword, std::string_view ref, std::uint32_t& target,
               std::string& anchor) {
    std::string absolute = uri::resolve(c_.resources[c_.nodes[node].resource].uri, ref);
    uri::Split split = uri::split_fragment(absolute);
    std::uint32_t res = find_resource(split.document);
    if (res == kNone) res = load_meta_schema(split.document);
    if (res == kNone) {
      if (!error_.empty()) return false;
      return error_at(node, keyword,
                      "reference " + quoted(ref) + " cannot be resolved: " + quoted(std::string(split.document)) +
                          " is not part of the schema and documents are never fetched");
    }
    std::string fragment;
    if (!uri::percent_decode(split.fragment, fragment))
      return error_at(node, keyword, "reference " + quoted(ref) + " has an invalid fragment");
    anchor.clear();
    if (fragment.empty()) {
      target = c_.resources[res].root;
      return true;
    }
    if (fragment[0] != '/') {
      for (const Anchor& a : c_.resources[res].anchors) {
        if (a.name == fragment) {
          target = a.node;
          anchor = fragment;
          return true;
        }
      }
      return error_at(node, keyword, "reference " + quoted(ref) + " names an unknown anchor");
    }
    // A JSON Pointer from the resource's root.
    const json::Value* at = c_.nodes[c_.resources[res].root].schema;
    std::string token;
    std::size_t pos = 1;
    while (true) {
      std::size_t next = fragment.find('/', pos);
      std::string_view raw = std::string_view(fragment).substr(pos, next == std::string::npos ? next : next - pos);
      if (!pointer_token(raw, token))
        return error_at(node, keyword, "reference " + quoted(ref) + " has an invalid JSON Pointer");
      if (const json::Object* o = at->as_object()) {
        at = member(*o, token);
      } else if (const json::Array* a = at->as_array()) {
        bool digits = !token.empty() && token.size() < 10 &&
                      std::all_of(token.begin(), token.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) &&
                      (token == "0" || token[0] != '0');
        std::size_t i = digits ? std::stoul(token) : a->size();
        at = i < a->size() ? &(*a)[i] : nullptr;
      } else {
        at = nullptr;
      }
      if (at == nullptr) return error_at(node, keyword, "reference " + quoted(ref) + " points to nothing");
      if (next == std::string::npos) break;
      pos = next + 1;
    }
    if (!is_schema(*at)) return error_at(node, keyword, "reference " + quoted(ref) + " does not point to a schema");
    std::uint32_t root = c_.resources[res].root;
    lazy_tokens_.push_back(std::make_unique<std::string>("#" + fragment));
    if (!scan(at, kNone, *lazy_tokens_.back(), c_.nodes[root].resource, c_.nodes[root].draft, false)) return false;
    target = scanned_;
    return true;
  }

  // A member of a schema object by name. Objects are searched member by member,
  // so a large "$defs" that many references point into gets an index on first
  // use: without it, a chain of references compiles in quadratic time.
  const json::Value* member(const json::Object& o, const std::string& key) {
    constexpr std::size_t kIndexFrom = 32;
    if (o.size() < kIndexFrom) return o.find(key);
    auto [it, added] = member_index_.try_emplace(&o);
    if (added) {
      it->second.reserve(o.size());
      for (const json::Member& m : o) it->second.emplace(m.key, &m.value);  // the first of a name wins
    }
    auto found = it->second.find(key);
    return found == it->second.end() ? nullptr : found->second;
  }

  // ---- Keywords --------------------------------------------------------------

  std::uint32_t child(const json::Value& v) const {
    auto it = node_of_.find(&v);
    return it == node_of_.end() ? kNone : it->second;
  }

  bool schema_child(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint32_t& out) {
    out = is_schema(v) ? child(v) : kNone;
    if (out == kNone) return error_at(node, keyword, quoted(keyword) + " must be a schema");
    return true;
  }

  bool schema_list(std::uint32_t node, std::string_view keyword, const json::Value& v, Keyword& k) {
    const json::Array* a = v.as_array();
    if (a == nullptr || a->empty()) return error_at(node, keyword, quoted(keyword) + " must be a non-empty array of schemas");
    k.first = static_cast<std::uint32_t>(c_.lists.size());
    k.count = static_cast<std::uint32_t>(a->size());
    for (const json::Value& e : *a) {
      std::uint32_t n = is_schema(e) ? child(e) : kNone;
      if (n == kNone) return error_at(node, keyword, quoted(keyword) + " must be a non-empty array of schemas");
      c_.lists.push_back(n);
    }
    return true;
  }

  bool limit_of(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint64_t& out) {
    std::optional<std::uint64_t> n = non_negative_integer(v);
    if (!n) return error_at(node, keyword, quoted(keyword) + " must be a non-negative integer");
    out = *n;
    return true;
  }

  bool string_list(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint32_t& first,
                   std::uint32_t& count) {
    const json::Array* a = v.as_array();
    if (a == nullptr) return error_at(node, keyword, quoted(keyword) + " must be an array of strings");
    first = static_cast<std::uint32_t>(c_.strings.size());
    for (const json::Value& e : *a) {
      if (!e.is_string()) return error_at(node, keyword, quoted(keyword) + " must be an array of strings");
      c_.strings.push_back(*e.as_string());
    }
    count = static_cast<std::uint32_t>(a->size());
    return true;
  }

  bool compile_regex(std::uint32_t node, std::string_view keyword, std::string_view pattern, std::uint32_t& out) {
    auto re = Regex::compile(pattern);
    if (!re)
      return error_at(node, keyword,
                      "pattern " + quoted(pattern) + " is not a valid regular expression: " + re.error());
    out = static_cast<std::uint32_t>(c_.regexes.size());
    c_.regexes.push_back(std::move(*re));
    return true;
  }

  bool compile_node(std::uint32_t idx) {
    if (c_.nodes[idx].boolean >= 0) {
      c_.nodes[idx].first_keyword = static_cast<std::uint32_t>(c_.keywords.size());
      return true;
    }
    const json::Object& o = *c_.nodes[idx].schema->as_object();
    const Draft d = c_.nodes[idx].draft;
    std::vector<Keyword> out;
    std::vector<Keyword> last;  // unevaluated*, which run after everything else

    if (!at_least(d, Draft::Draft2019_09)) {
      if (const json::Value* ref = o.find("$ref")) {
        Keyword k{Op::Ref};
        if (!ref->is_string()) return error_at(idx, "$ref", "'$ref' must be a string");
        std::string anchor;
        if (!resolve(idx, "$ref", *ref->as_string(), k.node, anchor)) return false;
        out.push_back(k);
        return finish_node(idx, out, last);
      }
    }

    // Tables of "properties" and "patternProperties", which
    // "additionalProperties" also consults.
    std::uint32_t props_first = 0, props_count = 0, pats_first = 0, pats_count = 0;
    if (const json::Value* p = o.find("properties"); p != nullptr && keyword_of("properties", d) == Kw::Properties) {
      const json::Object* po = p->as_object();
      if (po == nullptr) return error_at(idx, "properties", "'properties' must be an object of schemas");
      props_first = static_cast<std::uint32_t>(c_.named.size());
      for (const json::Member& m : *po) {
        std::uint32_t n = is_schema(m.value) ? child(m.value) : kNone;
        if (n == kNone) return error_at(idx, "properties", "'properties' must be an object of schemas");
        c_.named.push_back(Named{m.key, n});
      }
      props_count = static_cast<std::uint32_t>(po->size());
      std::sort(c_.named.begin() + props_first, c_.named.end(),
                [](const Named& a, const Named& b) { return a.name < b.name; });
    }
    if (const json::Value* p = o.find("patternProperties"); p != nullptr) {
      const json::Object* po = p->as_object();
      if (po == nullptr) return error_at(idx, "patternProperties", "'patternProperties' must be an object of schemas");
      std::vector<PatternEntry> entries;
      for (const json::Member& m : *po) {
        std::uint32_t n = is_schema(m.value) ? child(m.value) : kNone;
        if (n == kNone) return error_at(idx, "patternProperties", "'patternProperties' must be an object of schemas");
        std::uint32_t re = 0;
        if (!compile_regex(idx, "patternProperties", m.key, re)) return false;
        entries.push_back(PatternEntry{re, n});
      }
      pats_first = static_cast<std::uint32_t>(c_.patterns.size());
      pats_count = static_cast<std::uint32_t>(entries.size());
      c_.patterns.insert(c_.patterns.end(), entries.begin(), entries.end());
    }

    for (const json::Member& m : o) {
      const json::Value& v = m.value;
      const std::string_view key = m.key;
      Kw kw = keyword_of(key, d);
      switch (kw) {
        case Kw::Ref: {
          Keyword k{Op::Ref};
          if (!v.is_string()) return error_at(idx, key, "'$ref' must be a string");
          std::string anchor;
          if (!resolve(idx, key, *v.as_string(), k.node, anchor)) return false;
          out.push_back(k);
          break;
        }
        case Kw::DynamicRef: {
          Keyword k{Op::DynamicRef};
          if (!v.is_string()) return error_at(idx, key, "'$dynamicRef' must be a string");
          std::string anchor;
          if (!resolve(idx, key, *v.as_string(), k.node, anchor)) return false;
          if (!anchor.empty()) {
            // Dynamic only when the static target is itself a dynamic anchor.
            const Resource& r = c_.resources[c_.nodes[k.node].resource];
            for (const Anchor& a : r.anchors) {
              if (a.name == anchor && a.dynamic && a.node == k.node) {
                lazy_tokens_.push_back(std::make_unique<std::string>(anchor));
                k.text = *lazy_tokens_.back();
                break;
              }
            }
          }
          out.push_back(k);
          break;
        }
        case Kw::RecursiveRef: {
          Keyword k{Op::RecursiveRef};
          if (!v.is_string()) return error_at(idx, key, "'$recursiveRef' must be a string");
          std::string anchor;
          if (!resolve(idx, key, *v.as_string(), k.node, anchor)) return false;
          out.push_back(k);
          break;
        }
        case Kw::Type: {
          Keyword k{Op::Type};
          k.value = &v;
          auto bit = [](std::string_view t) -> std::uint8_t {
            if (t == "null") return kNull;
            if (t == "boolean") return kBoolean;
            if (t == "object") return kObject;
            if (t == "array") return kArray;
            if (t == "number") return kNumber;
            if (t == "string") return kString;
            if (t == "integer") return kInteger;
            return 0;
          };
          if (const std::string* s = v.as_string()) {
            k.mask = bit(*s);
            if (k.mask == 0) return error_at(idx, key, "unknown type " + quoted(*s));
          } else if (const json::Array* a = v.as_array()) {
            for (const json::Value& e : *a) {
              std::uint8_t b = e.is_string() ? bit(*e.as_string()) : 0;
              if (b == 0) return error_at(idx, key, "'type' must name JSON Schema types");
              k.mask |= b;
            }
          } else {
            return error_at(idx, key, "'type' must be a string or an array of strings");
          }
          out.push_back(k);
          break;
        }
        case Kw::Enum: {
          if (!v.is_array()) return error_at(idx, key, "'enum' must be an array");
          Keyword k{Op::Enum};
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::Const: {
          Keyword k{Op::Const};
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::MultipleOf: {
          const json::Number* n = v.as_number();
          if (n == nullptr || !(n->as_f64() > 0)) return error_at(idx, key, "'multipleOf' must be a number above 0");
          Keyword k{Op::MultipleOf};
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::Maximum:
        case Kw::Minimum: {
          if (!v.is_number()) return error_at(idx, key, quoted(key) + " must be a number");
          bool exclusive = false;
          if (d == Draft::Draft4) {
            const json::Value* e = o.find(kw == Kw::Maximum ? "exclusiveMaximum" : "exclusiveMinimum");
            exclusive = e != nullptr && e->is_bool() && *e->as_bool();
          }
          Keyword k{kw == Kw::Maximum ? (exclusive ? Op::ExclusiveMaximum : Op::Maximum)
                                      : (exclusive ? Op::ExclusiveMinimum : Op::Minimum)};
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::ExclusiveMaximum:
        case Kw::ExclusiveMinimum: {
          if (d == Draft::Draft4) {
            if (!v.is_bool()) return error_at(idx, key, quoted(key) + " must be a boolean");
            break;
          }
          if (!v.is_number()) return error_at(idx, key, quoted(key) + " must be a number");
          Keyword k{kw == Kw::ExclusiveMaximum ? Op::ExclusiveMaximum : Op::ExclusiveMinimum};
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::MaxLength: case Kw::MinLength: case Kw::MaxItems: case Kw::MinItems: case Kw::MaxProperties:
        case Kw::MinProperties: {
          Keyword k{kw == Kw::MaxLength     ? Op::MaxLength
                    : kw == Kw::MinLength   ? Op::MinLength
                    : kw == Kw::MaxItems    ? Op::MaxItems
                    : kw == Kw::MinItems    ? Op::MinItems
                    : kw == Kw::MaxProperties ? Op::MaxProperties
                                              : Op::MinProperties};
          if (!limit_of(idx, key, v, k.limit)) return false;
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::MinContains: case Kw::MaxContains: {
          std::uint64_t ignored = 0;
          if (!limit_of(idx, key, v, ignored)) return false;
          break;
        }
        case Kw::Pattern: {
          if (!v.is_string()) return error_at(idx, key, "'pattern' must be a string");
          Keyword k{Op::Pattern};
          if (!compile_regex(idx, key, *v.as_string(), k.first)) return false;
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::Format: {
          if (!v.is_string()) return error_at(idx, key, "'format' must be a string");
          if (at_least(d, Draft::Draft2019_09) || !format_known(*v.as_string())) break;
          Keyword k{Op::Format};
          k.text = *v.as_string();
          out.push_back(k);
          break;
        }
        case Kw::UniqueItems: {
          if (!v.is_bool()) return error_at(idx, key, "'uniqueItems' must be a boolean");
          if (*v.as_bool()) out.push_back(Keyword{Op::UniqueItems});
          break;
        }
        case Kw::Contains: {
          Keyword k{Op::Contains};
          if (!schema_child(idx, key, v, k.node)) return false;
          k.limit = 1;
          if (at_least(d, Draft::Draft2019_09)) {
            if (const json::Value* mn = o.find("minContains"); mn && !limit_of(idx, "minContains", *mn, k.limit))
              return false;
            if (const json::Value* mx = o.find("maxContains"); mx && !limit_of(idx, "maxContains", *mx, k.limit2))
              return false;
          }
          k.mask = d == Draft::Draft2020_12 ? 1 : 0;  // matched items count as evaluated
          out.push_back(k);
          break;
        }
        case Kw::Required: {
          Keyword k{Op::Required};
          if (!string_list(idx, key, v, k.first, k.count)) return false;
          if (k.count > 0) out.push_back(k);
          break;
        }
        case Kw::DependentRequired:
        case Kw::Dependencies:
        case Kw::DependentSchemas: {
          const json::Object* deps = v.as_object();
          if (deps == nullptr) return error_at(idx, key, quoted(key) + " must be an object");
          Keyword req{Op::DependentRequired};
          Keyword sch{Op::DependentSchemas};
          req.first = static_cast<std::uint32_t>(c_.dependencies.size());
          sch.first = static_cast<std::uint32_t>(c_.named.size());
          for (const json::Member& e : *deps) {
            bool as_list = kw == Kw::DependentRequired || (kw == Kw::Dependencies && e.value.is_array());
            if (as_list) {
              Dependency dep{e.key, 0, 0};
              if (!string_list(idx, key, e.value, dep.first, dep.count)) return false;
              c_.dependencies.push_back(dep);
            } else {
              std::uint32_t n = 0;
              if (!schema_child(idx, key, e.value, n)) return false;
              c_.named.push_back(Named{e.key, n});
            }
          }
          req.count = static_cast<std::uint32_t>(c_.dependencies.size()) - req.first;
          sch.count = static_cast<std::uint32_t>(c_.named.size()) - sch.first;
          if (req.count > 0) out.push_back(req);
          if (sch.count > 0) out.push_back(sch);
          break;
        }
        case Kw::AllOf: case Kw::AnyOf: case Kw::OneOf: {
          Keyword k{kw == Kw::AllOf ? Op::AllOf : kw == Kw::AnyOf ? Op::AnyOf : Op::OneOf};
          if (!schema_list(idx, key, v, k)) return false;
          out.push_back(k);
          break;
        }
        case Kw::Not: {
          Keyword k{Op::Not};
          if (!schema_child(idx, key, v, k.node)) return false;
          k.value = &v;
          out.push_back(k);
          break;
        }
        case Kw::If: {
          Keyword k{Op::IfThenElse};
          if (!schema_child(idx, key, v, k.node)) return false;
          if (const json::Value* t = o.find("then"); t && !schema_child(idx, "then", *t, k.node2)) return false;
          if (const json::Value* e = o.find("else"); e && !schema_child(idx, "else", *e, k.node3)) return false;
          // Kept even without "then" and "else": its annotations can count
          // for unevaluatedItems/unevaluatedProperties.
          out.push_back(k);
          break;
        }
        case Kw::Then: case Kw::Else: {
          std::uint32_t ignored = 0;
          if (!schema_child(idx, key, v, ignored)) return false;
          break;
        }
        case Kw::Properties: {
          if (props_count == 0) break;
          Keyword k{Op::Properties};
          k.first = props_first;
          k.count = props_count;
          out.push_back(k);
          break;
        }
        case Kw::PatternProperties: {
          if (pats_count == 0) break;
          Keyword k{Op::PatternProperties};
          k.first = pats_first;
          k.count = pats_count;
          out.push_back(k);
          break;
        }
        case Kw::AdditionalProperties: {
          Keyword k{Op::AdditionalProperties};
          if (!schema_child(idx, key, v, k.node)) return false;
          k.first = props_first;
          k.count = props_count;
          k.first2 = pats_first;
          k.count2 = pats_count;
          out.push_back(k);
          break;
        }
        case Kw::PropertyNames: {
          Keyword k{Op::PropertyNames};
          if (!schema_child(idx, key, v, k.node)) return false;
          out.push_back(k);
          break;
        }
        case Kw::Items: {
          if (v.is_array() && d != Draft::Draft2020_12) {
            Keyword k{Op::PrefixItems};
            k.first = static_cast<std::uint32_t>(c_.lists.size());
            for (const json::Value& e : *v.as_array()) {
              std::uint32_t n = is_schema(e) ? child(e) : kNone;
              if (n == kNone) return error_at(idx, key, "'items' must be a schema or an array of schemas");
              c_.lists.push_back(n);
            }
            k.count = static_cast<std::uint32_t>(v.as_array()->size());
            if (k.count > 0) out.push_back(k);
            break;
          }
          Keyword k{Op::Items};
          if (!schema_child(idx, key, v, k.node)) return false;
          if (d == Draft::Draft2020_12) {
            if (const json::Value* p = o.find("prefixItems"); p && p->is_array()) k.limit = p->as_array()->size();
          }
          out.push_back(k);
          break;
        }
        case Kw::PrefixItems: {
          Keyword k{Op::PrefixItems};
          if (!schema_list(idx, key, v, k)) return false;
          out.push_back(k);
          break;
        }
        case Kw::AdditionalItems: {
          Keyword k{Op::Items};
          if (!schema_child(idx, key, v, k.node)) return false;
          const json::Value* items = o.find("items");
          if (items == nullptr || !items->is_array()) break;
          k.limit = items->as_array()->size();
          out.push_back(k);
          break;
        }
        case Kw::UnevaluatedItems:
        case Kw::UnevaluatedProperties: {
          Keyword k{kw == Kw::UnevaluatedItems ? Op::UnevaluatedItems : Op::UnevaluatedProperties};
          if (!schema_child(idx, key, v, k.node)) return false;
          last.push_back(k);
          c_.nodes[idx].tracks = true;
          break;
        }
        case Kw::Defs: case Kw::Definitions: {
          if (!v.is_object()) return error_at(idx, key, quoted(key) + " must be an object of schemas");
          break;
        }
        case Kw::Unknown:
          break;
      }
    }
    return finish_node(idx, out, last);
  }

  bool finish_node(std::uint32_t idx, std::vector<Keyword>& out, std::vector<Keyword>& last) {
    Node& n = c_.nodes[idx];
    n.first_keyword = static_cast<std::uint32_t>(c_.keywords.size());
    c_.keywords.insert(c_.keywords.end(), out.begin(), out.end());
    c_.keywords.insert(c_.keywords.end(), last.begin(), last.end());
    n.keyword_count = static_cast<std::uint32_t>(out.size() + last.size());
    return true;
  }

  // ---- Cycles ----------------------------------------------------------------

  // Calls `f` for every node that `node` applies to the same value.
  template <class F>
  void in_place_edges(std::uint32_t node, F&& f) const {
    const Node& n = c_.nodes[node];
    for (std::uint32_t i = 0; i < n.keyword_count; ++i) {
      const Keyword& k = c_.keywords[n.first_keyword + i];
      switch (k.op) {
        case Op::Ref: case Op::DynamicRef: case Op::RecursiveRef: case Op::Not:
          f(k.node);
          break;
        case Op::IfThenElse:
          f(k.node);
          if (k.node2 != kNone) f(k.node2);
          if (k.node3 != kNone) f(k.node3);
          break;
        case Op::AllOf: case Op::AnyOf: case Op::OneOf:
          for (std::uint32_t j = 0; j < k.count; ++j) f(c_.lists[k.first + j]);
          break;
        case Op::DependentSchemas:
          for (std::uint32_t j = 0; j < k.count; ++j) f(c_.named[k.first + j].node);
          break;
        default:
          break;
      }
    }
  }

  bool check_cycles() {
    enum : std::uint8_t { kWhite, kGrey, kBlack };
    std::vector<std::uint8_t> color(c_.nodes.size(), kWhite);
    struct Frame {
      std::uint32_t node;
      std::vector<std::uint32_t> next;
      std::size_t at;
    };
    for (std::uint32_t start = 0; start < c_.nodes.size(); ++start) {
      if (color[start] != kWhite) continue;
      std::vector<Frame> stack;
      auto enter = [&](std::uint32_t n) {
        color[n] = kGrey;
        Frame f{n, {}, 0};
        in_place_edges(n, [&f](std::uint32_t m) { f.next.push_back(m); });
        stack.push_back(std::move(f));
      };
      enter(start);
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.at == top.next.size()) {
          color[top.node] = kBlack;
          stack.pop_back();
          continue;
        }
        std::uint32_t m = top.next[top.at++];
        if (color[m] == kGrey) {
          std::string where = node_pointer(c_, m);
          return error("the schema at " + quoted(where.empty() ? "#" : where) +
                       " refers back to itself without consuming any part of the value");
        }
        if (color[m] == kWhite) enter(m);
      }
    }
    return true;
  }

  Compiled& c_;
  const CompileOptions& options_;
  std::unordered_map<const json::Value*, std::uint32_t> node_of_;
  std::vector<std::unique_ptr<std::string>> lazy_tokens_;
  std::unordered_map<const json::Object*, std::unordered_map<std::string_view, const json::Value*>> member_index_;
  std::uint32_t scanned_ = kNone;
  std::string error_;

 public:
  std::vector<std::unique_ptr<std::string>> take_texts() { return std::move(lazy_tokens_); }
};

}  // namespace
}  // namespace detail

Validator::Validator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Validator::Validator(Validator&&) noexcept = default;
Validator& Validator::operator=(Validator&&) noexcept = default;
Validator::~Validator() = default;

Draft Validator::draft() const { return impl_->draft; }

Result<Validator, std::string> Validator::compile(json::Value schema, const CompileOptions& options) {
  auto impl = std::make_unique<Impl>();
  detail::Compiler compiler(*impl, options);
  auto result = compiler.run(std::move(schema));
  if (!result) return fail(std::move(result).error());
  impl->texts = compiler.take_texts();
  return Validator(std::move(impl));
}

}  // namespace vantorel::schema
