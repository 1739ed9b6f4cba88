// Compilation: a schema document becomes a graph of nodes.
//
// 1. A scan walks every subschema (iteratively, with an explicit stack) and
//    creates one node per schema position, registering the resources ("$id")
//    and anchors it meets; later references can add documents (meta-schemas)
//    and lazily scanned subtrees.
// 2. Each node's keywords are compiled in the order the schema lists them,
//    one function per keyword (compile_keywords.cpp); references are resolved
//    to nodes as they are met.
// 3. A depth-first search over the edges that apply a schema to the same value
//    refuses reference cycles that would never consume the value.
#include <algorithm>
#include <unordered_map>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "schema/compiler.hpp"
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

}  // namespace

Result<void, std::string> Compiler::run(json::Value schema) {
  c_.max_depth = options_.max_evaluation_depth;
  c_.max_steps = options_.max_evaluation_steps;
  Draft draft = options_.default_draft;
  if (const json::Value* s = schema.get("$schema")) {
    if (!s->is_string()) return fail(std::string("'$schema' must be a string"));
    std::optional<Draft> d = draft_from_uri(*s->as_string());
    if (!d) return fail("unsupported JSON Schema version " + single_quoted(*s->as_string()));
    draft = *d;
  }
  if (!is_schema(schema)) return fail(std::string("a schema must be an object or a boolean"));
  c_.draft = draft;
  c_.documents.push_back(std::make_unique<json::Value>(std::move(schema)));
  c_.resources.push_back(Resource{std::string(kDefaultBase), kNone, {}, false});
  if (!scan(c_.documents.back().get(), kNone, {}, 0, draft, true)) return fail(std::move(error_));
  // References met while compiling can scan more nodes; they are compiled too.
  for (std::uint32_t i = 0; i < c_.nodes.size(); ++i) {
    if (!compile_node(i)) return fail(std::move(error_));
  }
  if (!check_cycles()) return fail(std::move(error_));
  return {};
}

bool Compiler::error(std::string message) {
  error_ = std::move(message);
  return false;
}

bool Compiler::error_at(std::uint32_t node, std::string_view keyword, std::string message) {
  std::string at = node_pointer(c_, node);
  at += '/';
  at.append(keyword);
  error_ = std::move(message) + " (schema location " + single_quoted(at) + ")";
  return false;
}

// ---- Scan --------------------------------------------------------------------

// Creates nodes for the schema at `root` and every subschema below it. The
// first node created (or the existing one) is left in `scanned_`.
bool Compiler::scan(const json::Value* root, std::uint32_t parent, std::string_view token, std::uint32_t resource,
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
    std::uint32_t res = first ? resource : c_.nodes[item.parent].resource;
    Draft d = first ? draft : c_.nodes[item.parent].draft;
    if (first) {
      scanned_ = idx;
      if (resource_root && c_.resources[res].root == kNone) c_.resources[res].root = idx;
    }
    first = false;
    node_of_.emplace(item.value, idx);
    Node node;
    node.schema = item.value;
    node.parent = item.parent;
    node.token = item.token;
    node.subtoken = item.subtoken;
    node.index = item.index;
    node.keyed = item.keyed;
    // In place before its identifiers register: an error there names the node.
    c_.nodes.push_back(node);
    if (const bool* b = item.value->as_bool()) c_.nodes[idx].boolean = *b ? 1 : 0;
    const json::Object* o = item.value->as_object();
    if (o != nullptr && !register_identifiers(*o, idx, res, d)) return false;
    c_.nodes[idx].resource = res;
    c_.nodes[idx].draft = d;
    if (o == nullptr) continue;
    // Children, pushed in reverse so that they are numbered in schema order.
    std::size_t mark = stack.size();
    for (const json::Member& m : *o) push_children(m, d, idx, stack);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
  return true;
}

// The identifiers a schema object declares: an "$id" opens a resource (whose
// "$schema" may name another draft), anchors name the node within its
// resource. `res` and `d` become the node's resource and draft.
bool Compiler::register_identifiers(const json::Object& o, std::uint32_t idx, std::uint32_t& res, Draft& d) {
  // Before 2019-09 a "$ref" replaces every keyword beside it, "id" included.
  bool ref_overrides = !at_least(d, Draft::Draft2019_09) && o.contains("$ref");
  const json::Value* id = o.find(d == Draft::Draft4 ? "id" : "$id");
  if (id != nullptr && id->is_string() && !ref_overrides) {
    std::string_view text = *id->as_string();
    if (!at_least(d, Draft::Draft2019_09) && text.starts_with('#')) {
      if (text.size() > 1 && text[1] != '/') add_anchor(res, text.substr(1), idx, false);
    } else {
      std::string resolved = uri::resolve(c_.resources[res].uri, text);
      uri::Split split = uri::split_fragment(resolved);
      if (at_least(d, Draft::Draft2019_09) && !split.fragment.empty())
        return error_at(idx, "$id", "'$id' must not hold a fragment");
      if (const json::Value* s = o.find("$schema"); s != nullptr && s->is_string()) {
        if (std::optional<Draft> nd = draft_from_uri(*s->as_string())) d = *nd;
      }
      res = static_cast<std::uint32_t>(c_.resources.size());
      c_.resources.push_back(Resource{std::string(split.document), idx, {}, false});
      if (!split.fragment.empty() && split.fragment[0] != '/') add_anchor(res, split.fragment, idx, false);
    }
  }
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
  return true;
}

