// "validate" over a store whose own lists of findings are cut: what the
// store only counted is counted by validate too, as the errors and warnings
// they are, and said once in validate's own notice of what it leaves out;
// the store's notice is never a finding of the repository.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "digest/sha256.hpp"
#include "engine/governance_ops.hpp"
#include "graph/store/first_findings.hpp"
#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/writer.hpp"
#include "graph/store/store_fixture.hpp"
#include "repository/context.hpp"
#include "repository/handle.hpp"
#include "types/held_findings.hpp"
#include "validation/validation.hpp"

namespace vantorel::engine {
namespace {

namespace fs = std::filesystem;
using graph::testing::TempTree;

const fs::path kExamples = VANTOREL_EXAMPLES_DIR;
const std::string kA = R"({"id":"a","kind":"file","label":"a","layer":"physical"})";
constexpr int kDuplicates = 5;  // store findings: "duplicate node id: a" each
constexpr int kLeftovers = 4;   // store state warnings: one per leftover

// The example repository with a store whose node shard names "a" six times
// (five duplicate-node errors), and four leftovers of ended store writers.
void make_repository(const TempTree& tree) {
  fs::copy(kExamples / "governed-repo", tree.root(), fs::copy_options::recursive);
  graph::testing::git(tree.root(), "init -q");
  ASSERT_TRUE(graph::store::write_durable_graph(tree.root(), graph::store::testing::small_graph(), "f", std::nullopt,
                                                std::nullopt)
                  .ok());
  std::string lines;
  for (int i = 0; i <= kDuplicates; ++i) lines += kA + "\n";
  tree.write("zul/nodes/shard-0002.jsonl", lines);
  auto read = graph::store::read_manifest(tree.root());
  ASSERT_TRUE(read.ok() && read->has_value());
  graph::store::Manifest manifest = **read;
  for (graph::store::ShardEntry& entry : manifest.node_shards) {
    if (entry.shard != "shard-0002.jsonl") continue;
    entry.sha256 = digest::sha256_hex(lines);
    entry.count = kDuplicates + 1;
  }
  graph::store::testing::agree_counts(manifest);
  tree.write("zul/manifest.json", *graph::store::manifest_file_text(manifest));
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  for (int n = 1; n <= kLeftovers; ++n) tree.write("zul.building-" + ended + "-" + std::to_string(n) + "/nodes/x", "x");
}

types::ValidationFindings validate(const fs::path& root, types::ListBounds bounds) {
  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  const repository::RepositoryContext context = repository::load_repository(handle, repository::ContextUse::Judging);
  validation::ValidationOptions options = governance_validation_options();
  options.state_notices = validate_state_notices;
  options.bounds = bounds;
  return validation::validate_repository(context, std::move(options));
}

std::size_t count_code(const std::vector<types::Diagnostic>& listed, std::string_view code) {
  std::size_t n = 0;
  for (const types::Diagnostic& d : listed) n += d.code == code ? 1 : 0;
  return n;
}

TEST(ValidateCounts, WhatTheStoreOnlyCountedIsCountedAndSaidOnce) {
  TempTree tree;
  make_repository(tree);
  const fs::path& root = tree.root();

  // Unbounded: every finding listed, the store's among them.
  types::ValidationFindings whole = validate(root, {});
  const std::uint64_t errors = whole.count(types::Severity::Error);
  const std::uint64_t warnings = whole.count(types::Severity::Warning);
  const std::uint64_t total = whole.total();
  const std::vector<types::Diagnostic> all = std::move(whole).listed();
  ASSERT_EQ(count_code(all, "graph.duplicate-node"), std::size_t{kDuplicates});
  ASSERT_EQ(count_code(all, "graph.store-leftover"), std::size_t{kLeftovers});
  ASSERT_EQ(count_code(all, types::kNotListedCode), 0u);
  ASSERT_EQ(all.size(), total);

  const std::size_t one_store_error = graph::store::encoded_bytes(
      graph::store::durable_error("graph.duplicate-node", "duplicate node id: a"));
  const struct {
    const char* name;
    types::ListBounds bounds;
  } cases[] = {
      {"nothing listed", {0, types::kMaxListedFindingBytes}},
      {"one listed", {1, types::kMaxListedFindingBytes}},
      {"the store's list cut by its count", {2, types::kMaxListedFindingBytes}},
      {"all but one", {static_cast<std::size_t>(total - 1), types::kMaxListedFindingBytes}},
      {"the store's list cut by its bytes", {1000, 2 * one_store_error}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    types::ValidationFindings held = validate(root, c.bounds);
    // The counts are the whole run's, whatever was listed or cut where.
    EXPECT_EQ(held.count(types::Severity::Error), errors);
    EXPECT_EQ(held.count(types::Severity::Warning), warnings);
    EXPECT_EQ(held.total(), total);
    // Every finding is listed or left out.
    const std::uint64_t more = held.left_out();
    const bool by_count = held.count_bound_met();
    const std::vector<types::Diagnostic> listed = std::move(held).listed();
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(listed.size(), total - more + 1);
    // One notice, the last, with the whole number.
    EXPECT_EQ(count_code(listed, types::kNotListedCode), 1u);
    EXPECT_EQ(listed.back().code, types::kNotListedCode);
    EXPECT_EQ(listed.back().severity, types::Severity::Info);
    EXPECT_EQ(listed.back().message,
              types::not_listed_message(more, by_count, c.bounds.findings, c.bounds.bytes) +
                  "; error_count and warning_count count them all");
  }
}

}  // namespace
}  // namespace vantorel::engine
