// Writing the store: exact bytes, repeatability, the preconditions of a build,
// removal, and crash safety with one failing file-system call at a time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/format.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/shard_text.hpp"
#include "graph/store/verify.hpp"
#include "graph/store/writer.hpp"
#include "platform/directory.hpp"
#include "platform/writer_liveness.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "store_fixture.hpp"
#include "support/git_fixture.hpp"

namespace vantorel::graph::store::testing {
namespace {

using graph::testing::read_file;

const std::string kNodeA =
    R"({"id":"a","kind":"file","label":"a","layer":"physical","source":{"kind":"file","id":"a","path":"a"}})";
const std::string kNodeX = R"({"id":"x","kind":"file","label":"x","layer":"physical"})";
const std::string kNodeB = R"({"id":"b","kind":"file","label":"b","layer":"governance"})";
const std::string kNodeAbc = R"({"id":"abc","kind":"file","label":"abc","layer":"physical"})";
std::string edge_line(const std::string& from, const std::string& to, const std::string& kind,
                      const std::string& layer, const std::string& derivation) {
  return R"({"from":")" + from + R"(","to":")" + to + R"(","kind":")" + kind + R"(","layer":")" + layer +
         R"(","derivation":")" + derivation + R"(","source":{"kind":"directory","id":"<root>","path":"<root>"}})";
}

Result<Manifest, GraphDiagnostic> write_small(const fs::path& root) {
  return write_durable_graph(root, small_graph(), "f00d", std::nullopt, std::nullopt);
}

TEST(StoreWriter, ShardsAndManifestAreByteExact) {
  TempTree tree;
  auto written = write_small(tree.root());
  ASSERT_TRUE(written.ok()) << written.error().text();

  const std::map<std::string, std::string> expected_shards = {
      {"nodes/shard-0002.jsonl", kNodeA + "\n" + kNodeX + "\n"},
      {"nodes/shard-0006.jsonl", kNodeB + "\n"},
      {"nodes/shard-0015.jsonl", kNodeAbc + "\n"},
      {"edges/shard-0003.jsonl", edge_line("abc", "a", "contains", "physical", "filesystem") + "\n"},
      // Same key, so same bucket: canonical order (governance before physical) is kept.
      {"edges/shard-0007.jsonl", edge_line("a", "b", "depends_on", "governance", "canonical_record") + "\n" +
                                     edge_line("a", "b", "depends_on", "physical", "filesystem") + "\n"},
      {"edges/shard-0011.jsonl", edge_line("a", "b", "contains", "physical", "filesystem") + "\n"},
  };
  auto files = snapshot(zul_dir(tree.root()));
  for (const auto& [rel, bytes] : expected_shards) EXPECT_EQ(files[rel], bytes) << rel;

  auto entry = [&](const std::string& rel, int count) {
    return "    {\n      \"shard\": \"" + rel.substr(6) + "\",\n      \"sha256\": \"" +
           digest::sha256_hex(expected_shards.at(rel)) + "\",\n      \"count\": " + std::to_string(count) + "\n    }";
  };
  const std::string manifest =
      "{\n  \"graph_schema_version\": 3,\n  \"generator_version\": \"0.1.0\",\n"
      "  \"source_projection_fingerprint\": \"f00d\",\n  \"node_count\": 4,\n  \"edge_count\": 4,\n"
      "  \"shard_count\": 16,\n  \"node_shards\": [\n" +
      entry("nodes/shard-0002.jsonl", 2) + ",\n" + entry("nodes/shard-0006.jsonl", 1) + ",\n" +
      entry("nodes/shard-0015.jsonl", 1) + "\n  ],\n  \"edge_shards\": [\n" + entry("edges/shard-0003.jsonl", 1) +
      ",\n" + entry("edges/shard-0007.jsonl", 2) + ",\n" + entry("edges/shard-0011.jsonl", 1) +
      "\n  ],\n  \"coverage\": {\n    \"nodes_by_layer\": {\n      \"governance\": 1,\n      \"physical\": 3\n    },\n"
      "    \"edges_by_layer\": {\n      \"governance\": 1,\n      \"physical\": 3\n    }\n  },\n"
      "  \"excluded_policy_id\": \"vantorel-source-projection-v1\"\n}";
  EXPECT_EQ(files["manifest.json"], manifest);
  EXPECT_EQ(files.size(), 9u);  // two directories, six shards, the manifest
  EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Enabled));
  EXPECT_TRUE(zul_siblings(tree.root()).empty());
  EXPECT_TRUE(verify_findings(tree.root()).empty());

  // A second write over the first: identical bytes, nothing left beside it.
  ASSERT_TRUE(write_small(tree.root()).ok());
  EXPECT_EQ(snapshot(zul_dir(tree.root())), files);
  EXPECT_TRUE(zul_siblings(tree.root()).empty());

  // What the loader gives back is the graph written.
  auto loaded = load_durable_graph(tree.root(), *written);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(*loaded, small_graph());
}