void Compiler::push_children(const json::Member& m, Draft d, std::uint32_t parent, std::vector<Item>& stack) {
  const KeywordRule* rule = rule_of(m.key, d);
  if (rule == nullptr) return;
  const json::Value& v = m.value;
  auto one = [&] {
    if (is_schema(v)) stack.push_back(Item{&v, parent, m.key, {}, kNone});
  };
  auto list = [&] {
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
  switch (rule->subschemas) {
    case Subschemas::None: break;
    case Subschemas::One: one(); break;
    case Subschemas::List: list(); break;
    case Subschemas::Map: map(); break;
    case Subschemas::OneOrList:
      if (v.is_array() && d != Draft::Draft2020_12) list();
      else one();
      break;
  }
}

void Compiler::add_anchor(std::uint32_t res, std::string_view name, std::uint32_t node, bool dynamic) {
  for (Anchor& a : c_.resources[res].anchors) {
    if (a.name == name) {
      a.dynamic = a.dynamic || dynamic;
      return;
    }
  }
  c_.resources[res].anchors.push_back(Anchor{std::string(name), node, dynamic});
}

// ---- References --------------------------------------------------------------

std::uint32_t Compiler::find_resource(std::string_view uri) const {
  for (std::uint32_t i = 0; i < c_.resources.size(); ++i)
    if (c_.resources[i].uri == uri && c_.resources[i].root != kNone) return i;
  return kNone;
}

// Loads a known meta-schema as a new document; kNone when `uri` is none.
std::uint32_t Compiler::load_meta_schema(std::string_view uri) {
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
bool Compiler::resolve(std::uint32_t node, std::string_view keyword, std::string_view ref, std::uint32_t& target,
                       std::string& anchor) {
  std::string absolute = uri::resolve(c_.resources[c_.nodes[node].resource].uri, ref);
  uri::Split split = uri::split_fragment(absolute);
  std::uint32_t res = find_resource(split.document);
  if (res == kNone) res = load_meta_schema(split.document);
  if (res == kNone) {
    if (!error_.empty()) return false;
    return error_at(node, keyword,
                    "reference " + single_quoted(ref) +
                        " cannot be resolved: " + single_quoted(std::string(split.document)) +
                        " is not part of the schema and documents are never fetched");
  }
  std::string fragment;
  if (!uri::percent_decode(split.fragment, fragment))
    return error_at(node, keyword, "reference " + single_quoted(ref) + " has an invalid fragment");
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
    return error_at(node, keyword, "reference " + single_quoted(ref) + " names an unknown anchor");
  }
  std::uint32_t root = c_.resources[res].root;
  const json::Value* at = follow_pointer(node, keyword, ref, c_.nodes[root].schema, fragment);
  if (at == nullptr) return false;
  // A subschema no keyword leads to (under an unknown member, say) is scanned
  // now, under the pointer that names it.
  lazy_tokens_.push_back(std::make_unique<std::string>("#" + fragment));
  if (!scan(at, kNone, *lazy_tokens_.back(), c_.nodes[root].resource, c_.nodes[root].draft, false)) return false;
  target = scanned_;
  return true;
}

// The schema that the JSON Pointer `fragment` names from the resource's root
// `at`; null, with the error set, when it names nothing or no schema.
const json::Value* Compiler::follow_pointer(std::uint32_t node, std::string_view keyword, std::string_view ref,
                                            const json::Value* at, const std::string& fragment) {
  std::string token;
  std::size_t pos = 1;
  while (true) {
    std::size_t next = fragment.find('/', pos);
    std::string_view raw = std::string_view(fragment).substr(pos, next == std::string::npos ? next : next - pos);
    if (!pointer_token(raw, token)) {
      error_at(node, keyword, "reference " + single_quoted(ref) + " has an invalid JSON Pointer");
      return nullptr;
    }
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
    if (at == nullptr) {
      error_at(node, keyword, "reference " + single_quoted(ref) + " points to nothing");
      return nullptr;
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  if (!is_schema(*at)) {
    error_at(node, keyword, "reference " + single_quoted(ref) + " does not point to a schema");
    return nullptr;
  }
  return at;
}

// A member of a schema object by name. Objects are searched member by member,
// so a large "$defs" that many references point into gets an index on first
// use: without it, a chain of references compiles in quadratic time.
const json::Value* Compiler::member(const json::Object& o, const std::string& key) {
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

// ---- Cycles ------------------------------------------------------------------

// Calls `f` for every node that `node` applies to the same value.
template <class F>
void Compiler::in_place_edges(std::uint32_t node, F&& f) const {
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

bool Compiler::check_cycles() {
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
        return error("the schema at " + single_quoted(where.empty() ? "#" : where) +
                     " refers back to itself without consuming any part of the value");
      }
      if (color[m] == kWhite) enter(m);
    }
  }
  return true;
}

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
