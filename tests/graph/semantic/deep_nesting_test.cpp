// Sources nested far beyond the walk's depth limit, in every language the
// adapters parse: each file gets a sound outcome (partial coverage with the
// declarations outside the nesting, or a parse cancelled by its deadline),
// whether the tree is tens of thousands of levels deep or hundreds of
// thousands, and the engine answers a repository that holds them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "graph/semantic/coverage_printing.hpp"
#include "graph/semantic/graph_request_support.hpp"
#include "graph/semantic/pipeline.hpp"
#include "graph/test_support.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

// `depth` pairs of parentheses nested around nothing, wrapped every 64
// characters so that the file is not taken for minified content.
std::string nested_parentheses(std::size_t depth) {
  std::string out;
  auto run = [&out](char c, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      out += c;
      if (i % 64 == 63) out += '\n';
    }
  };
  run('(', depth);
  run(')', depth);
  return out;
}

struct Language {
  const char* path;
  const char* before;  // declares `outer`, then opens the nested expression
  const char* after;
  const char* outer_id;
};

const Language kLanguages[] = {
    {"src/deep.rs", "fn outer() {}\nconst X: () = ", ";\n", "symbol:rust:src/deep.rs:function:outer"},
    {"pkg/deep.py", "def outer():\n    pass\n\nx = ", "\n", "symbol:python:pkg/deep.py:function:outer"},
    {"web/deep.js", "function outer() {}\nconst x = ", ";\n", "symbol:javascript:web/deep.js:function:outer"},
    {"web/deep.ts", "function outer() {}\nconst x = ", ";\n", "symbol:typescript:web/deep.ts:function:outer"},
    {"web/deep.tsx", "function outer() {}\nconst x = ", ";\n", "symbol:tsx:web/deep.tsx:function:outer"},
};

std::string deep_source(const Language& language, std::size_t depth) {
  return language.before + nested_parentheses(depth) + language.after;
}

// 65,534 levels is where a 16-bit count of the tree's levels runs out;
// 200,000 is far past it and still well inside the file size limit.
constexpr std::size_t kDepths[] = {65534, 200000};

// How long a parse of such a file takes depends on the machine and the build,
// so the deadline may end it: then nothing is emitted.
void expect_sound_outcome(const FileCoverage& coverage, const std::vector<std::string>& ids, const char* outer_id) {
  if (coverage == FileCoverage::failed("parse cancelled: exceeded the bounded parse deadline")) {
    EXPECT_TRUE(ids.empty());
    return;
  }
  EXPECT_EQ(coverage, FileCoverage::partial(
                          "one or more declarations had a syntax error the grammar could not fully recover from"));
  EXPECT_EQ(ids, std::vector<std::string>{outer_id});
}

TEST(DeepNesting, EveryLanguageGetsPartialCoverageOrACancelledParse) {
  TempTree tree;
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  for (const std::size_t depth : kDepths) {
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(std::string(language.path) + " at depth " + std::to_string(depth));
      tree.write(language.path, deep_source(language, depth));
      const FileContribution c = build_file_contribution(handle, language.path, "digest", default_resource_policy());
      std::vector<std::string> ids;
      for (const GraphNode& n : c.nodes) ids.push_back(n.id);
      expect_sound_outcome(c.entry.coverage, ids, language.outer_id);
    }
  }
}

TEST(DeepNesting, TheEngineAnswersAGraphOfARepositoryHoldingThem) {
  TempTree tree;
  for (const Language& language : kLanguages) tree.write(language.path, deep_source(language, kDepths[0]));
  testing::git(tree.root(), "init -q .");
  const json::Value result = testing::run_graph(tree.root());
  const json::Value* nodes = result.get("nodes");
  ASSERT_NE(nodes, nullptr);
  for (const Language& language : kLanguages)
    EXPECT_NE(nodes->get(std::string("file:") + language.path), nullptr) << language.path;
}

}  // namespace
}  // namespace vantorel::graph
