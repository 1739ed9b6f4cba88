// The decision of "graph.update" (refusal, full rebuild and its reason, no-op,
// incremental) and its counters, on small repositories whose stored manifest
// is edited to reach each case.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graph/semantic/parse_deadline_support.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/incremental.hpp"
#include "platform/cpus.hpp"
#include "rebuild_oracle.hpp"
#include "update_test_support.hpp"

namespace vantorel::graph::store::testing {
namespace {

// Runs run_build on a small repository in a temporary tree, changes its sources or its stored
// manifest, runs run_update and checks the result against the manifest then on disk. The order
// counts: what is expected of the baseline is read before the edit, because an update may replace
// the manifest. Refused and no-op updates are checked by equal snapshots, incremental ones mostly
// by comparing the store with that of a full build. The last tests call the classification, the
// loading of baseline facts and the rebuild directly, without run_update.
void make_small_repository(const TempTree& tree) {
  graph::testing::git(tree.root(), "init -q");
  write_work_item(tree, "WI-1", "First");
  tree.write("src/lib.rs", "pub fn answer() -> u32 { 42 }\n");
  tree.write("src/util.rs", "pub struct Util;\n");
  tree.write("app.py", "def main():\n    pass\n");
  tree.write("README.md", "# demo\n");
  // The length is given because the first byte is NUL; without it the string would end there and
  // the file would be empty.
  tree.write("notes.bin", std::string("\0\1", 2));
}

// Uses EXPECT because ASSERT needs a function returning void. A manifest that can't be parsed
// marks the test failed and gives an empty Manifest, so the caller goes on with that.
Manifest stored_manifest(const fs::path& root) {
  auto parsed = parse_manifest(graph::testing::read_file(manifest_path(root)));
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed).value() : Manifest{};
}

// A failed ASSERT leaves only this function, not the calling test, which goes on with the old
// manifest still in place.
void store_manifest(const fs::path& root, const Manifest& manifest) {
  auto text = manifest_file_text(manifest);
  ASSERT_TRUE(text.ok());
  ASSERT_TRUE(replace_file(manifest_path(root), *text).ok());
}

// Needs a store to exist. Only the manifest is rewritten; the shards stay as built, so a case can
// alter what the store declares without touching its records.
void edit_manifest(const fs::path& root, const std::function<void(Manifest&)>& edit) {
  Manifest m = stored_manifest(root);
  edit(m);
  store_manifest(root, m);
}

// One row of the table: `prepare` runs between the build and the update, and `reason` is the text
// the update must give for rebuilding everything.
struct FallbackCase {
  std::string name;
  std::function<void(const TempTree&)> prepare;
  std::string reason;
  // False where the stored manifest can't serve as a baseline, absent or with a damaged shard; the
  // result must then carry no baseline fingerprint at all.
  bool baseline_known;
};

TEST(UpdateDecision, EachFullRebuildNamesItsReason) {
  const std::vector<FallbackCase> cases = {
      {"no store", [](const TempTree&) {}, "graph_absent", false},
      {"tampered shard",
       [](const TempTree& t) {
         const fs::path shard = t.root() / "zul/nodes/shard-0000.jsonl";
         // One more newline leaves the records as they were but changes the bytes, and that is
         // enough for the baseline to count as corrupt.
         t.write("zul/nodes/shard-0000.jsonl", graph::testing::read_file(shard) + "\n");
       },
       "corrupt_baseline_full_rebuild", false},
      {"schema version 1", [](const TempTree& t) { edit_manifest(t.root(), [](Manifest& m) { m.graph_schema_version = 1; }); },
       "schema_v1_upgrade", true},
      {"no compatibility record",
       [](const TempTree& t) { edit_manifest(t.root(), [](Manifest& m) { m.semantic_compatibility.reset(); }); },
       "incremental_metadata_absent", true},
      {"another pipeline version",
       [](const TempTree& t) {
         edit_manifest(t.root(), [](Manifest& m) { m.semantic_compatibility->pipeline_version = "semantic-pipeline-1"; });
       },
       "semantic_compatibility_mismatch", true},
      {"an adapter missing from the record",
       [](const TempTree& t) {
         // The pipeline version still agrees here; one missing adapter is enough for the same
         // reason as a different version.
         edit_manifest(t.root(), [](Manifest& m) { m.semantic_compatibility->adapter_versions.erase("python"); });
       },
       "semantic_compatibility_mismatch", true},
  };
  for (const FallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_small_repository(tree);
    // This row has to start without a store, so that the update itself creates the first one.
    if (c.name != "no store") {
      ASSERT_TRUE(run_build(tree.root()).ok());
    }
    // Read before `prepare` and before the update writes its own manifest. Rows without a known
    // baseline skip it; the first has no manifest to read.
    const std::string recorded =
        c.baseline_known ? stored_manifest(tree.root()).source_projection_fingerprint : std::string();
    c.prepare(tree);

    auto updated = run_update(tree.root());
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    const Manifest after = stored_manifest(tree.root());
    const SemanticCoverage& coverage = *after.semantic_coverage;
    EXPECT_EQ(updated->mode, UpdateMode::FullFallback);
    EXPECT_EQ(updated->fallback_reason, c.reason);
    if (c.baseline_known)
      EXPECT_EQ(updated->baseline_fingerprint, recorded);
    else
      EXPECT_EQ(updated->baseline_fingerprint, std::nullopt);
    EXPECT_EQ(updated->current_fingerprint, after.source_projection_fingerprint);
    // With no baseline in use, each considered file counts as added, even those the old store
    // already held.
    EXPECT_EQ(updated->files_added, coverage.files_considered);
    // The counters are unsigned, so a sum of zero means that each of the four is zero.
    EXPECT_EQ(updated->files_modified + updated->files_deleted + updated->files_unchanged + updated->semantic_reused,
              0u);
    // A file that parsed partly or failed was still parsed, so it counts here along with the
    // complete ones.
    EXPECT_EQ(updated->semantic_reparsed, coverage.files_complete + coverage.files_partial + coverage.files_failed);
    EXPECT_EQ(updated->semantic_skipped,
              coverage.files_skipped_unsupported_language + coverage.files_skipped_policy);
    // Keeps the comparison above from passing as zero equals zero: the small repository has files
    // that are skipped.
    EXPECT_GT(updated->semantic_skipped, 0u);
    EXPECT_EQ(updated->final_node_count, after.node_count);
    EXPECT_EQ(updated->final_edge_count, after.edge_count);
    EXPECT_EQ(updated->freshness, Freshness::Fresh);
    // Worked out again from the tree and the store on disk, so the result can't merely claim to be
    // fresh.
    EXPECT_EQ(freshness_of(tree.root()), Freshness::Fresh);
    auto declared = read_capability(tree.root());
    ASSERT_TRUE(declared.ok());
    EXPECT_EQ(*declared, ZulSetting::Enabled);
    EXPECT_NE(graph::testing::read_file(tree.root() / ".gitattributes").find("zul/** -text"), std::string::npos);

    // A second run must find nothing to do: the rebuild has to remove the cause of the fallback,
    // or each later update would rebuild everything again.
    auto again = run_update(tree.root());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->mode, UpdateMode::NoOp);
  }
}

TEST(UpdateDecision, AnUnknownSchemaVersionIsRefusedAndNothingIsWritten) {
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  // Version 1 leads to an upgrade in the table above; 5 lies outside the supported list and must
  // stop the update instead of starting a rebuild.
  edit_manifest(tree.root(), [](Manifest& m) { m.graph_schema_version = 5; });
  // Gives the update real work, so that an untouched tree afterwards is due to the refusal and not
  // to a lack of changes.
  tree.write("src/lib.rs", "pub fn changed() {}\n");
  // Taken after both edits, as these are part of the state that must survive.
  const auto before = snapshot(tree.root());

  auto updated = run_update(tree.root());
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().code, "graph.schema-unsupported");
  EXPECT_EQ(updated.error().message,
            "durable graph declares a schema version outside [1, 2, 3]; failing closed rather than updating a "
            "version this implementation does not understand");
  EXPECT_EQ(snapshot(tree.root()), before);
}

TEST(UpdateDecision, WithoutAStoreAnIgnoreRuleRefusesTheUpdateAndNothingIsWritten) {
  // The first rule ignores the store's whole directory, the second only its shard files; either is
  // enough to refuse.
  for (const std::string rule : {"zul/\n", "*.jsonl\n"}) {
    SCOPED_TRACE(rule);
    TempTree tree;
    make_small_repository(tree);
    tree.write(".gitignore", rule);
    // The snapshot covers the whole root, .git included, so the refused update may not leave a
    // trace there either.
    const auto before = snapshot(tree.root());
    auto updated = run_update(tree.root());
    ASSERT_FALSE(updated.ok());
    EXPECT_EQ(updated.error().code, "graph.enablement-ignored");
    EXPECT_EQ(snapshot(tree.root()), before);
  }
}

