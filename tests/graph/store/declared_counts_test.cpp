// The counts a manifest declares are claims to check, not sizes to trust: a
// committed manifest declaring more nodes and relations than any store holds
// gets its findings from a pass that holds no more than the store it reads.
// This program counts its heap (the benchmarks' accounting), so that the
// pass's peak can be weighed against the tiny store.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>

#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/verified_store.hpp"
#include "graph/store/verify.hpp"
#include "graph/store/writer.hpp"
#include "store_fixture.hpp"
#include "support/heap_accounting.hpp"

namespace vantorel::graph::store::testing {
namespace {

// Far more than a pass over a store of four nodes needs, far less than the
// smallest table sized by a declared count.
constexpr std::size_t kMostHeap = 16u << 20;

TEST(DeclaredCounts, AreCheckedNotAllocated) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  TempTree tree;
  const fs::path& root = tree.root();
  ASSERT_TRUE(write_durable_graph(root, small_graph(), "f", std::nullopt, std::nullopt).ok());
  auto read = read_manifest(root);
  ASSERT_TRUE(read.ok() && read->has_value());
  Manifest manifest = **read;
  // The manifest agrees with itself (its counts are those its entries
  // declare), so that the pass reads the shards that belie it.
  for (std::vector<ShardEntry>* shards : {&manifest.node_shards, &manifest.edge_shards})
    for (ShardEntry& entry : *shards) entry.count = &entry == &shards->front() ? kHuge : 0;
  agree_counts(manifest);
  std::ofstream(manifest_path(root), std::ios::binary | std::ios::trunc) << *manifest_file_text(manifest);

  const std::string huge = std::to_string(kHuge);
  for (const bool keep_records : {false, true}) {
    for (const unsigned workers : {0u, 1u, 4u}) {
      const std::size_t before = bench::restart_heap_peak();
      const VerifiedStore pass = verify_and_load(root, keep_records, workers);
      EXPECT_LT(bench::heap_peak() - before, kMostHeap) << keep_records << " " << workers;
      ASSERT_EQ(pass.findings.size(), manifest.node_shards.size() + manifest.edge_shards.size() + 2);
      EXPECT_EQ(pass.findings.front().code, "graph.shard-count-mismatch");
      EXPECT_EQ(pass.findings[manifest.node_shards.size()],
                durable_error("graph.manifest-count-mismatch",
                              "manifest declares node_count " + huge + " but shards contain 4"));
      EXPECT_EQ(pass.findings.back(), durable_error("graph.manifest-count-mismatch",
                                                    "manifest declares edge_count " + huge + " but shards contain 4"));
      if (keep_records) {
        EXPECT_EQ(pass.graph.nodes.size(), 4u);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing
