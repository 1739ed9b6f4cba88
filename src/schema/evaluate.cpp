// Validation of a value against a compiled schema.
//
// `eval` applies one node to one value and reports each violation with the
// value's location. Subschemas that only decide (anyOf, oneOf, not, if,
// contains) run quietly and stop at their first violation. Annotations for
// unevaluatedItems/unevaluatedProperties are tracked only below a node that
// has one of them: each schema applied in place gets its own record of the
// members or items it evaluated, merged into its parent's when it passed.
//
// Limits: the nesting of evaluation is bounded (compile option), and a
// regular-expression search that hits its limits is reported as a violation
// even inside quiet subschemas, so it can never turn into success.
#include <algorithm>
#include <unordered_map>

#include "json/writer.hpp"
#include "schema/internal.hpp"

namespace vantorel::schema {
namespace detail {
namespace {

// What a search that hits the regular-expression limits costs of the budget.
constexpr std::uint64_t kRegexLimitCost = 1'000'000;

std::string compact(const json::Value& v) { return json::write_compact(v); }

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  std::string out = std::to_string(n);
  out += ' ';
  out.append(n == 1 ? one : many);
  return out;
}

struct PathItem {
  std::string_view key;
  std::size_t index;
  bool is_index;
  std::size_t escaped_size = 0;  // of the key as the pointer writes it

  static PathItem member(std::string_view key) {
    const auto escapes = static_cast<std::size_t>(
        std::count_if(key.begin(), key.end(), [](char ch) { return ch == '~' || ch == '/'; }));
    return PathItem{key, 0, false, key.size() + escapes};
  }
  static PathItem item(std::size_t index) { return PathItem{{}, index, true}; }
};

// Members (of an object) or items (of an array) that some keyword evaluated.
struct Tracker {
  std::vector<std::uint8_t> seen;
  void merge(const Tracker& o) {
    for (std::size_t i = 0; i < seen.size(); ++i) seen[i] |= o.seen[i];
  }
};

std::size_t container_size(const json::Value& v) {
  if (const json::Object* o = v.as_object()) return o->size();
  if (const json::Array* a = v.as_array()) return a->size();
  return 0;
}

class Evaluator {
 public:
  Evaluator(const Compiled& c, const FunctionRef<void(Violation)>* out, SearchBudget* searches)
      : c_(c), root_(out), sink_(out), searches_(searches) {}

  bool run(const json::Value& instance) {
    bool ok = eval(0, instance, nullptr);
    return ok && !hard_;
  }

 private:
  // ---- Reporting -------------------------------------------------------------

  // The violation at the current location: the pointer's first
  // kKeptLocationBytes bytes, so that a member's name of megabytes is not
  // copied into each violation below it, and the whole pointer's length.
  Violation violation(std::string message) const {
    Violation v;
    v.message = std::move(message);
    std::string& out = v.instance_location;
    for (const PathItem& p : path_) {
      if (p.is_index) {
        const std::string index = "/" + std::to_string(p.index);
        v.location_bytes += index.size();
        if (out.size() < kKeptLocationBytes) out += index;
        continue;
      }
      v.location_bytes += 1 + p.escaped_size;
      if (out.size() >= kKeptLocationBytes) continue;
      out += '/';
      for (char ch : p.key) {
        if (out.size() >= kKeptLocationBytes) break;
        if (ch == '~') out += "~0";
        else if (ch == '/') out += "~1";
        else out += ch;
      }
    }
    if (out.size() > kKeptLocationBytes) out.resize(kKeptLocationBytes);
    return v;
  }

  bool quiet() const { return sink_ == nullptr; }

  void report(std::string message) {
    if (sink_ != nullptr) (*sink_)(violation(std::move(message)));
  }

  // A failure that must reach the caller whatever subschema it happens in.
  void report_hard(std::string message) {
    hard_ = true;
    if (root_ != nullptr) (*root_)(violation(std::move(message)));
  }

  // ---- Applying subschemas ---------------------------------------------------

  bool eval_quiet(std::uint32_t node, const json::Value& v, Tracker* t) {
    const FunctionRef<void(Violation)>* saved = sink_;
    sink_ = nullptr;
    bool ok = eval_in_place(node, v, t);
    sink_ = saved;
    return ok;
  }