// Canonical order ranks kinds by their place in the enumeration, shard lines
// by name: relations of equal ends in one bucket must still come out by kind
// name, ties in the order given, whether or not the relations come in
// canonical order.
TEST(StoreWriter, RelationShardsAreInLineOrderWhateverTheGivenOrder) {
  constexpr std::size_t kKinds = std::size(json::EnumNames<GraphEdgeKind>::names);
  for (const bool canonical : {true, false}) {
    SCOPED_TRACE(canonical ? "canonical" : "reversed");
    RepositoryGraph g;
    for (int end = 0; end < 12; ++end)
      for (std::size_t kind = 0; kind < kKinds; ++kind)
        for (GraphLayer layer : {GraphLayer::Physical, GraphLayer::Governance})
          add_edge(g, edge("n" + std::to_string(end % 4), "m" + std::to_string(end), static_cast<GraphEdgeKind>(kind),
                           layer, layer == GraphLayer::Governance ? DerivationClass::CanonicalRecord
                                                                  : DerivationClass::Filesystem));
    canonicalize_edges(g);
    if (!canonical) std::reverse(g.edges.begin(), g.edges.end());

    std::map<std::uint32_t, std::vector<const GraphEdge*>> buckets;
    for (const GraphEdge& e : g.edges) buckets[shard_index(edge_shard_key(e))].push_back(&e);
    std::map<std::string, std::string> expected;
    for (auto& [bucket, records] : buckets) {
      std::stable_sort(records.begin(), records.end(), [](const GraphEdge* a, const GraphEdge* b) {
        return std::tuple(a->from, a->to, edge_kind_name(*a)) < std::tuple(b->from, b->to, edge_kind_name(*b));
      });
      std::string& text = expected["edges/" + shard_file_name(bucket)];
      for (const GraphEdge* e : records) ASSERT_TRUE(append_edge_line(text, *e));
    }

    TempTree tree;
    ASSERT_TRUE(write_durable_graph(tree.root(), g, "f00d", std::nullopt, std::nullopt).ok());
    std::map<std::string, std::string> written;
    for (auto& [rel, bytes] : snapshot(zul_dir(tree.root())))
      if (rel.starts_with("edges/") && rel != "edges/") written[rel] = bytes;
    EXPECT_EQ(written, expected);
  }
}

TEST(StoreWriter, EmptyGraph) {
  TempTree tree;
  auto written = write_durable_graph(tree.root(), RepositoryGraph{}, "0", std::nullopt, std::nullopt);
  ASSERT_TRUE(written.ok());
  auto files = snapshot(zul_dir(tree.root()));
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(files.count("nodes/"), 1u);
  EXPECT_EQ(files.count("edges/"), 1u);
  EXPECT_NE(files["manifest.json"].find("\"node_shards\": [],\n  \"edge_shards\": [],\n  \"coverage\": {\n"
                                        "    \"nodes_by_layer\": {},\n    \"edges_by_layer\": {}\n  },"),
            std::string::npos);
  EXPECT_TRUE(verify_findings(tree.root()).empty());
}

// A link is named, wherever it leads: whoever put it there must find it.
TEST(StoreWriter, AUserFileOrLinkNamedZulSurvivesBuildAndDisable) {
  const TempTree outside;
  outside.write("keep.txt", "keep");
  const GraphDiagnostic link_refused =
      durable_error("graph.io", "zul is a symbolic link: the engine neither writes through it nor replaces it");
  enum class Zul { File, LinkInside, LinkOutside };
  for (Zul zul : {Zul::File, Zul::LinkInside, Zul::LinkOutside}) {
    SCOPED_TRACE(static_cast<int>(zul));
    TempTree tree;
    tree.write("elsewhere/keep.txt", "keep");
    if (zul == Zul::LinkInside)
      fs::create_directory_symlink(tree.root() / "elsewhere", tree.root() / "zul");
    else if (zul == Zul::LinkOutside)
      fs::create_directory_symlink(outside.root(), tree.root() / "zul");
    else
      tree.write("zul", "mine");
    const GraphDiagnostic refused =
        zul == Zul::File ? durable_error("graph.io", platform::os_error_text(ENOTDIR)) : link_refused;
    auto before = snapshot(tree.root());
    auto written = write_small(tree.root());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), refused);
    auto disabled = disable_graph_store(tree.root());
    ASSERT_FALSE(disabled.ok());
    EXPECT_EQ(disabled.error(), refused);
    EXPECT_EQ(snapshot(tree.root()), before);
    EXPECT_EQ(snapshot(outside.root()), (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
    // Readers see no store there.
    EXPECT_EQ(verify_findings(tree.root()), std::vector{durable_error("graph.absent", "no zul/manifest.json present")});
  }
}

TEST(StoreWriter, DisableRemovesTheStoreAndDeclares) {
  TempTree tree;
  ASSERT_TRUE(disable_graph_store(tree.root()).ok());  // no store: only the declaration
  EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Disabled));
  ASSERT_TRUE(write_small(tree.root()).ok());
  ASSERT_TRUE(disable_graph_store(tree.root()).ok());
  EXPECT_FALSE(fs::exists(zul_dir(tree.root())));
  EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Disabled));
}

