// The compiler of a schema document into `Compiled`, shared by its two files:
// compile.cpp scans the subschemas, resolves references and refuses cycles;
// compile_keywords.cpp holds the table of keywords and one function per
// keyword that turns a keyword's value into the `Keyword`s the evaluator runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "json/value.hpp"
#include "schema/internal.hpp"

namespace vantorel::schema::detail {

inline bool at_least(Draft d, Draft min) { return static_cast<int>(d) >= static_cast<int>(min); }

inline bool is_schema(const json::Value& v) { return v.is_object() || v.is_bool(); }

inline std::string single_quoted(std::string_view s) {
  std::string out = "'";
  out.append(s);
  out += '\'';
  return out;
}

// Where a keyword's value holds subschemas, for the scan that numbers them.
enum class Subschemas : std::uint8_t {
  None,
  One,        // the value is a schema
  List,       // an array of schemas
  Map,        // an object whose member values are schemas
  OneOrList,  // "items": an array of schemas before 2020-12, else one schema
};

// A range of entries in one of the tables of `Compiled`.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// The keywords of one schema object while they compile.
struct NodeKeywords {
  std::uint32_t node;
  const json::Object& schema;
  Draft draft;
  // The keywords in the order the schema lists them.
  std::vector<Keyword> in_order;
  // unevaluatedItems and unevaluatedProperties, which run after all the others
  // because they read what the others evaluated.
  std::vector<Keyword> last;
  // "properties" (in Compiled::named, sorted by name) and "patternProperties"
  // (in Compiled::patterns), read before the loop over the keywords because
  // "additionalProperties" consults both wherever it stands.
  Span properties;
  Span patterns;
};

class Compiler {
 public:
  Compiler(Compiled& c, const CompileOptions& options) : c_(c), options_(options) {}

  Result<void, std::string> run(json::Value schema);
  // Texts that compiled keywords and nodes point into; they must live as long
  // as the compiled form.
  std::vector<std::unique_ptr<std::string>> take_texts() { return std::move(lazy_tokens_); }

 private:
  using KeywordCompiler = bool (Compiler::*)(NodeKeywords& n, std::string_view key, const json::Value& value);

  // What a keyword name means: the drafts that know it, where its value holds
  // subschemas, and the function that compiles it.
  struct KeywordRule {
    std::string_view name;
    Draft since;
    Draft until;
    Subschemas subschemas;
    KeywordCompiler compile;
  };
  static const KeywordRule kKeywords[];
  // The rule of `key` under draft `d`; null when the key means nothing there.
  static const KeywordRule* rule_of(std::string_view key, Draft d);

  bool error(std::string message);
  bool error_at(std::uint32_t node, std::string_view keyword, std::string message);

  // ---- Scan (compile.cpp) ----------------------------------------------------

  struct Item {
    const json::Value* value;
    std::uint32_t parent;
    std::string_view token;
    std::string_view subtoken;
    std::uint32_t index;
    bool keyed = false;
  };
  bool scan(const json::Value* root, std::uint32_t parent, std::string_view token, std::uint32_t resource,
            Draft draft, bool resource_root);
  bool register_identifiers(const json::Object& o, std::uint32_t idx, std::uint32_t& res, Draft& d);
  void push_children(const json::Member& m, Draft d, std::uint32_t parent, std::vector<Item>& stack);
  void add_anchor(std::uint32_t res, std::string_view name, std::uint32_t node, bool dynamic);

  // ---- References (compile.cpp) ----------------------------------------------

  std::uint32_t find_resource(std::string_view uri) const;
  std::uint32_t load_meta_schema(std::string_view uri);
  bool resolve(std::uint32_t node, std::string_view keyword, std::string_view ref, std::uint32_t& target,
               std::string& anchor);
  const json::Value* follow_pointer(std::uint32_t node, std::string_view keyword, std::string_view ref,
                                    const json::Value* at, const std::string& fragment);
  const json::Value* member(const json::Object& o, const std::string& key);

  // ---- Cycles (compile.cpp) --------------------------------------------------

  template <class F>
  void in_place_edges(std::uint32_t node, F&& f) const;
  bool check_cycles();

  // ---- Keywords (compile_keywords.cpp) ---------------------------------------

  bool compile_node(std::uint32_t node);
  bool compile_keywords(NodeKeywords& n);
  void finish_node(const NodeKeywords& n);
  bool read_properties(NodeKeywords& n);
  bool read_pattern_properties(NodeKeywords& n);

  // Checks shared by the keywords.
  std::uint32_t child(const json::Value& v) const;
  bool schema_child(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint32_t& out);
  bool schema_list(std::uint32_t node, std::string_view keyword, const json::Value& v, Keyword& k);
  bool limit_of(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint64_t& out);
  bool string_list(std::uint32_t node, std::string_view keyword, const json::Value& v, std::uint32_t& first,
                   std::uint32_t& count);
  bool compile_regex(std::uint32_t node, std::string_view keyword, std::string_view pattern, std::uint32_t& out);
  bool reference(NodeKeywords& n, std::string_view key, const json::Value& v, Keyword& k, std::string& anchor);
  void keep_dynamic_anchor(Keyword& k, const std::string& anchor);
  bool bound(NodeKeywords& n, std::string_view key, const json::Value& v, std::string_view draft4_exclusive,
             Op inclusive, Op exclusive);
  bool exclusive_bound(NodeKeywords& n, std::string_view key, const json::Value& v, Op op);
  enum class DependencyForm : std::uint8_t { Names, Schema, NamesOrSchema };
  bool dependency_map(NodeKeywords& n, std::string_view key, const json::Value& v, DependencyForm form);
  bool item_list(NodeKeywords& n, std::string_view key, const json::Value& v);

  // One function per keyword, named after it; kKeywords maps names to them.
  bool compile_ref(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_dynamic_ref(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_recursive_ref(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_type(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_enum(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_const(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_multiple_of(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_maximum(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_exclusive_maximum(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_minimum(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_exclusive_minimum(NodeKeywords& n, std::string_view key, const json::Value& v);
  template <Op kOp>
  bool compile_limit(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_pattern(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_format(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_unique_items(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_contains(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_contains_limit(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_required(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_dependent_required(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_dependencies(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_dependent_schemas(NodeKeywords& n, std::string_view key, const json::Value& v);
  template <Op kOp>
  bool compile_schema_list(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_not(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_if(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_then_or_else(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_properties(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_pattern_properties(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_additional_properties(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_property_names(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_items(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_additional_items(NodeKeywords& n, std::string_view key, const json::Value& v);
  template <Op kOp>
  bool compile_unevaluated(NodeKeywords& n, std::string_view key, const json::Value& v);
  bool compile_definitions(NodeKeywords& n, std::string_view key, const json::Value& v);

  Compiled& c_;
  const CompileOptions& options_;
  std::unordered_map<const json::Value*, std::uint32_t> node_of_;
  std::vector<std::unique_ptr<std::string>> lazy_tokens_;
  std::unordered_map<const json::Object*, std::unordered_map<std::string_view, const json::Value*>> member_index_;
  std::uint32_t scanned_ = kNone;
  std::string error_;
};

}  // namespace vantorel::schema::detail