  bool eval_in_place(std::uint32_t node, const json::Value& v, Tracker* t) {
    if (t == nullptr) return eval(node, v, nullptr);
    Tracker local;
    local.seen.assign(t->seen.size(), 0);
    bool ok = eval(node, v, &local);
    if (ok) t->merge(local);
    return ok;
  }

  bool eval_member(std::uint32_t node, const json::Value& v, std::string_view key) {
    path_.push_back(PathItem::member(key));
    bool ok = eval(node, v, nullptr);
    path_.pop_back();
    return ok;
  }

  bool eval_item(std::uint32_t node, const json::Value& v, std::size_t index) {
    path_.push_back(PathItem::item(index));
    bool ok = eval(node, v, nullptr);
    path_.pop_back();
    return ok;
  }

  bool is_false(std::uint32_t node) const { return c_.nodes[node].boolean == 0; }

  bool eval(std::uint32_t index, const json::Value& v, Tracker* t) {
    const Node& node = c_.nodes[index];
    if (node.boolean >= 0) {
      if (node.boolean == 1) return true;
      if (quiet()) return false;
      report("False schema does not allow " + compact(v));
      return false;
    }
    if (!spend_step()) return false;
    if (depth_ >= c_.max_depth) {
      if (!depth_reported_) {
        depth_reported_ = true;
        report_hard("the schema nests deeper than " + std::to_string(c_.max_depth) +
                    " levels while validating this value");
      }
      return false;
    }
    ++depth_;
    bool pushed = scope_.empty() || scope_.back() != node.resource;
    if (pushed) scope_.push_back(node.resource);

    Tracker own;
    Tracker* tracker = t;
    if (node.tracks && (v.is_object() || v.is_array())) {
      own.seen.assign(container_size(v), 0);
      tracker = &own;
    }
    bool ok = true;
    for (std::uint32_t i = 0; i < node.keyword_count; ++i) {
      if (!keyword(c_.keywords[node.first_keyword + i], v, tracker)) {
        ok = false;
        if (quiet()) break;
      }
    }
    if (ok && t != nullptr && tracker == &own) t->merge(own);

    if (pushed) scope_.pop_back();
    --depth_;
    return ok;
  }

  std::uint32_t dynamic_target(const Keyword& k) const {
    if (k.text.empty()) return k.node;
    for (std::uint32_t r : scope_) {
      for (const Anchor& a : c_.resources[r].anchors)
        if (a.dynamic && a.name == k.text) return a.node;
    }
    return k.node;
  }

  std::uint32_t recursive_target(const Keyword& k) const {
    if (!c_.resources[c_.nodes[k.node].resource].recursive_anchor) return k.node;
    for (std::uint32_t r : scope_) {
      if (c_.resources[r].recursive_anchor) return c_.resources[r].root;
    }
    return k.node;
  }

  // Takes one step of the work budget; past the budget, reports it once and
  // answers false so that the caller stops.
  bool spend_step() {
    if (++steps_ <= c_.max_steps) return true;
    if (!budget_reported_) {
      budget_reported_ = true;
      report_hard("validating this value exceeds the work budget of " + std::to_string(c_.max_steps) + " steps");
    }
    return false;
  }

  // Runs a regular expression; a search that hits its limits is reported.
  // Every search takes a step of the budget: loops over property names and
  // patterns run searches without applying a schema, and a budget already
  // spent ends them (`limited` is set, as for a search that hit its limits).
  // The search's own steps come out of the budget too, and out of the
  // searches' shared budget when there is one; `failed_search_` then says
  // which ran out.
  bool matches(std::uint32_t regex, std::string_view subject, bool& limited) {
    if (!spend_step()) {
      limited = true;
      return false;
    }
    const std::uint64_t own = c_.max_steps - std::min(steps_, c_.max_steps);
    const std::uint64_t shared = searches_ != nullptr ? searches_->remaining() : own;
    SearchBudget budget(std::min(own, shared));
    auto r = c_.regexes[regex].search(subject, &budget);
    const std::uint64_t taken = std::min(own, shared) - budget.remaining();
    steps_ += taken;
    if (searches_ != nullptr) searches_->spend(taken);
    if (r) return *r;
    limited = true;
    if (r.error().kind != RegexError::Kind::Budget) {
      failed_search_ = "the search exceeded its limits";
      steps_ += kRegexLimitCost;
    } else if (own <= shared) {
      // This validation's budget ran out inside the search: reported as such.
      steps_ = c_.max_steps;
      spend_step();
    } else {
      failed_search_ = "the searches exceeded their shared budget";
    }
    return false;
  }