TEST(UpdateDecision, AnUnchangedTreeIsANoOpThatWritesNothing) {
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  const Manifest manifest = stored_manifest(tree.root());
  const auto before = snapshot(tree.root());

  auto updated = run_update(tree.root());
  ASSERT_TRUE(updated.ok());
  // The whole struct is compared, so fields not set below must keep their defaults; a fallback
  // reason or a file counted as added would fail the test.
  UpdateResult expected;
  expected.mode = UpdateMode::NoOp;
  expected.baseline_fingerprint = manifest.source_projection_fingerprint;
  expected.current_fingerprint = manifest.source_projection_fingerprint;
  expected.files_unchanged = manifest.semantic_coverage->files_considered;
  // Reuse counts all considered files and isn't reduced by the skipped ones, so this number and
  // the next one do not add up to a total.
  expected.semantic_reused = manifest.semantic_coverage->files_considered;
  expected.semantic_skipped = manifest.semantic_coverage->files_skipped_unsupported_language +
                              manifest.semantic_coverage->files_skipped_policy;
  expected.final_node_count = manifest.node_count;
  expected.final_edge_count = manifest.edge_count;
  expected.freshness = Freshness::Fresh;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(snapshot(tree.root()), before);
}

struct IncrementalCase {
  std::string name;
  std::function<void(const TempTree&)> edit;
  // The four numbers closing each row, in this order. The counts of unchanged and reused files are
  // worked out from them in the loop.
  std::uint64_t added, modified, deleted, reparsed;
};