TEST(StoreWriter, DeclarationIsNeverWrittenThroughALink) {
  TempTree tree;
  tree.mkdir("outside");
  fs::create_directory_symlink(tree.root() / "outside", tree.root() / "governance");
  auto written = write_small(tree.root());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, "graph.capability-io");
  EXPECT_EQ(written.error().message, "capability record I/O error: governance/zul-capability.json: " +
                                         platform::os_error_text(ENOTDIR) +
                                         "; the new store is in place, the declaration as it was: run "
                                         "\"graph.build\" again once it can be written");
  EXPECT_TRUE(fs::is_empty(tree.root() / "outside"));
  EXPECT_TRUE(fs::is_directory(zul_dir(tree.root())));  // the store itself is in place
}

// ---- .gitattributes -----------------------------------------------------------

TEST(StoreWriter, GitattributesLines) {
  const std::string all = "* -text\nzul/** -text\ngovernance/zul-capability.json -text\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string after;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, all},
      {"empty", "", all},
      {"no final line feed", "*.png binary", "*.png binary\n" + all},
      {"padded", " \t* -text\t \r\nzul/** -text\n", " \t* -text\t \r\nzul/** -text\ngovernance/zul-capability.json -text\n"},
      {"other case", "* -TEXT\n", "* -TEXT\n" + all},
      {"other spacing", "*  -text\n", "*  -text\n" + all},
      {"crlf", "a b\r\n", "a b\r\n" + all},
      {"all present in another order", "x\ngovernance/zul-capability.json -text\nzul/** -text\n* -text\ny",
       "x\ngovernance/zul-capability.json -text\nzul/** -text\n* -text\ny"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    if (c.before) tree.write(".gitattributes", *c.before);
    ASSERT_TRUE(ensure_gitattributes(tree.root()).ok()) << c.name;
    EXPECT_EQ(read_file(tree.root() / ".gitattributes"), c.after) << c.name;
  }
}

TEST(StoreWriter, GitattributesThatIsNoRegularUtf8FileIsKept) {
  {
    TempTree tree;
    tree.write(".gitattributes", "\xff\xfe*");
    auto result = ensure_gitattributes(tree.root());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), durable_error("graph.io", "stream did not contain valid UTF-8"));
    EXPECT_EQ(read_file(tree.root() / ".gitattributes"), "\xff\xfe*");
  }
  // A link, to a file inside the root or outside it, is named.
  const TempTree outside;
  outside.write("target", "t\n");
  for (bool inside : {true, false}) {
    TempTree tree;
    tree.write("target", "t\n");
    const fs::path target = (inside ? tree.root() : outside.root()) / "target";
    fs::create_symlink(target, tree.root() / ".gitattributes");
    auto result = ensure_gitattributes(tree.root());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), durable_error("graph.io", ".gitattributes is a symbolic link: the engine neither writes "
                                                        "through it nor replaces it"));
    EXPECT_EQ(read_file(target), "t\n");
    EXPECT_TRUE(fs::is_symlink(tree.root() / ".gitattributes"));
  }
  {
    TempTree tree;
    tree.mkdir(".gitattributes");
    auto result = ensure_gitattributes(tree.root());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), durable_error("graph.io", platform::os_error_text(EISDIR)));
  }
}

// ---- Ignore check ---------------------------------------------------------------

TEST(StoreWriter, IgnoreRules) {
  struct Case {
    const char* name;
    std::string gitignore;
    std::string exclude;
    std::string message_tail;  // empty: not ignored
  };
  const std::vector<Case> cases = {
      {"nothing ignored", "target/\n", "", ""},
      {"store ignored", "zul/\n", "", "zul/"},
      {"both ignored", "zul\ngovernance/\n", "", "zul/, governance/zul-capability.json"},
      {"exclude file", "", "zul\n", "zul/"},
      {"shard pattern", "*.jsonl\n", "", "zul/nodes/shard-0000.jsonl, zul/edges/shard-0000.jsonl"},
      {"manifest pattern", "manifest.json\n", "", "zul/manifest.json"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    graph::testing::git(tree.root(), "init -q");
    if (!c.gitignore.empty()) tree.write(".gitignore", c.gitignore);
    if (!c.exclude.empty()) tree.write(".git/info/exclude", c.exclude);
    auto handle = repository::open_repository_handle(tree.root());
    auto result = check_not_ignored(handle);
    if (c.message_tail.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(),
                durable_error("graph.enablement-ignored",
                              "git would ignore required durable graph artifacts, refusing to report enablement "
                              "success: " +
                                  c.message_tail))
          << c.name;
    }
  }
}

TEST(StoreWriter, IgnoreCheckPassesWithoutGit) {
  TempTree tree;
  repository::RepositoryHandle handle(
      tree.root(), repository::NativeGitRunner::shared(repository::NativeGitRunner(
                       std::chrono::seconds(5), (tree.root() / "no-such-git").string())));
  EXPECT_TRUE(check_not_ignored(handle).ok());
  // Outside a repository git fails with 128: not ignored either.
  EXPECT_TRUE(check_not_ignored(repository::open_repository_handle(tree.root())).ok());
}