  // ---- Keywords --------------------------------------------------------------
  //
  // One function per keyword (a pair of bounds shares one). Each answers
  // whether the value passes, reports what it violates unless quiet, and a
  // quiet one stops at its first violation. The dispatch is a switch rather
  // than a table of function pointers so that the small checks inline into it.

  bool keyword(const Keyword& k, const json::Value& v, Tracker* t) {
    switch (k.op) {
      case Op::Type: return check_type(k, v);
      case Op::Enum: return check_enum(k, v);
      case Op::Const: return check_const(k, v);
      case Op::MultipleOf: return check_multiple_of(k, v);
      case Op::Maximum:
      case Op::ExclusiveMaximum:
      case Op::Minimum:
      case Op::ExclusiveMinimum: return check_bound(k, v);
      case Op::MaxLength:
      case Op::MinLength: return check_length(k, v);
      case Op::Pattern: return check_pattern(k, v);
      case Op::Format: return check_format(k, v);
      case Op::MaxItems:
      case Op::MinItems: return check_item_count(k, v);
      case Op::UniqueItems: return check_unique_items(v);
      case Op::Contains: return contains(k, v, t);
      case Op::MaxProperties:
      case Op::MinProperties: return check_property_count(k, v);
      case Op::Required: return check_required(k, v);
      case Op::DependentRequired: return check_dependent_required(k, v);
      case Op::DependentSchemas: return dependent_schemas(k, v, t);
      case Op::Ref: return eval_in_place(k.node, v, t);
      case Op::DynamicRef: return eval_in_place(dynamic_target(k), v, t);
      case Op::RecursiveRef: return eval_in_place(recursive_target(k), v, t);
      case Op::AllOf: return all_of(k, v, t);
      case Op::AnyOf: return any_of(k, v, t);
      case Op::OneOf: return one_of(k, v, t);
      case Op::Not: return not_schema(k, v);
      case Op::IfThenElse: return if_then_else(k, v, t);
      case Op::Properties: return properties(k, v, t);
      case Op::PatternProperties: return pattern_properties(k, v, t);
      case Op::AdditionalProperties: return additional_properties(k, v, t);
      case Op::PropertyNames: return property_names(k, v);
      case Op::PrefixItems: return prefix_items(k, v, t);
      case Op::Items:
      case Op::UnevaluatedItems: return items(k, v, t);
      case Op::UnevaluatedProperties: return unevaluated_properties(k, v, t);
    }
    return true;
  }

  // ---- Assertions ------------------------------------------------------------

  // The checks that build long texts do so in a function of their own: the
  // check itself then stays small enough to inline into the dispatch.
  bool check_type(const Keyword& k, const json::Value& v) {
    if (type_matches(k.mask, v)) return true;
    if (!quiet()) report(type_text(k, v));
    return false;
  }

  static std::string type_text(const Keyword& k, const json::Value& v) {
    std::string m = compact(v);
    const json::Array* names = k.value->as_array();
    if (names == nullptr || names->size() == 1) {
      m += " is not of type ";
      m += compact(names == nullptr ? *k.value : (*names)[0]);
    } else {
      m += " is not of types ";
      for (std::size_t i = 0; i < names->size(); ++i) {
        if (i > 0) m += ", ";
        m += compact((*names)[i]);
      }
    }
    return m;
  }

  static bool type_matches(std::uint8_t mask, const json::Value& v) {
    switch (v.type()) {
      case json::Value::Type::Null: return (mask & kNull) != 0;
      case json::Value::Type::Bool: return (mask & kBoolean) != 0;
      case json::Value::Type::Object: return (mask & kObject) != 0;
      case json::Value::Type::Array: return (mask & kArray) != 0;
      case json::Value::Type::String: return (mask & kString) != 0;
      case json::Value::Type::Number:
        if ((mask & kNumber) != 0) return true;
        return (mask & kInteger) != 0 && number_is_integer(*v.as_number());
    }
    return false;
  }

  bool check_enum(const Keyword& k, const json::Value& v) {
    const json::Array& options = *k.value->as_array();
    for (const json::Value& o : options)
      if (json_equal(o, v)) return true;
    if (!quiet()) report(enum_text(options, v));
    return false;
  }

