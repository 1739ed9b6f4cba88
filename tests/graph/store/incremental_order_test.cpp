// The rebuild puts reused relations back in canonical order by their stored
// positions; whatever order or positions the stored relations come in, the
// graph is the one a full sort gives.
#include <gtest/gtest.h>

#include <algorithm>

#include "graph/governance.hpp"
#include "graph/projection.hpp"
#include "graph/store/incremental.hpp"
#include "graph/store/reader.hpp"
#include "update_test_support.hpp"

namespace vantorel::graph::store {
namespace {

using namespace testing;

TEST(IncrementalOrder, ReusedRelationsInAnyStoredOrderGiveTheCanonicalGraph) {
  TempTree tree;
  make_mixed_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  auto manifest = read_manifest(tree.root());
  ASSERT_TRUE(manifest.ok() && manifest->has_value());
  const Manifest& m = **manifest;
  auto stored = load_durable_graph(tree.root(), m);
  ASSERT_TRUE(stored.ok());
  tree.write("crates/core/src/util.rs", "pub fn changed() -> u32 { 7 }\n");

  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  const auto [structure, projection] = project_structure(context);
  auto rebuild = [&](BaselineFacts facts) {
    return rebuild_graph_incrementally(context, projection, m.semantic_coverage->per_file, std::move(facts));
  };
  // Without positions (facts read from the shards): everything sorted.
  auto from_shards = load_baseline_file_facts(tree.root(), m);
  ASSERT_TRUE(from_shards.ok());
  const IncrementalRebuild expected = rebuild(std::move(*from_shards));
  EXPECT_EQ(expected.files_modified, 1u);

  // Canonical stored order, reversed order, and a stored duplicate.
  RepositoryGraph reversed = *stored;
  std::reverse(reversed.edges.begin(), reversed.edges.end());
  RepositoryGraph doubled = *stored;
  doubled.edges.insert(doubled.edges.begin() + static_cast<std::ptrdiff_t>(doubled.edges.size() / 2),
                       doubled.edges[doubled.edges.size() / 2]);
  for (const RepositoryGraph* g : {&*stored, &reversed, &doubled}) {
    // Sorted into files with their positions, and straight from the graph.
    const IncrementalRebuild by_file = rebuild(baseline_facts_from_graph(RepositoryGraph(*g), *m.semantic_coverage));
    EXPECT_EQ(by_file.graph, expected.graph);
    EXPECT_EQ(by_file.semantic_coverage, expected.semantic_coverage);
    const IncrementalRebuild direct =
        rebuild_graph_from_stored(context, projection, *m.semantic_coverage, RepositoryGraph(*g));
    EXPECT_EQ(direct.graph, expected.graph);
    EXPECT_EQ(direct.semantic_coverage, expected.semantic_coverage);
    EXPECT_EQ(direct.semantic_reused, expected.semantic_reused);
    EXPECT_EQ(direct.files_modified, 1u);
    // With the tree's layers projected beforehand (as while the store is
    // verified): the same graph.
    const IncrementalRebuild ahead = rebuild_graph_from_stored(
        context, projection, *m.semantic_coverage, RepositoryGraph(*g), project_governance(context, projection));
    EXPECT_EQ(ahead.graph, expected.graph);
    EXPECT_EQ(ahead.semantic_coverage, expected.semantic_coverage);
    EXPECT_EQ(ahead.semantic_reused, expected.semantic_reused);
  }
}

}  // namespace
}  // namespace vantorel::graph::store