// In a repository, an ignore check that git does not answer lets the build
// go on with a warning that says so, git's reason and the way out; in no
// repository git is not asked at all.
TEST(StoreWriter, AnIgnoreCheckGitDoesNotAnswerIsSaid) {
  TempTree tree;
  const std::string root = tree.root().string();
  const std::string unchecked = "git did not say whether it ignores the store's files, so the store was enabled "
                                "without that check: ";
  struct Case {
    std::string name;
    Result<repository::GitOutput, repository::GitError> answer;
    std::optional<std::string> warning;  // nothing: not ignored, without a word
  };
  const std::vector<Case> cases = {
      {"nothing ignored", vantorel::testing::git_output(1), std::nullopt},
      {"no progress", fail(repository::git_no_progress_error("graph.check-ignore", std::chrono::seconds(5))),
       unchecked + "git made no progress while running a query in the repository of " + root +
           ": graph.check-ignore: Git query spent 5000ms of CPU time without progress: it printed nothing and touched "
           "no memory it had not touched before; " + std::string(repository::kNoProgressRemedy)},
      {"asleep past the limit on the clock",
       fail(repository::git_stalled_error("graph.check-ignore", std::chrono::seconds(60), true)),
       unchecked + "git waited for something that did not answer while running a query in the repository of " +
           root +
           ": graph.check-ignore: Git query waited 60000ms without progress, asleep: it spent no CPU time and printed "
           "nothing; " + std::string(repository::kWaitingGitRemedy)},
      {"dubious ownership",
       vantorel::testing::git_output(128, "", "fatal: detected dubious ownership in repository at '" + root + "'\n"),
       unchecked + "git refuses the repository of " + root + ": detected dubious ownership in repository at '" +
           root +
           "'; run the engine as the user who owns the checkout, or mark the directory safe in your own git "
           "configuration (`git config --global --add safe.directory " +
           root + "`), then send the request again"},
  };
  vantorel::testing::make_git_dir(tree.root() / ".git");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto git = std::make_shared<vantorel::testing::OneAnswerRunner>(c.answer);
    const auto checked = check_not_ignored(repository::RepositoryHandle(tree.root(), git));
    ASSERT_TRUE(checked.ok()) << checked.error().text();
    EXPECT_EQ(checked->has_value(), c.warning.has_value());
    if (c.warning) {
      EXPECT_EQ(**checked, durable_error("graph.ignore-unchecked", *c.warning));
    }
    // Both queries unless the first one could not be answered.
    EXPECT_EQ(git->asked.size(), c.warning ? 1u : 2u);
  }
  fs::remove_all(tree.root() / ".git");
  const auto nobody = std::make_shared<vantorel::testing::OneAnswerRunner>(vantorel::testing::git_output(0));
  const auto checked = check_not_ignored(repository::RepositoryHandle(tree.root(), nobody));
  ASSERT_TRUE(checked.ok());
  EXPECT_FALSE(checked->has_value());
  EXPECT_TRUE(nobody->asked.empty());
}

// ---- Crash safety -----------------------------------------------------------------

RepositoryGraph other_graph() {
  RepositoryGraph g = small_graph();
  add_node(g, node("y"));
  add_node(g, node("z"));
  add_edge(g, edge("a", "abc", GraphEdgeKind::DependsOn));
  canonicalize_edges(g);
  return g;
}

struct Fault {
  const char* name;
  FsStep call;
  int nth;
  int error;
  std::string suffix;
};

TEST(StoreWriter, EveryFailureBeforeTheSwapLeavesThePreviousStore) {
  const std::vector<Fault> faults = {
      {"building directory", FsStep::MakeDirectory, 0, EACCES, ""},
      {"nodes directory", FsStep::MakeDirectory, 1, EACCES, ""},
      {"edges directory", FsStep::MakeDirectory, 2, EACCES, ""},
      {"first node shard write", FsStep::WriteFile, 0, ENOSPC, ""},
      {"later edge shard write", FsStep::WriteFile, 0, ENOSPC, "edges/shard-0010.jsonl"},
      {"node shard flush", FsStep::SyncFile, 1, EIO, ""},
      {"manifest write", FsStep::WriteFile, 0, ENOSPC, "manifest.json"},
      {"manifest flush", FsStep::SyncFile, 0, EIO, "manifest.json"},
      {"directory flush", FsStep::SyncDirectory, 2, EIO, ""},
      {"exchange", FsStep::Exchange, 0, EBUSY, ""},
      {"fallback: old store away", FsStep::Rename, 0, EACCES, ""},
      {"fallback: new store in", FsStep::Rename, 1, EACCES, ""},
  };
  for (const Fault& f : faults) {
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    const auto before = snapshot(tree.root());
    {
      // The fallback cases first make the exchange unsupported.
      FailOne fault(f.call, f.nth, f.error, f.suffix);
      struct Chain : FsFaults {
        FsFaults* next;
        bool refuse_exchange;
        std::optional<OsError> before(FsStep call, const fs::path& path) override {
          if (refuse_exchange && call == FsStep::Exchange) return OsError{EINVAL};
          return next->before(call, path);
        }
      } chain;
      chain.next = &fault;
      chain.refuse_exchange = f.call == FsStep::Rename;
      FsFaults* previous = platform::install_fs_faults(&chain);
      auto written = write_durable_graph(tree.root(), other_graph(), "other", std::nullopt, std::nullopt);
      platform::install_fs_faults(previous);
      ASSERT_TRUE(fault.fired()) << f.name;
      ASSERT_FALSE(written.ok()) << f.name;
      EXPECT_EQ(written.error(), durable_error("graph.io", platform::os_error_text(f.error))) << f.name;
    }
    EXPECT_EQ(snapshot(tree.root()), before) << f.name;
    EXPECT_TRUE(zul_siblings(tree.root()).empty()) << f.name;
  }
}