  static std::string enum_text(const json::Array& options, const json::Value& v) {
    std::string m = compact(v) + " is not one of ";
    if (options.size() < 4) {
      for (std::size_t i = 0; i < options.size(); ++i) {
        if (i > 0) m += i + 1 == options.size() ? " or " : ", ";
        m += compact(options[i]);
      }
    } else {
      m += compact(options[0]) + ", " + compact(options[1]) + " or " + std::to_string(options.size() - 2) +
           " other candidates";
    }
    return m;
  }

  bool check_const(const Keyword& k, const json::Value& v) {
    if (json_equal(*k.value, v)) return true;
    if (quiet()) return false;
    report(compact(*k.value) + " was expected");
    return false;
  }

  bool check_multiple_of(const Keyword& k, const json::Value& v) {
    const json::Number* n = v.as_number();
    if (n == nullptr || number_is_multiple_of(*n, *k.value->as_number())) return true;
    if (quiet()) return false;
    report(compact(v) + " is not a multiple of " + compact(*k.value));
    return false;
  }

  // "maximum", "exclusiveMaximum", "minimum" and "exclusiveMinimum".
  bool check_bound(const Keyword& k, const json::Value& v) {
    const json::Number* n = v.as_number();
    if (n == nullptr) return true;
    int cmp = number_compare(*n, *k.value->as_number());
    bool ok = k.op == Op::Maximum            ? cmp <= 0
              : k.op == Op::ExclusiveMaximum ? cmp < 0
              : k.op == Op::Minimum          ? cmp >= 0
                                             : cmp > 0;
    if (ok) return true;
    std::string_view text = k.op == Op::Maximum            ? " is greater than the maximum of "
                            : k.op == Op::ExclusiveMaximum ? " is greater than or equal to the maximum of "
                            : k.op == Op::Minimum          ? " is less than the minimum of "
                                                           : " is less than or equal to the minimum of ";
    if (quiet()) return false;
    report(compact(v) + std::string(text) + compact(*k.value));
    return false;
  }

  // "maxLength" and "minLength", in code points.
  bool check_length(const Keyword& k, const json::Value& v) {
    const std::string* s = v.as_string();
    if (s == nullptr) return true;
    std::size_t len = code_point_length(*s);
    if (k.op == Op::MaxLength ? len <= k.limit : len >= k.limit) return true;
    if (quiet()) return false;
    report(compact(v) + (k.op == Op::MaxLength ? " is longer than " : " is shorter than ") +
           plural(k.limit, "character", "characters"));
    return false;
  }

  // A search that hits its limits is reported even when quiet: it must never
  // count as a mere mismatch that a "not" or "anyOf" could turn into success.
  bool check_pattern(const Keyword& k, const json::Value& v) {
    const std::string* s = v.as_string();
    if (s == nullptr) return true;
    bool limited = false;
    if (matches(k.first, *s, limited)) return true;
    report_mismatch(k, v, limited);
    return false;
  }

  void report_mismatch(const Keyword& k, const json::Value& v, bool limited) {
    if (limited) {
      if (!budget_reported_)
        report_hard(compact(v) + " does not match " + compact(*k.value) + " (" + failed_search_ + ")");
      return;
    }
    if (!quiet()) report(compact(v) + " does not match " + compact(*k.value));
  }

  bool check_format(const Keyword& k, const json::Value& v) {
    const std::string* s = v.as_string();
    if (s == nullptr || format_check(k.text, *s)) return true;
    if (quiet()) return false;
    report(compact(v) + " is not a " + compact(json::Value(k.text)));
    return false;
  }

  // "maxItems" and "minItems".
  bool check_item_count(const Keyword& k, const json::Value& v) {
    const json::Array* a = v.as_array();
    if (a == nullptr) return true;
    if (k.op == Op::MaxItems ? a->size() <= k.limit : a->size() >= k.limit) return true;
    if (quiet()) return false;
    report(compact(v) + (k.op == Op::MaxItems ? " has more than " : " has less than ") +
           plural(k.limit, "item", "items"));
    return false;
  }

  bool check_unique_items(const json::Value& v) {
    const json::Array* a = v.as_array();
    if (a == nullptr || all_unique(*a)) return true;
    if (quiet()) return false;
    report(compact(v) + " has non-unique elements");
    return false;
  }

