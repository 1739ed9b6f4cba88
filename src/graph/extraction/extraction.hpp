// The extraction skeleton the tree-sitter language adapters share: the parse
// bounded by the policy's deadline, the depth-limited walk over one tree
// cursor with error detection, and the emission of symbol and import facts.
//
// An adapter supplies the grammar, its failure text and a visitor; the
// skeleton does the rest:
//
//   struct MyVisitor {
//     struct Siblings { ... };  // state shared by the children of one parent,
//                               // fresh for each parent (value-initialised)
//     // Called once per node at depth <= 512, in document order, a node
//     // before its children. Returns the container for the node's children,
//     // or none to keep the given one.
//     std::optional<std::string> enter(TSNode node, const std::string& container, Siblings& siblings);
//   };
//   ExtractionSink sink(SourceLanguage::Rust, input.relative_path);
//   return run_extraction(tree_sitter_rust(), "Rust", input, sink, visitor);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "base/result.hpp"
#include "graph/model/records.hpp"
#include "graph/extraction/adapter.hpp"
#include "graph/extraction/coverage.hpp"
#include "platform/clock.hpp"

extern "C" {
const TSLanguage* tree_sitter_rust(void);
const TSLanguage* tree_sitter_python(void);
const TSLanguage* tree_sitter_javascript(void);
const TSLanguage* tree_sitter_typescript(void);
const TSLanguage* tree_sitter_tsx(void);
}

namespace vantorel::graph {

// Nodes deeper than this (the root is at depth 0) are not looked at; reaching
// one makes the file partial.
inline constexpr std::uint32_t kMaxWalkDepth = 512;

inline constexpr std::string_view kParseCancelledReason = "parse cancelled: exceeded the bounded parse deadline";
inline constexpr std::string_view kSyntaxErrorReason =
    "one or more declarations had a syntax error the grammar could not fully recover from";

// ---- Syntax helpers ----------------------------------------------------------

// The node's source bytes, decoded as UTF-8 with invalid sequences replaced by U+FFFD.
std::string node_text(TSNode node, std::string_view source);
// Start and end byte (end exclusive) and the start and end points (zero-based
// rows, zero-based byte columns).
GraphSourceLocation node_location(TSNode node);
// node_text of the node's child in field "name"; none without such a child.
std::optional<std::string> declaration_name(TSNode node, std::string_view source);
// node_text of the node's child in `field`; none without such a child.
std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view source);
// The grammar's ERROR node (a missing node the parser inserted is not one).
bool is_error_node(TSNode node);
// The node's kind name compared exactly.
bool node_kind_is(TSNode node, std::string_view kind);

// Calls `fn(child)` for every child of `node`, named and anonymous, in order.
// Goes through a cursor: reaching a child by index is linear in the runtime,
// which would make wide nodes quadratic.
template <class Fn>
void for_each_child(TSNode node, Fn&& fn) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  struct CursorGuard {
    TSTreeCursor* c;
    ~CursorGuard() { ts_tree_cursor_delete(c); }
  } guard{&cursor};
  if (!ts_tree_cursor_goto_first_child(&cursor)) return;
  do {
    fn(ts_tree_cursor_current_node(&cursor));
  } while (ts_tree_cursor_goto_next_sibling(&cursor));
}

// ---- Bounded parse -----------------------------------------------------------

struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using SyntaxTree = std::unique_ptr<TSTree, TreeDeleter>;

// Parses `bytes` as UTF-8 with `grammar`, cancelled once the parse has used
// `deadline` of the calling thread's CPU time (time spent waiting for a CPU
// that other work holds does not count, so a busy machine does not cut a
// parse short). Fails with the file's coverage: "unable to load
// {grammar_name} grammar" when the runtime refuses the grammar, the
// cancelled-parse text when the deadline passes.
Result<SyntaxTree, FileCoverage> parse_bounded(const TSLanguage* grammar, std::string_view grammar_name,
                                               std::string_view bytes, std::chrono::nanoseconds deadline);