TEST(StoreWriter, FailedRollbackKeepsTheOldStoreAtItsPreviousName) {
  TempTree tree;
  ASSERT_TRUE(write_small(tree.root()).ok());
  const auto old_store = snapshot(zul_dir(tree.root()));
  struct Refuse : FsFaults {
    int renames = 0;
    std::optional<OsError> before(FsStep call, const fs::path&) override {
      if (call == FsStep::Exchange) return OsError{ENOSYS};
      // The building directory named, the old store moved aside; then the
      // new store in, and the rollback.
      if (call == FsStep::Rename && renames++ >= 2) return OsError{EACCES};
      return std::nullopt;
    }
  } refuse;
  FsFaults* previous = platform::install_fs_faults(&refuse);
  auto written = write_durable_graph(tree.root(), other_graph(), "other", std::nullopt, std::nullopt);
  platform::install_fs_faults(previous);
  ASSERT_FALSE(written.ok());
  auto siblings = zul_siblings(tree.root());
  ASSERT_EQ(siblings.size(), 1u);
  EXPECT_EQ(siblings[0].rfind("zul.previous-", 0), 0u);
  EXPECT_EQ(snapshot(tree.root() / siblings[0]), old_store);
}

// One step after the swap refused: the swap made by two renames where
// `fallback` (the exchange refused), and the step of the kind `step` on an
// entry whose name begins with `name` fails with `error`.
struct RefusedAfterTheSwap : FsFaults {
  RefusedAfterTheSwap(bool two_renames, FsStep refused, std::string entry, int os_error)
      : fallback(two_renames), step(refused), name(std::move(entry)), error(os_error) {}
  std::optional<OsError> before(FsStep call, const fs::path& path) override {
    if (fallback && call == FsStep::Exchange) return OsError{EINVAL};
    if (call == step && path.filename().string().rfind(name, 0) == 0) return OsError{error};
    return std::nullopt;
  }
  bool fallback;
  FsStep step;
  std::string name;
  int error;
};

// Once the new store is in place, the old one failing to go is no failure of
// the write: what is left of it waits, beside the store, for the next write.
TEST(StoreWriter, FailuresAfterTheSwapLeaveTheNewStore) {
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "two renames" : "exchange");
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    TempTree expected_tree;
    ASSERT_TRUE(write_durable_graph(expected_tree.root(), other_graph(), "other", std::nullopt, std::nullopt).ok());
    RefusedAfterTheSwap refuse(fallback, FsStep::RemoveTree, "zul.", EBUSY);
    FsFaults* previous = platform::install_fs_faults(&refuse);
    auto written = write_durable_graph(tree.root(), other_graph(), "other", std::nullopt, std::nullopt);
    platform::install_fs_faults(previous);
    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(snapshot(zul_dir(tree.root())), snapshot(zul_dir(expected_tree.root())));
    EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Enabled));
    const auto siblings = zul_siblings(tree.root());
    ASSERT_EQ(siblings.size(), 1u);
    EXPECT_EQ(siblings[0].rfind(fallback ? "zul.previous-" : "zul.building-", 0), 0u);
    EXPECT_EQ(store_sibling_writer(siblings[0])->process, platform::process_id());
  }
}

// The declaration failing once the new store is in place: "graph.capability-io"
// naming the declaration and saying the store is in place, the old store
// removed as on success, on every retry, whether the swap was one exchange
// or two renames; the declaration as it was.
TEST(StoreWriter, ADeclarationThatCannotBeWrittenLeavesTheNewStoreAndNothingBesideIt) {
  const std::string answer = "capability record I/O error: governance/zul-capability.json: " +
                             platform::os_error_text(EACCES) +
                             "; the new store is in place, the declaration as it was: run \"graph.build\" again "
                             "once it can be written";
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "two renames" : "exchange");
    TempTree tree;
    TempTree expected_tree;
    ASSERT_TRUE(write_durable_graph(expected_tree.root(), other_graph(), "other", std::nullopt, std::nullopt).ok());
    RefusedAfterTheSwap refuse(fallback, FsStep::WriteFile, "zul-capability.json", EACCES);
    for (int attempt = 0; attempt < 3; ++attempt) {  // the first without a store, then over one
      SCOPED_TRACE(attempt);
      FsFaults* previous = platform::install_fs_faults(&refuse);
      auto written = write_durable_graph(tree.root(), other_graph(), "other", std::nullopt, std::nullopt);
      platform::install_fs_faults(previous);
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error(), durable_error("graph.capability-io", answer));
      EXPECT_EQ(snapshot(zul_dir(tree.root())), snapshot(zul_dir(expected_tree.root())));
      EXPECT_TRUE(zul_siblings(tree.root()).empty());
      EXPECT_FALSE(fs::exists(capability_path(tree.root())));
    }
  }
}