TEST(UpdateDecision, IncrementalCountersFollowTheChanges) {
  const std::vector<IncrementalCase> cases = {
      {"one modified file", [](const TempTree& t) { t.write("src/lib.rs", "pub fn other() {}\n"); }, 0, 1, 0, 1},
      {"one new file", [](const TempTree& t) { t.write("src/new.rs", "pub fn new() {}\n"); }, 1, 0, 0, 1},
      {"one removed file", [](const TempTree& t) { t.remove("src/util.rs"); }, 0, 0, 1, 0},
      {"a rename without change of content",
       [](const TempTree& t) {
         // Files are matched by path, not by content: the old path counts as deleted and the new
         // one as added, and the new one is parsed although its bytes are known.
         t.remove("src/util.rs");
         t.write("src/helpers.rs", "pub struct Util;\n");
       },
       1, 0, 1, 1},
      {"two modified files and a new one",
       [](const TempTree& t) {
         t.write("src/lib.rs", "pub fn other() {}\n");
         t.write("app.py", "def other():\n    pass\n");
         t.write("src/new.rs", "pub fn new() {}\n");
       },
       1, 2, 0, 3},
      {"an entry without digest for a file that still exists",
       [](const TempTree& t) {
         // Without a digest app.py can't be compared, so it counts as added though it was there
         // before. With README.md modified below, that gives 1 added, 1 modified and 2 parsed
         // again.
         edit_manifest(t.root(), [](Manifest& m) {
           for (FileCoverageEntry& e : m.semantic_coverage->per_file)
             if (e.relative_path == "app.py") e.source_digest.reset();
         });
         t.write("README.md", "# changed\n");
       },
       1, 1, 0, 2},
  };
  for (const IncrementalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_small_repository(tree);
    ASSERT_TRUE(run_build(tree.root()).ok());
    // Read before the edit runs, since the update replaces the manifest and its fingerprint.
    const std::string baseline = stored_manifest(tree.root()).source_projection_fingerprint;
    c.edit(tree);

    auto updated = run_update(tree.root());
    ASSERT_TRUE(updated.ok()) << updated.error().text();
    const Manifest after = stored_manifest(tree.root());
    // Taken from the new manifest, so added files are in this number and deleted ones are not.
    const std::uint64_t files = after.semantic_coverage->files_considered;
    EXPECT_EQ(updated->mode, UpdateMode::Incremental);
    EXPECT_EQ(updated->baseline_fingerprint, baseline);
    EXPECT_EQ(updated->current_fingerprint, after.source_projection_fingerprint);
    EXPECT_EQ(updated->files_added, c.added);
    EXPECT_EQ(updated->files_modified, c.modified);
    EXPECT_EQ(updated->files_deleted, c.deleted);
    // Deleted files are not subtracted, because `files` no longer holds them. For the rename, with
    // 1 added and 1 deleted, this is one less than `files`.
    EXPECT_EQ(updated->files_unchanged, files - c.added - c.modified);
    EXPECT_EQ(updated->semantic_reparsed, c.reparsed);
    EXPECT_EQ(updated->semantic_reused, files - c.reparsed);
    EXPECT_EQ(updated->fallback_reason, std::nullopt);
    EXPECT_EQ(updated->final_node_count, after.node_count);
    EXPECT_EQ(updated->final_edge_count, after.edge_count);
    // Right counters could still go with a wrong graph, so the store is also compared with one
    // built from nothing.
    expect_store_equals_full_build(tree, c.name);
  }
}

// An update parses the files it must parse again side by side, as a build
// does: each may take up to its parse deadline.
TEST(UpdateDecision, ChangedFilesOfRealSizeAreParsedSideBySide) {
  // With one processor a second parsing thread can't be expected, and the count of two below would
  // fail for no fault of the update.
  if (platform::usable_cpu_count() < 2) GTEST_SKIP() << "one processor: no second thread to parse on";
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  // Large sources keep each parse running long enough for the two to overlap; very short ones
  // could finish one after the other. The sizes differ, so the two files have different content.
  tree.write("src/lib.rs", graph::testing::rust_functions(1500));
  tree.write("src/util.rs", graph::testing::rust_functions(1600));
  // Held in an optional so that the counting can end before the test does.
  std::optional<graph::testing::ParsingThreads> threads(std::in_place);
  auto updated = run_update(tree.root());
  const int parsing = threads->count();
  // Ended before the comparison at the end, whose full build parses as well. The count has to be
  // read first, as the object is gone after this.
  threads.reset();
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  EXPECT_EQ(updated->mode, UpdateMode::Incremental);
  EXPECT_EQ(updated->semantic_reparsed, 2u);
  EXPECT_EQ(parsing, 2);
  expect_store_equals_full_build(tree, "two modified files");
}