  static bool all_unique(const json::Array& a) {
    if (a.size() < 2) return true;
    if (a.size() <= 16) {
      for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = i + 1; j < a.size(); ++j)
          if (json_equal(a[i], a[j])) return false;
      return true;
    }
    std::unordered_multimap<std::uint64_t, std::size_t> seen;
    seen.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      std::uint64_t h = json_hash(a[i]);
      auto range = seen.equal_range(h);
      for (auto it = range.first; it != range.second; ++it)
        if (json_equal(a[it->second], a[i])) return false;
      seen.emplace(h, i);
    }
    return true;
  }

  // "maxProperties" and "minProperties".
  bool check_property_count(const Keyword& k, const json::Value& v) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    if (k.op == Op::MaxProperties ? o->size() <= k.limit : o->size() >= k.limit) return true;
    if (quiet()) return false;
    report(compact(v) + (k.op == Op::MaxProperties ? " has more than " : " has less than ") +
           plural(k.limit, "property", "properties"));
    return false;
  }

  bool check_required(const Keyword& k, const json::Value& v) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    for (std::uint32_t i = 0; i < k.count; ++i) {
      std::string_view name = c_.strings[k.first + i];
      if (o->contains(name)) continue;
      ok = false;
      if (quiet()) return false;
      report(compact(json::Value(name)) + " is a required property");
    }
    return ok;
  }

  bool check_dependent_required(const Keyword& k, const json::Value& v) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    for (std::uint32_t i = 0; i < k.count; ++i) {
      const Dependency& dep = c_.dependencies[k.first + i];
      if (!o->contains(dep.name)) continue;
      for (std::uint32_t j = 0; j < dep.count; ++j) {
        std::string_view name = c_.strings[dep.first + j];
        if (o->contains(name)) continue;
        ok = false;
        if (quiet()) return false;
        report(compact(json::Value(name)) + " is a dependency of " + compact(json::Value(dep.name)));
      }
    }
    return ok;
  }

  // ---- Schemas applied to the value itself -----------------------------------

  bool dependent_schemas(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    for (std::uint32_t i = 0; i < k.count; ++i) {
      const Named& dep = c_.named[k.first + i];
      if (!o->contains(dep.name)) continue;
      if (!eval_in_place(dep.node, v, t)) {
        ok = false;
        if (quiet()) return false;
      }
    }
    return ok;
  }

  bool all_of(const Keyword& k, const json::Value& v, Tracker* t) {
    bool ok = true;
    for (std::uint32_t i = 0; i < k.count; ++i) {
      if (!eval_in_place(c_.lists[k.first + i], v, t)) {
        ok = false;
        if (quiet()) return false;
      }
    }
    return ok;
  }

  bool any_of(const Keyword& k, const json::Value& v, Tracker* t) {
    bool any = false;
    for (std::uint32_t i = 0; i < k.count; ++i) {
      if (eval_quiet(c_.lists[k.first + i], v, t)) {
        any = true;
        if (t == nullptr) break;  // later branches only matter for annotations
      }
    }
    if (any) return true;
    if (quiet()) return false;
    report(compact(v) + " is not valid under any of the schemas listed in the 'anyOf' keyword");
    return false;
  }

  // Only the one branch that passes contributes annotations, so each branch
  // records into its own tracker until the outcome is known.
  bool one_of(const Keyword& k, const json::Value& v, Tracker* t) {
    std::uint32_t valid = 0;
    Tracker first;
    for (std::uint32_t i = 0; i < k.count && valid < 2; ++i) {
      Tracker branch;
      if (t != nullptr) branch.seen.assign(t->seen.size(), 0);
      if (eval_quiet(c_.lists[k.first + i], v, t != nullptr ? &branch : nullptr)) {
        if (++valid == 1) first = std::move(branch);
      }
    }
    if (valid == 1) {
      if (t != nullptr) t->merge(first);
      return true;
    }
    if (quiet()) return false;
    report(compact(v) + (valid == 0 ? " is not valid under any of the schemas listed in the 'oneOf' keyword"
                                    : " is valid under more than one of the schemas listed in the 'oneOf' keyword"));
    return false;
  }

  bool not_schema(const Keyword& k, const json::Value& v) {
    if (!eval_quiet(k.node, v, nullptr)) return true;
    if (quiet()) return false;
    report(compact(*k.value) + " is not allowed for " + compact(v));
    return false;
  }

  // "if" with its "then" and "else". A lone "if" decides nothing and runs only
  // for the annotations it can give unevaluatedItems/unevaluatedProperties.
  bool if_then_else(const Keyword& k, const json::Value& v, Tracker* t) {
    if (k.node2 == kNone && k.node3 == kNone && t == nullptr) return true;
    bool cond = eval_quiet(k.node, v, t);
    std::uint32_t branch = cond ? k.node2 : k.node3;
    if (branch == kNone) return true;
    return eval_in_place(branch, v, t);
  }

  // ---- Schemas applied to members and items ----------------------------------

  bool contains(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Array* a = v.as_array();
    if (a == nullptr) return true;
    bool mark = t != nullptr && k.mask != 0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < a->size(); ++i) {
      path_.push_back(PathItem::item(i));
      bool ok = eval_quiet(k.node, (*a)[i], nullptr);
      path_.pop_back();
      if (!ok) continue;
      ++count;
      if (mark) t->seen[i] = 1;
      // Without annotations or a maximum, the first `limit` matches decide.
      if (!mark && count >= k.limit && k.limit2 == std::numeric_limits<std::uint64_t>::max()) break;
    }
    if (count < k.limit) {
      if (quiet()) return false;
      if (k.limit == 1) report(compact(v) + " does not contain items matching the given schema");
      else report(compact(v) + " has less than " + plural(k.limit, "item", "items") + " matching the given schema");
      return false;
    }
    if (count > k.limit2) {
      if (quiet()) return false;
      report(compact(v) + " has more than " + plural(k.limit2, "item", "items") + " matching the given schema");
      return false;
    }
    return true;
  }

  const Named* find_property(std::uint32_t first, std::uint32_t count, std::string_view name) const {
    const Named* begin = c_.named.data() + first;
    const Named* end = begin + count;
    const Named* it = std::lower_bound(begin, end, name, [](const Named& n, std::string_view s) { return n.name < s; });
    return it != end && it->name == name ? it : nullptr;
  }

  bool properties(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    for (std::size_t i = 0; i < o->size(); ++i) {
      const json::Member& m = o->at_index(i);
      const Named* p = find_property(k.first, k.count, m.key);
      if (p == nullptr) continue;
      if (!eval_member(p->node, m.value, m.key)) {
        ok = false;
        if (quiet()) return false;
      }
      if (t != nullptr) t->seen[i] = 1;
    }
    return ok;
  }

  bool pattern_properties(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    for (std::size_t i = 0; i < o->size(); ++i) {
      const json::Member& m = o->at_index(i);
      for (std::uint32_t j = 0; j < k.count; ++j) {
        const PatternEntry& p = c_.patterns[k.first + j];
        bool limited = false;
        bool hit = matches(p.regex, m.key, limited);
        if (limited) {
          if (budget_reported_) return false;
          path_.push_back(PathItem::member(m.key));
          report_hard("the property name " + compact(json::Value(m.key)) + " could not be matched against " +
                      compact(json::Value(c_.regexes[p.regex].pattern())) + " (" + failed_search_ + ")");
          path_.pop_back();
          ok = false;
          if (quiet()) return false;
          continue;
        }
        if (!hit) continue;
        if (!eval_member(p.node, m.value, m.key)) {
          ok = false;
          if (quiet()) return false;
        }
        if (t != nullptr) t->seen[i] = 1;
      }
    }
    return ok;
  }

  bool property_names(const Keyword& k, const json::Value& v) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    for (const json::Member& m : *o) {
      if (!eval_member(k.node, json::Value(m.key), m.key)) {
        ok = false;
        if (quiet()) return false;
      }
    }
    return ok;
  }

  bool additional_properties(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    std::vector<std::string_view> unexpected;
    for (std::size_t i = 0; i < o->size(); ++i) {
      const json::Member& m = o->at_index(i);
      if (find_property(k.first, k.count, m.key) != nullptr) continue;
      bool covered = false;
      for (std::uint32_t j = 0; j < k.count2 && !covered; ++j) {
        bool limited = false;
        covered = matches(c_.patterns[k.first2 + j].regex, m.key, limited) || limited;
      }
      if (budget_reported_) return false;
      if (covered) continue;
      if (!remaining_member(k, m, i, t, unexpected, ok)) return false;
    }
    if (!unexpected.empty()) report(unexpected_text("Additional properties", unexpected));
    return ok;
  }

  // One member left to "additionalProperties" or "unevaluatedProperties": a
  // false schema names it as unexpected, any other evaluates it and marks it
  // seen. False when evaluation stops at once (a quiet run that failed).
  bool remaining_member(const Keyword& k, const json::Member& m, std::size_t i, Tracker* t,
                        std::vector<std::string_view>& unexpected, bool& ok) {
    if (is_false(k.node)) {
      if (quiet()) return false;
      unexpected.push_back(m.key);
      ok = false;
      return true;
    }
    if (!eval_member(k.node, m.value, m.key)) {
      ok = false;
      if (quiet()) return false;
    }
    if (t != nullptr) t->seen[i] = 1;
    return true;
  }

  static std::string unexpected_text(std::string_view what, const std::vector<std::string_view>& names) {
    std::string m(what);
    m += " are not allowed (";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) m += ", ";
      m += '\'';
      m.append(names[i]);
      m += '\'';
    }
    m += names.size() == 1 ? " was unexpected)" : " were unexpected)";
    return m;
  }

  bool prefix_items(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Array* a = v.as_array();
    if (a == nullptr) return true;
    bool ok = true;
    std::size_t n = std::min<std::size_t>(a->size(), k.count);
    for (std::size_t i = 0; i < n; ++i) {
      if (!eval_item(c_.lists[k.first + i], (*a)[i], i)) {
        ok = false;
        if (quiet()) return false;
      }
      if (t != nullptr) t->seen[i] = 1;
    }
    return ok;
  }

  // "items" (from `limit` on) and "unevaluatedItems" (items not yet evaluated).
  bool items(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Array* a = v.as_array();
    if (a == nullptr) return true;
    bool unevaluated = k.op == Op::UnevaluatedItems;
    bool ok = true;
    std::vector<std::string> unexpected;
    for (std::size_t i = unevaluated ? 0 : k.limit; i < a->size(); ++i) {
      if (unevaluated && t != nullptr && t->seen[i]) continue;
      if (is_false(k.node)) {
        if (quiet()) return false;
        unexpected.push_back(compact((*a)[i]));
        ok = false;
        continue;
      }
      if (!eval_item(k.node, (*a)[i], i)) {
        ok = false;
        if (quiet()) return false;
      }
      if (t != nullptr) t->seen[i] = 1;
    }
    if (!unexpected.empty()) {
      std::string m = unevaluated ? "Unevaluated items are not allowed (" : "Additional items are not allowed (";
      for (std::size_t i = 0; i < unexpected.size(); ++i) {
        if (i > 0) m += ", ";
        m += unexpected[i];
      }
      m += unexpected.size() == 1 ? " was unexpected)" : " were unexpected)";
      report(std::move(m));
    }
    return ok;
  }

  bool unevaluated_properties(const Keyword& k, const json::Value& v, Tracker* t) {
    const json::Object* o = v.as_object();
    if (o == nullptr) return true;
    bool ok = true;
    std::vector<std::string_view> unexpected;
    for (std::size_t i = 0; i < o->size(); ++i) {
      if (t != nullptr && t->seen[i]) continue;
      const json::Member& m = o->at_index(i);
      if (!remaining_member(k, m, i, t, unexpected, ok)) return false;
    }
    if (!unexpected.empty()) report(unexpected_text("Unevaluated properties", unexpected));
    return ok;
  }

  const Compiled& c_;
  // Where violations go (none while a subschema is only tried); the root one
  // also takes those that must reach the caller from wherever they arise.
  const FunctionRef<void(Violation)>* root_;
  const FunctionRef<void(Violation)>* sink_;
  std::vector<PathItem> path_;
  std::vector<std::uint32_t> scope_;
  std::uint32_t depth_ = 0;
  std::uint64_t steps_ = 0;
  SearchBudget* searches_;
  const char* failed_search_ = "";
  bool budget_reported_ = false;
  bool hard_ = false;
  bool depth_reported_ = false;
};

}  // namespace
}  // namespace detail

std::vector<Violation> Validator::validate(const json::Value& instance, SearchBudget* searches) const {
  std::vector<Violation> out;
  validate(instance, [&](Violation v) { out.push_back(std::move(v)); }, searches);
  return out;
}

void Validator::validate(const json::Value& instance, FunctionRef<void(Violation)> report,
                         SearchBudget* searches) const {
  detail::Evaluator(*impl_, &report, searches).run(instance);
}

bool Validator::is_valid(const json::Value& instance) const {
  return detail::Evaluator(*impl_, nullptr, nullptr).run(instance);
}

}  // namespace vantorel::schema