// The directory a build writes its store into is locked before it bears
// its name: a judge that sees the name finds it locked, whatever its id.
TEST(StoreWriter, TheBuildingDirectoryIsLockedBeforeItBearsItsName) {
  TempTree tree;
  ASSERT_TRUE(write_small(tree.root()).ok());
  struct Judge : FsFaults {
    fs::path root;
    std::uint32_t ended = 0;
    int looks = 0;  // judgements of a building directory
    std::optional<OsError> before(FsStep, const fs::path&) override {
      auto top = platform::Directory::open(root);
      const auto listing = top->list();
      for (const platform::DirEntry& entry : listing->entries) {
        auto writer = store_sibling_writer(entry.name);
        if (!writer || entry.name.rfind("zul.building-", 0) != 0) continue;
        ++looks;
        EXPECT_TRUE(platform::writer_may_run(*top, entry.name, {ended, writer->named_at_ns})) << entry.name;
      }
      return std::nullopt;
    }
  } judge;
  judge.root = tree.root();
  judge.ended = graph::testing::ended_process_id();
  FsFaults* previous = platform::install_fs_faults(&judge);
  const bool written = write_durable_graph(tree.root(), other_graph(), "other", std::nullopt, std::nullopt).ok();
  platform::install_fs_faults(previous);
  ASSERT_TRUE(written);
  EXPECT_GT(judge.looks, 0);
  EXPECT_TRUE(zul_siblings(tree.root()).empty());
}

}  // namespace
}  // namespace vantorel::graph::store::testing