// The same, the source read through `input`, whose read callback runs on the
// calling thread during the parse (the CPU time it uses counts, its waits do
// not).
Result<SyntaxTree, FileCoverage> parse_bounded(const TSLanguage* grammar, std::string_view grammar_name,
                                               const TSInput& input, std::chrono::nanoseconds deadline);

// The clocks the parse deadline reads: the monotonic clock and the calling
// thread's CPU clock (platform::monotonic_now and platform::thread_cpu_time)
// unless a test has put others in place, for every parse of the process, on
// every thread; a parse reads the ones in place when it starts.
struct ParseClocks {
  platform::Instant (*monotonic)();
  std::chrono::nanoseconds (*thread_cpu)();
};
// Puts `clocks` in place (a null member restores that clock) and returns the
// ones before.
ParseClocks set_parse_clocks(ParseClocks clocks);

// ---- Emission ----------------------------------------------------------------

// Collects one file's facts in emission order.
class ExtractionSink {
 public:
  ExtractionSink(SourceLanguage language, std::string_view relative_path);

  // A symbol node and its edges: "exports" first when exported, then
  // "defines", both from the file node, both at the declaration's location.
  // The node role is "test_target" exactly for symbol kind test.
  void emit_symbol(TSNode declaration, std::string_view container, std::string_view kind_label,
                   std::string_view name, SymbolKind symbol_kind, bool exported);
  // An import node (no location) and its "imports" edge at the statement's
  // location; an empty text emits nothing.
  void emit_import(TSNode statement, std::string_view import_text);

  SourceLanguage language() const { return language_; }
  std::string_view relative_path() const { return relative_path_; }
  const std::string& file_node_id() const { return file_node_id_; }

  // The collected facts with coverage partial (had_error) or complete.
  FileExtraction finish(bool had_error) &&;

 private:
  types::RecordRef source() const;

  SourceLanguage language_;
  std::string_view relative_path_;
  std::string file_node_id_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
};

// ---- Walk --------------------------------------------------------------------

// Visits the tree in document order over one cursor, without recursion.
// Returns had_error: an ERROR node at depth <= 512, or any node deeper.
template <class Visitor>
bool walk_syntax_tree(TSNode root, Visitor& visitor) {
  using Siblings = typename Visitor::Siblings;
  struct Level {
    std::string container;  // for the nodes of this level
    Siblings siblings{};
  };
  bool had_error = false;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  struct CursorGuard {
    TSTreeCursor* c;
    ~CursorGuard() { ts_tree_cursor_delete(c); }
  } guard{&cursor};
  std::vector<Level> levels;
  levels.push_back(Level{});
  for (;;) {
    const std::size_t depth = levels.size() - 1;
    bool descended = false;
    if (depth > kMaxWalkDepth) {
      had_error = true;
    } else {
      TSNode node = ts_tree_cursor_current_node(&cursor);
      if (is_error_node(node)) had_error = true;
      std::optional<std::string> inner = visitor.enter(node, levels.back().container, levels.back().siblings);
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        std::string container = inner ? std::move(*inner) : levels.back().container;
        levels.push_back(Level{std::move(container), Siblings{}});
        descended = true;
      }
    }
    if (descended) continue;
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (levels.size() == 1 || !ts_tree_cursor_goto_parent(&cursor)) return had_error;
      levels.pop_back();
    }
  }
}

// The whole extract of a tree-sitter adapter: bounded parse, walk, coverage.
template <class Visitor>
FileExtraction run_extraction(const TSLanguage* grammar, std::string_view grammar_name, const AdapterInput& input,
                              ExtractionSink& sink, Visitor& visitor) {
  auto tree = parse_bounded(grammar, grammar_name, input.bytes, input.policy.parse_deadline);
  if (!tree) return FileExtraction{{}, {}, std::move(tree).error()};
  const bool had_error = walk_syntax_tree(ts_tree_root_node(tree->get()), visitor);
  return std::move(sink).finish(had_error);
}

}  // namespace vantorel::graph