TEST(UpdateDecision, AStoreDeclaredDisabledIsUpdatedAndDeclaredEnabled) {
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  // Written after the build, so that this is the setting the update finds when it starts.
  ASSERT_TRUE(write_capability_disabled(tree.root()).ok());
  tree.write("src/lib.rs", "pub fn edited() {}\n");

  auto updated = run_update(tree.root());
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  // The disabled setting neither stops the update nor costs the baseline: the one changed file is
  // still handled incrementally.
  EXPECT_EQ(updated->mode, UpdateMode::Incremental);
  auto declared = read_capability(tree.root());
  ASSERT_TRUE(declared.ok());
  EXPECT_EQ(*declared, ZulSetting::Enabled);
}

TEST(UpdateDecision, PartialCoverageMakesTheAnswerPartial) {
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  // The parameter list is not closed, so the file can't be parsed completely. The update must
  // still succeed and say so through its freshness.
  tree.write("src/broken.rs", "pub fn broken( {\n");
  auto updated = run_update(tree.root());
  ASSERT_TRUE(updated.ok());
  EXPECT_EQ(updated->mode, UpdateMode::Incremental);
  EXPECT_EQ(updated->freshness, Freshness::Partial);
  // The stored coverage must carry the same answer, as this call knows nothing of the update's
  // result.
  EXPECT_EQ(freshness_of(tree.root()), Freshness::Partial);
}

// ---- The pieces of the incremental rebuild -------------------------------

FileCoverageEntry entry(std::string path, std::optional<std::string> digest) {
  // Path and digest are what the classification test varies; the other fields keep their defaults.
  FileCoverageEntry e;
  e.relative_path = std::move(path);
  e.source_digest = std::move(digest);
  return e;
}

TEST(Classification, DigestsDecideAndEntriesWithoutDigestAreIgnored) {
  // b is listed twice, with digests 2 and 9, and the later entry counts: the projection has 9, so
  // b is unchanged. d and e have no digest and are treated as if they were not listed.
  const std::vector<FileCoverageEntry> baseline = {entry("a", "1"), entry("b", "2"), entry("c", "3"),
                                                   entry("d", std::nullopt), entry("e", std::nullopt),
                                                   entry("b", "9")};
  SourceProjection projection;
  projection.files = {{"a", "1"}, {"b", "9"}, {"d", "4"}, {"f", "5"}};
  // d is in the projection and so becomes Added, while e is in neither and must be missing here,
  // not Deleted. The whole map is compared, so an extra key fails too.
  const std::map<std::string, FileChange> expected = {{"a", FileChange::Unchanged}, {"b", FileChange::Unchanged},
                                                      {"c", FileChange::Deleted},   {"d", FileChange::Added},
                                                      {"f", FileChange::Added}};
  EXPECT_EQ(classify_changed_files(baseline, projection), expected);
}

TEST(Classification, CrossFileRelationsAreRecognisedByRoleAndTarget) {
  // The start, kind and layer are the same for each relation made here, so only the role and the
  // target can change the answer.
  auto with_role = [](std::string role, std::string to) {
    GraphEdge e = edge("manifest:Cargo.toml", std::move(to), GraphEdgeKind::DependsOn, GraphLayer::Test);
    e.relation_role = RelationRole::from_stored(std::move(role));
    return e;
  };
  EXPECT_TRUE(is_cross_file_relation(with_role("workspace_member", "manifest:package.json")));
  EXPECT_TRUE(is_cross_file_relation(with_role("generated_by", "file:gen.py")));
  EXPECT_TRUE(is_cross_file_relation(with_role("tests", "file:tests/it.rs")));
  EXPECT_TRUE(is_cross_file_relation(with_role("entry_point_for", "file:src/main.rs")));
  // "manifest-fact:" starts like "manifest:" without being it, so a check of the target has to
  // include the colon.
  EXPECT_FALSE(is_cross_file_relation(with_role("tests", "manifest-fact:Cargo.toml:test_target:smoke")));
  EXPECT_FALSE(is_cross_file_relation(with_role("entry_point_for", "manifest-fact:Cargo.toml:bin_target:t")));
  // A file as target isn't enough: the role must be one that joins files. The next line has no
  // role at all and is refused as well.
  EXPECT_FALSE(is_cross_file_relation(with_role("dependency", "file:x")));
  EXPECT_FALSE(is_cross_file_relation(edge("a", "file:b", GraphEdgeKind::DependsOn, GraphLayer::Test)));
}

TEST(Baseline, FactsGoToTheirFileAndOnlyFileDerivedFactsWithASourceAreKept) {
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  const Manifest manifest = stored_manifest(tree.root());
  auto facts = load_baseline_file_facts(tree.root(), manifest);
  ASSERT_TRUE(facts.ok()) << facts.error().text();
  // Files without facts get a record too, such as notes.bin below, so the sizes must agree.
  ASSERT_EQ(facts->size(), manifest.semantic_coverage->per_file.size());
  const BaselineFile& lib = facts->at("src/lib.rs");
  EXPECT_FALSE(lib.nodes.empty());
  EXPECT_FALSE(lib.edges.empty());
  for (const auto& [path, file] : *facts) {
    EXPECT_EQ(file.entry.relative_path, path);
    for (const GraphNode& n : file.nodes) {
      // The comparison relies on the order of the enum, in which Physical comes below the layers
      // kept here. Physical nodes must not be among a file's facts.
      EXPECT_GT(n.layer, GraphLayer::Physical);
      // source is optional on nodes and is read unchecked, which holds only while nodes without
      // one are left out of the facts.
      EXPECT_EQ(n.source->path, path);
    }
    for (const GraphEdge& e : file.edges) {
      EXPECT_GT(e.layer, GraphLayer::Physical);
      EXPECT_EQ(e.source.path, path);
    }
  }
  EXPECT_TRUE(facts->at("notes.bin").nodes.empty());

  // The shard readers' errors pass through unchanged.
  fs::remove(tree.root() / "zul/edges" / manifest.edge_shards.front().shard);
  // The manifest in memory still names the removed shard, so the reader looks for it and must
  // report it missing instead of returning fewer facts.
  auto missing = load_baseline_file_facts(tree.root(), manifest);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "graph.shard-missing");
}

TEST(Baseline, AnUnchangedFileWithoutAFactsRecordKeepsItsEntryAndAddsNoFacts) {
  TempTree tree;
  make_small_repository(tree);
  ASSERT_TRUE(run_build(tree.root()).ok());
  const Manifest manifest = stored_manifest(tree.root());
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  const repository::RepositoryContext context = repository::load_repository(handle);
  // Taken from the tree just built and not edited since, so each digest agrees with the manifest
  // and no file counts as changed.
  const SourceProjection projection = project_sources(handle, context.git());

  // Facts record missing, entry present: the entry is kept, no facts added.
  auto facts = load_baseline_file_facts(tree.root(), manifest);
  ASSERT_TRUE(facts.ok());
  // Only the facts go; the entry for this file stays in the manifest passed below, so the two
  // inputs disagree about it.
  facts->erase("src/lib.rs");
  IncrementalRebuild kept =
      rebuild_graph_incrementally(context, projection, manifest.semantic_coverage->per_file, std::move(*facts));
  // The digest alone decides what is parsed again. Missing facts do not turn an unchanged file
  // into a changed one.
  EXPECT_EQ(kept.semantic_reparsed, 0u);
  EXPECT_EQ(kept.files_unchanged, projection.files.size());
  // Physical nodes are left out of the check, as they may still name this file; what must be
  // absent are the nodes derived from its content.
  for (const auto& [id, node] : kept.graph.nodes)
    if (node.layer > GraphLayer::Physical) {
      EXPECT_NE(node.source->path, "src/lib.rs") << id;
    }
  // The coverage lists the file just as before, with its digest, although the graph now holds no
  // derived nodes for it.
  EXPECT_EQ(kept.semantic_coverage.per_file, manifest.semantic_coverage->per_file);

}

}  // namespace
}  // namespace vantorel::graph::store::testing