namespace vantorel::graph::store::testing {
namespace {

// The disable declares the graph disabled, moves the store aside, then
// removes what it moved. One failing step at a time (the nth step of each
// kind named, from 0; the declaration's replacement is a write and a
// rename): what it answers, what is left, and that whatever stays beside the
// store is left out of the graph.
// What a disable answers after the OS error of the move when the
// declaration could not be put back either.
const std::string kLeftDisabled =
    "; the store could not be moved aside and governance/zul-capability.json could not be put back: it reads "
    "\"disabled\" while zul/ is still in place; run \"graph.build\" to enable the graph again, or \"graph.disable\" "
    "again to finish";

TEST(StoreWriter, DisableUnderFaults) {
  const std::string io =
      "capability record I/O error: governance/zul-capability.json: " + platform::os_error_text(EROFS);
  struct Case {
    const char* name;
    std::vector<std::pair<FsStep, int>> failing;
    int error;
    std::optional<GraphDiagnostic> answer;  // none: success
    ZulSetting declared;
    bool store_in_place;  // else moved aside, whole, or removed
    bool store_aside;
  };
  const std::vector<Case> cases = {
      {"declaring", {{FsStep::WriteFile, 0}}, EROFS, durable_error("graph.capability-io", io), ZulSetting::Enabled,
       true, false},
      {"declaring, at the rename", {{FsStep::Rename, 0}}, EROFS, durable_error("graph.capability-io", io),
       ZulSetting::Enabled, true, false},
      {"moving aside: the declaration is put back", {{FsStep::Rename, 1}}, EBUSY,
       durable_error("graph.io", platform::os_error_text(EBUSY)), ZulSetting::Enabled, true, false},
      // The store stays under "disabled", which every reader answers with
      // the store's own verdict; the answer says so and what to do.
      {"moving aside, and putting the declaration back", {{FsStep::Rename, 1}, {FsStep::WriteFile, 1}}, EBUSY,
       durable_error("graph.io", platform::os_error_text(EBUSY) + kLeftDisabled), ZulSetting::Disabled, true, false},
      {"removing", {{FsStep::RemoveTree, 0}}, EBUSY, std::nullopt, ZulSetting::Disabled, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    const auto store = snapshot(zul_dir(tree.root()));
    struct Refuse : FsFaults {
      const Case* c;
      std::map<FsStep, int> seen;
      std::optional<OsError> before(FsStep step, const fs::path&) override {
        const std::pair<FsStep, int> nth{step, seen[step]++};
        if (std::find(c->failing.begin(), c->failing.end(), nth) == c->failing.end()) return std::nullopt;
        return OsError{c->error};
      }
    } refuse;
    refuse.c = &c;
    FsFaults* previous = platform::install_fs_faults(&refuse);
    auto disabled = disable_graph_store(tree.root());
    platform::install_fs_faults(previous);

    if (c.answer) {
      EXPECT_EQ(disabled.ok() ? GraphDiagnostic{} : disabled.error(), *c.answer);
    } else {
      EXPECT_TRUE(disabled.ok()) << disabled.error().text();
    }
    EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(c.declared));
    EXPECT_EQ(snapshot(zul_dir(tree.root())), c.store_in_place ? store : decltype(store){});
    const auto siblings = zul_siblings(tree.root());
    ASSERT_EQ(siblings.size(), c.store_aside ? 1u : 0u);
    const std::vector<StoreLeftover> leftovers = find_store_leftovers(tree.root(), repository::GitFacts());
    for (const std::string& name : siblings)
      EXPECT_EQ(leftovers, (std::vector<StoreLeftover>{{name, *store_sibling_writer(name)}})) << name;
    for (const StoreLeftover& leftover : leftovers) EXPECT_EQ(leftover.writer.process, platform::process_id());
    // Not moved back, or not removed: whole where it was moved.
    if (c.store_aside) {
      EXPECT_EQ(snapshot(tree.root() / siblings[0]), store);
    }
  }
}

// A store that cannot be moved aside leaves the graph as it was: the
// declaration the disable wrote first goes, and what was there before comes
// back byte for byte with its permission bits, or nothing when there was
// none (nor the `governance` directory the disable made for it).
TEST(StoreWriter, AFailedMovePutsTheDeclarationBack) {
  const struct {
    const char* name;
    std::optional<std::string> declaration;  // none: no file
    bool governance;
  } cases[] = {
      {"enabled, as a build writes it", capability_file_text(ZulSetting::Enabled), true},
      {"another layout, no final line feed", "{\"$schema\":\"x\",\"version\":1,\"capabilities\":{\"zul\":\"enabled\"}}",
       true},
      {"malformed", "\xff not JSON\r\n", true},
      {"none", std::nullopt, true},
      {"none, nor a governance directory", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    fs::remove(capability_path(tree.root()));
    if (!c.governance) fs::remove(tree.root() / "governance");
    if (c.declaration) {
      tree.write("governance/zul-capability.json", *c.declaration);
      fs::permissions(capability_path(tree.root()), fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read);
    }
    const auto before = snapshot(tree.root());
    FailOne fault(FsStep::Rename, 0, EBUSY, "zul");
    auto disabled = disable_graph_store(tree.root());
    ASSERT_FALSE(disabled.ok());
    EXPECT_EQ(disabled.error(), durable_error("graph.io", platform::os_error_text(EBUSY)));
    EXPECT_EQ(snapshot(tree.root()), before);
    if (c.declaration) {
      EXPECT_EQ(fs::status(capability_path(tree.root())).permissions(),
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
  }
}

// A store that cannot be moved aside, and a declaration that cannot be put
// back (its replacement or its removal failing, or a link that was never
// read): the answer says that the declaration reads "disabled" while the
// store is still in place, and either request it advises leaves a graph in
// one state.
TEST(StoreWriter, AFailedPutBackSaysWhatIsLeftAndWhatToDo) {
  const struct {
    const char* name;
    std::optional<std::string> declaration;  // none: no file; "link": a link
    // The steps that fail: of each kind, those on the named entry, from the
    // nth on (0: the first; the declaration is written twice).
    std::vector<std::tuple<FsStep, std::string, int>> failing;
    bool then_build;  // the request sent next: "graph.build", else "graph.disable"
  } cases[] = {
      {"enabled", capability_file_text(ZulSetting::Enabled),
       {{FsStep::Rename, "zul", 0}, {FsStep::WriteFile, "zul-capability.json", 1}}, true},
      {"none", std::nullopt, {{FsStep::Rename, "zul", 0}, {FsStep::Remove, "zul-capability.json", 0}}, false},
      {"a link", "link", {{FsStep::Rename, "zul", 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    fs::remove(capability_path(tree.root()));
    if (c.declaration == "link") {
      tree.write("governance/elsewhere.json", capability_file_text(ZulSetting::Enabled));
      fs::create_symlink("elsewhere.json", capability_path(tree.root()));
    } else if (c.declaration) {
      tree.write("governance/zul-capability.json", *c.declaration);
    }
    const auto store = snapshot(zul_dir(tree.root()));
    struct Refuse : FsFaults {
      const std::vector<std::tuple<FsStep, std::string, int>>* failing;
      std::map<std::pair<FsStep, std::string>, int> seen;
      std::optional<OsError> before(FsStep step, const fs::path& path) override {
        const int nth = seen[{step, path.filename().string()}]++;
        for (const auto& [kind, name, first] : *failing)
          if (step == kind && path.filename() == name && nth >= first) return OsError{EBUSY};
        return std::nullopt;
      }
    } refuse;
    refuse.failing = &c.failing;
    FsFaults* previous = platform::install_fs_faults(&refuse);
    auto disabled = disable_graph_store(tree.root());
    platform::install_fs_faults(previous);
    ASSERT_FALSE(disabled.ok());
    EXPECT_EQ(disabled.error(), durable_error("graph.io", platform::os_error_text(EBUSY) + kLeftDisabled));
    EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Disabled));
    EXPECT_EQ(snapshot(zul_dir(tree.root())), store);
    EXPECT_TRUE(zul_siblings(tree.root()).empty());
    if (!c.then_build) {
      ASSERT_TRUE(disable_graph_store(tree.root()).ok());
      EXPECT_FALSE(fs::exists(fs::symlink_status(zul_dir(tree.root()))));
      EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Disabled));
    } else {
      ASSERT_TRUE(write_small(tree.root()).ok());
      EXPECT_EQ(snapshot(zul_dir(tree.root())), store);
      EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Enabled));
    }
  }
}

// The removal emptying the store and then failing on its directory: the
// store was moved aside first, so the graph is disabled all the same, and
// what is left of it waits for the next write.
TEST(StoreWriter, DisableOutlivesAStoreThatCannotBeRemoved) {
  TempTree tree;
  ASSERT_TRUE(write_small(tree.root()).ok());
  struct EmptyThenFail : FsFaults {
    int removals = 0;
    std::optional<OsError> before(FsStep call, const fs::path& path) override {
      if (call != FsStep::RemoveTree) return std::nullopt;
      ++removals;
      for (const auto& entry : fs::directory_iterator(path)) fs::remove_all(entry.path());
      return OsError{EBUSY};
    }
  } fault;
  FsFaults* previous = platform::install_fs_faults(&fault);
  auto disabled = disable_graph_store(tree.root());
  platform::install_fs_faults(previous);
  EXPECT_EQ(fault.removals, 1);
  ASSERT_TRUE(disabled.ok()) << disabled.error().text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(zul_dir(tree.root()))));
  EXPECT_EQ(read_file(capability_path(tree.root())), capability_file_text(ZulSetting::Disabled));
  const auto siblings = zul_siblings(tree.root());
  ASSERT_EQ(siblings.size(), 1u);
  EXPECT_EQ(store_sibling_writer(siblings[0])->process, platform::process_id());
}

// What a writer that ended left beside the store goes at the start of the
// next write, and of a disable; nothing else does: not a live writer's
// directory, not a name no writer makes, not a link or a file, and nothing a
// link leads to.
TEST(StoreWriter, TheNextWriteRemovesWhatEndedWritersLeft) {
  using Operation = std::function<bool(const fs::path&)>;
  const std::vector<std::pair<std::string, Operation>> operations = {
      {"write", [](const fs::path& root) { return write_small(root).ok(); }},
      {"disable", [](const fs::path& root) { return disable_graph_store(root).ok(); }},
  };
  const std::string ended = std::to_string(graph::testing::ended_process_id());
  const std::string live = std::to_string(platform::process_id());
  const std::string now = std::to_string(unix_nanos_now());
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    tree.write("zul.building-" + ended + "-5/nodes/shard-0000.jsonl");
    tree.write("zul.previous-" + ended + "-6/manifest.json");
    tree.mkdir("zul.previous-" + ended + "-7");
    tree.write("zul.building-" + live + "-" + now + "/manifest.json");
    // Named with this process's id long before it started: an earlier
    // process of that id left it.
    tree.write("zul.building-" + live + "-8/manifest.json");
    tree.write("zul.building-x/keep.txt");
    tree.write("zul.previous-" + ended + "-9", "a file");
    tree.write("elsewhere/keep.txt");
    fs::create_directory_symlink(tree.root() / "elsewhere", tree.root() / ("zul.building-" + ended + "-10"));

    ASSERT_TRUE(operation(tree.root()));
    std::vector<std::string> left = zul_siblings(tree.root());
    std::vector<std::string> kept = {"zul.building-" + ended + "-10", "zul.building-" + live + "-" + now,
                                     "zul.building-x", "zul.previous-" + ended + "-9"};
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::exists(tree.root() / "elsewhere/keep.txt"));
  }
}

// While a write or a disable works, every directory it names after itself
// beside the store is locked: a judge takes it for a running writer's even
// where the writer's id says nothing (a writer in another process-id
// namespace), whether it holds the new store or the old one, under either
// sibling name.
TEST(StoreWriter, EveryDirectoryAWriterNamesAfterItselfIsLockedWhileItWorks) {
  struct Judge : FsFaults {
    fs::path root;
    bool fallback = false;
    std::uint32_t elsewhere = 0;
    std::vector<std::string> seen;  // each sibling at each step, with the verdict
    std::optional<OsError> before(FsStep step, const fs::path&) override {
      if (fallback && step == FsStep::Exchange) return OsError{EINVAL};
      auto dir = platform::Directory::open(root);
      for (const std::string& name : zul_siblings(root)) {
        const std::optional<platform::NamedWriter> writer = store_sibling_writer(name);
        if (!writer) continue;
        EXPECT_EQ(writer->process, platform::process_id());
        const bool held = platform::writer_may_run(*dir, name, {elsewhere, writer->named_at_ns});
        seen.push_back(name.substr(0, 13) + (held ? " held" : " free"));
      }
      return std::nullopt;
    }
  };
  using Operation = std::function<bool(const fs::path&)>;
  const std::vector<std::tuple<std::string, bool, Operation>> operations = {
      {"write, the old store exchanged", false, [](const fs::path& root) { return write_small(root).ok(); }},
      {"write, the old store renamed", true, [](const fs::path& root) { return write_small(root).ok(); }},
      {"disable", false, [](const fs::path& root) { return disable_graph_store(root).ok(); }},
  };
  const std::uint32_t elsewhere = graph::testing::ended_process_id();
  for (const auto& [name, fallback, operation] : operations) {
    SCOPED_TRACE(name);
    TempTree tree;
    ASSERT_TRUE(write_small(tree.root()).ok());
    Judge judge;
    judge.root = tree.root();
    judge.fallback = fallback;
    judge.elsewhere = elsewhere;
    FsFaults* previous = platform::install_fs_faults(&judge);
    const bool done = operation(tree.root());
    platform::install_fs_faults(previous);
    ASSERT_TRUE(done);
    EXPECT_TRUE(zul_siblings(tree.root()).empty());
    ASSERT_FALSE(judge.seen.empty());
    for (const std::string& seen : judge.seen) EXPECT_NE(seen.find(" held"), std::string::npos) << seen;
    // The old store was seen under its sibling name.
    EXPECT_NE(std::find(judge.seen.begin(), judge.seen.end(),
                        std::string(fallback || name == "disable" ? "zul.previous-" : "zul.building-") + " held"),
              judge.seen.end());
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing
