// Structural verification by tampering with copies of a good store, and the
// precedence of graph status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <sstream>

#include "digest/sha256.hpp"
#include "graph/model/source_projection.hpp"
#include "graph/store/build.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/first_findings.hpp"
#include "graph/store/format.hpp"
#include "graph/store/loaded_graph.hpp"
#include "graph/store/manifest_check.hpp"
#include "graph/store/reader.hpp"
#include "graph/store/status.hpp"
#include "graph/store/verify.hpp"
#include "graph/store/writer.hpp"
#include "repository/context.hpp"
#include "repository/git_facts.hpp"
#include "repository/handle.hpp"
#include "types/held_findings.hpp"
#include "store_fixture.hpp"

namespace vantorel::graph::store::testing {
namespace {

using graph::testing::read_file;

// Writes the bytes exactly as given: binary mode keeps newlines from being translated, so a digest
// taken of the same string matches the file. An existing file is emptied first. The parent
// directory is created when absent, which KeptLinesOrderAsTheRecordMerge relies on after it has
// removed the edges directory.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The reader returns a result that holds an optional manifest, hence the two dereferences. A
// function that returns a value cannot use ASSERT, so a failed read is recorded as a test failure
// and an empty Manifest is handed back for the caller to go on with.
Manifest manifest_of(const fs::path& root) {
  auto read = read_manifest(root);
  EXPECT_TRUE(read.ok() && read->has_value());
  return read.ok() && read->has_value() ? **read : Manifest{};
}

// Writes the manifest just as it stands in memory: no digest or count is worked out again here. A
// caller that changed its shard entries has to make the counts agree first, unless the
// disagreement is what it tests.
void put_manifest(const fs::path& root, const Manifest& m) { put(manifest_path(root), *manifest_file_text(m)); }

// A change that edits the manifest with `edit`, and nothing else.
std::function<void(const fs::path&)> manifest_edit(std::function<void(Manifest&)> edit) {
  // The returned function owns `edit` and reads the manifest only when it is called. That matters
  // in the table of cases, which is built before any store exists: the edit lands on the store of
  // the tree the loop passes in.
  return [edit = std::move(edit)](const fs::path& root) {
    Manifest m = manifest_of(root);
    edit(m);
    put_manifest(root, m);
  };
}

// Replaces a shard's bytes and records their digest and line count (and the
// counts of the whole manifest that follow), so only the content itself is
// wrong.
void reseal(const fs::path& root, const std::string& dir, const std::string& name, const std::string& bytes,
            std::uint64_t count) {
  // The file is written first, then the manifest is read afresh, so several reseals in a row on
  // one store add up instead of undoing each other.
  put(zul_dir(root) / dir / name, bytes);
  Manifest m = manifest_of(root);
  // Both arms of the conditional are lvalues of one type, so `e` refers into `m` and the changes
  // below stay in it. Any `dir` other than "nodes" selects the relation shards.
  for (ShardEntry& e : dir == "nodes" ? m.node_shards : m.edge_shards) {
    // Matching goes on past the first hit, so a shard listed more than once would have all its
    // entries updated. A name the manifest does not list changes no entry, and its file is still
    // written.
    if (e.shard != name) continue;
    e.sha256 = digest::sha256_hex(bytes);
    // The count is the caller's word, not derived from the bytes. The case with an empty line
    // between two records depends on this: the text has three newlines, but it is sealed with a
    // count of 2.
    e.count = count;
  }
  // Runs after the entries are changed, because the manifest's totals have to follow the new shard
  // counts. Otherwise a count finding would appear beside the fault the case is about.
  agree_counts(m);
  put_manifest(root, m);
}

// Record lines in the field order the store writes, with no newline at the end, so that a case can
// choose what separates them: one newline, an empty line or a line of spaces.
const std::string kA = R"({"id":"a","kind":"file","label":"a","layer":"physical"})";
const std::string kX = R"({"id":"x","kind":"file","label":"x","layer":"physical"})";

// One complete file, one partial, one of no language, counted as a build
// counts them.
SemanticCoverage coverage_of_three_files() {
  // The totals set below have to match the list by hand: three entries, one of them complete, one
  // partial and one skipped for its language, so 3 = 1 + 1 + 1. The counts not set here keep what
  // the empty coverage gives them.
  SemanticCoverage c = empty_semantic_coverage();
  c.per_file = {FileCoverageEntry{"a.rs", SourceLanguage::Rust, FileCoverage::complete(), 1, 0, std::nullopt},
                FileCoverageEntry{"b.py", SourceLanguage::Python, FileCoverage::partial("syntax"), 1, 0, std::nullopt},
                FileCoverageEntry{"c.txt", std::nullopt, FileCoverage::skipped(SkipReason::UnsupportedLanguage), 0, 0,
                                  std::nullopt}};
  c.files_considered = 3;
  c.files_complete = 1;
  c.files_partial = 1;
  c.files_skipped_unsupported_language = 1;
  return c;
}

// One way to damage a store and what verification must then say, in order. An empty `findings`
// means either that the store is still sound or that the expectation depends on the store at hand.
// The loop in the test recognizes the latter cases by comparing `name`, so renaming one of them
// here means renaming it there too, or it would be held to an empty list.
struct Tamper {
  const char* name;
  std::function<void(const fs::path&)> change;
  std::vector<GraphDiagnostic> findings;  // messages may use {root}
};

// A case's messages are written before its temporary directory exists, so they carry a placeholder
// that is filled in per case. The search starts again from the front after each replacement, which
// ends as long as the root's own path does not contain the placeholder.
std::string with_root(std::string text, const fs::path& root) {
  for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
    text.replace(at, 6, root.string());
  return text;
}

TEST(StoreVerify, EveryFindingByTampering) {
  const auto d = durable_error;
  // There is one finding per relation, not per missing node: two relations from a to b are
  // reported when b is gone, so the cases that lose b list this text twice.
  const std::string missing_b1 = "edge from a -> b references missing node b";
  // The stored graph has nodes a and x in shard-0002, b in shard-0006 and abc in shard-0015, and
  // four relations, one of them in shard-0003. A shard that cannot be used costs its records too,
  // so one fault brings others in a fixed order: the shard's own finding, the count that no longer
  // adds up, then the relations left dangling. With shard_count 7 the valid buckets are 0 to 6, so
  // bucket 7 is already outside.
  const std::vector<Tamper> cases = {
      {"sound", [](const fs::path&) {}, {}},
      {"node shard deleted",
       [](const fs::path& r) { fs::remove(zul_dir(r) / "nodes/shard-0006.jsonl"); },
       {d("graph.shard-missing", "nodes/shard-0006.jsonl: " + platform::os_error_text(ENOENT)),
        d("graph.manifest-count-mismatch", "manifest declares node_count 4 but shards contain 3"),
        d("graph.dangling-edge", missing_b1), d("graph.dangling-edge", missing_b1)}},
      {"one byte changed",
       [](const fs::path& r) {
         // The id becomes abd while the label stays abc: one byte differs and the length is the
         // same. The manifest is left alone, so the recorded digest is what gives the change away,
         // and the shard's record is then not counted.
         put(zul_dir(r) / "nodes/shard-0015.jsonl",
             R"({"id":"abd","kind":"file","label":"abc","layer":"physical"})"
             "\n");
       },
       {}},  // filled below: the digest texts
      {"manifest not json", [](const fs::path& r) { put(manifest_path(r), "{"); }, {}},
      {"schema version 4",
       manifest_edit([](Manifest& m) { m.graph_schema_version = 4; }),
       {d("graph.schema-unsupported",
          "durable graph declares schema version 4 but this implementation supports only [1, 2, 3]")}},
      {"schema version 1 is verified like 3",
       manifest_edit([](Manifest& m) { m.graph_schema_version = 1; }),
       {}},
      {"out of order", [](const fs::path& r) { reseal(r, "nodes", "shard-0002.jsonl", kX + "\n" + kA + "\n", 2); },
       {d("graph.non-canonical-order", "nodes/shard-0002.jsonl: a is out of canonical order after x")}},
      {"same id twice in a row",
       [](const fs::path& r) { reseal(r, "nodes", "shard-0002.jsonl", kA + "\n" + kA + "\n" + kX + "\n", 3); },
       {d("graph.duplicate-node", "duplicate node id: a")}},
      {"same id in two shards",
       [](const fs::path& r) {
         // Two different comparisons find this line. Within the shard a follows b, which breaks
         // the order; across shards a was already seen in shard-0002, which makes it a duplicate.
         // The order finding comes first.
         reseal(r, "nodes", "shard-0006.jsonl", R"({"id":"b","kind":"file","label":"b","layer":"governance"})"
                                                    "\n" + kA + "\n", 2);
       },
       {d("graph.non-canonical-order", "nodes/shard-0006.jsonl: a is out of canonical order after b"),
        d("graph.duplicate-node", "duplicate node id: a")}},
      {"count differs",
       manifest_edit([](Manifest& m) {
         // The first shard really holds 2 records. Declaring 7 and letting the totals follow gives
         // 7 + 1 + 1 = 9, so node_count agrees with the declared shards and disagrees only with
         // the 4 records found on disk.
         m.node_shards[0].count = 7;
         agree_counts(m);
       }),
       {d("graph.shard-count-mismatch", "nodes/shard-0002.jsonl: manifest declares 7 entries, found 2"),
        d("graph.manifest-count-mismatch", "manifest declares node_count 9 but shards contain 4")}},
      // What the manifest says of itself decides before any shard is read:
      // a shard whose file is gone is not missed.
      {"a relation shard listed twice",
       [](const fs::path& r) {
         // The totals are made to agree after the entry is doubled, which leaves the repeated name
         // as the one thing the manifest gets wrong about itself.
         Manifest m = manifest_of(r);
         m.edge_shards.push_back(m.edge_shards[0]);
         agree_counts(m);
         put_manifest(r, m);
         fs::remove(zul_dir(r) / "nodes/shard-0006.jsonl");
       },
       {d("graph.duplicate-shard", "edges/shard-0003.jsonl: manifest lists the shard 2 times")}},
      {"node shards listed again and again, named once each in the order first listed",
       manifest_edit([](Manifest& m) {
         // The listing becomes 0002, 0006, 0002, 0015, 0006, 0002. So 0002 is reported with 3 and
         // 0006 with 2, in the order of their first appearance, while 0015 is listed once and is
         // not reported.
         const std::vector<ShardEntry> shards = m.node_shards;  // 0002, 0006, 0015
         m.node_shards = {shards[0], shards[1], shards[0], shards[2], shards[1], shards[0]};
         agree_counts(m);
       }),
       {d("graph.duplicate-shard", "nodes/shard-0002.jsonl: manifest lists the shard 3 times"),
        d("graph.duplicate-shard", "nodes/shard-0006.jsonl: manifest lists the shard 2 times")}},
      {"shards of buckets shard_count does not declare",
       manifest_edit([](Manifest& m) { m.shard_count = 7; }),
       {d("graph.manifest-count-mismatch", "manifest declares shard_count 7 but lists nodes/shard-0015.jsonl"),
        d("graph.manifest-count-mismatch", "manifest declares shard_count 7 but lists edges/shard-0007.jsonl"),
        d("graph.manifest-count-mismatch", "manifest declares shard_count 7 but lists edges/shard-0011.jsonl")}},
      {"node_count against its shards and its coverage",
       manifest_edit([](Manifest& m) { m.node_count = 5; }),
       {d("graph.manifest-count-mismatch", "manifest declares node_count 5 but its node_shards declare 4"),
        d("graph.manifest-count-mismatch", "manifest declares node_count 5 but its coverage.nodes_by_layer declare 4")}},
      {"edge coverage against edge_count",
       manifest_edit([](Manifest& m) { m.coverage.edges_by_layer[GraphLayer::Physical] += 2; }),
       {d("graph.manifest-count-mismatch", "manifest declares edge_count 4 but its coverage.edges_by_layer declare 6")}},
      {"semantic coverage counts against its files",
       manifest_edit([](Manifest& m) {
         // Two counts are lowered at once to fix the order of the findings: files_considered, 2
         // against 3 listed files, comes before files_partial, 0 against 1. The complete and the
         // skipped counts still agree and stay silent.
         m.semantic_coverage = coverage_of_three_files();
         m.semantic_coverage->files_considered = 2;
         m.semantic_coverage->files_partial = 0;
       }),
       {d("graph.manifest-count-mismatch",
          "manifest declares semantic_coverage.files_considered 2 but semantic_coverage.per_file lists 3"),
        d("graph.manifest-count-mismatch",
          "manifest declares semantic_coverage.files_partial 0 but semantic_coverage.per_file lists 1")}},
      {"semantic coverage counting its files",
       manifest_edit([](Manifest& m) { m.semantic_coverage = coverage_of_three_files(); }),
       {}},
      {"unsafe recorded paths",
       [](const fs::path& r) {
         // The record is well formed and resealed, so its digest, count and order all hold and the
         // path alone is at fault. An absolute path is one form of it; the relation below shows
         // the other.
         reseal(r, "nodes", "shard-0002.jsonl",
                R"({"id":"a","kind":"file","label":"a","layer":"physical","source":{"kind":"file","id":"a","path":"/etc"}})"
                "\n" + kX + "\n",
                2);
         // The path a/../.. goes down one level and up two, so it ends above the root even though
         // it does not begin with a parent step. The finding for the relation follows the one for
         // the node.
         reseal(r, "edges", "shard-0003.jsonl",
                R"({"from":"abc","to":"a","kind":"contains","layer":"physical","derivation":"filesystem","source":{"kind":"file","id":"a","path":"a/../.."}})"
                "\n",
                1);
       },
       {d("graph.path-unsafe", "node a: absolute path recorded in durable graph: /etc"),
        d("graph.path-unsafe", "edge abc -> a: path escape recorded in durable graph: a/../..")}},
      {"unsafe paths among dangling relations, in relation order",
       [](const fs::path& r) {
         // The second line has two faults at once, a missing end and an absolute path. The
         // expected list keeps them together, the dangling end first, after the first line's
         // finding: findings go line by line and are not grouped by code.
         reseal(r, "edges", "shard-0003.jsonl",
                R"({"from":"abc","to":"a","kind":"contains","layer":"physical","derivation":"filesystem","source":{"kind":"file","id":"a","path":"a/../.."}})"
                "\n"
                R"({"from":"abc","to":"zz","kind":"contains","layer":"physical","derivation":"filesystem","source":{"kind":"file","id":"a","path":"/zz"}})"
                "\n",
                2);
       },
       {d("graph.path-unsafe", "edge abc -> a: path escape recorded in durable graph: a/../.."),
        d("graph.dangling-edge", "edge from abc -> zz references missing node zz"),
        d("graph.path-unsafe", "edge abc -> zz: absolute path recorded in durable graph: /zz")}},
      {"shard name outside the rule",
       manifest_edit([](Manifest& m) { m.node_shards[1].shard = "../../x"; }),
       {d("graph.path-unsafe", "nodes/../../x: shard name is not of the form shard-NNNN.jsonl"),
        d("graph.manifest-count-mismatch", "manifest declares node_count 4 but shards contain 3"),
        d("graph.dangling-edge", missing_b1), d("graph.dangling-edge", missing_b1)}},
      {"upper-case digest",
       manifest_edit([](Manifest& m) {
         // The digest still names the same bytes, but recorded digests are compared as text, so a
         // change of case is a mismatch. The shard's single relation is then left out, which gives
         // 3 of 4. The cast to unsigned char is needed because toupper is undefined for negative
         // values.
         for (char& c : m.edge_shards[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       }),
       {}},  // filled below
      {"empty line between records",
       [](const fs::path& r) { reseal(r, "nodes", "shard-0002.jsonl", kA + "\n\n" + kX + "\n", 2); }, {}},
      {"line of spaces", [](const fs::path& r) { reseal(r, "nodes", "shard-0002.jsonl", kA + "\n  \n" + kX + "\n", 2); },
       {}},  // filled below
      {"not utf-8",
       [](const fs::path& r) { reseal(r, "nodes", "shard-0002.jsonl", kA + "\n\xff\n", 2); },
       {d("graph.shard-malformed", "nodes/shard-0002.jsonl: graph.shard-missing: {root}/zul/nodes/shard-0002.jsonl: "
                                   "stream did not contain valid UTF-8"),
        d("graph.manifest-count-mismatch", "manifest declares node_count 4 but shards contain 2"),
        d("graph.dangling-edge", "edge from abc -> a references missing node a"),
        d("graph.dangling-edge", "edge from a -> b references missing node a"),
        d("graph.dangling-edge", "edge from a -> b references missing node a"),
        d("graph.dangling-edge", "edge from a -> b references missing node a")}},
      {"manifest is a directory",
       [](const fs::path& r) {
         // The file has to go before a directory can take its place. What then stands at the
         // manifest's path is not a regular file, and the store counts as absent rather than as
         // malformed.
         fs::remove(manifest_path(r));
         fs::create_directory(manifest_path(r));
       },
       {d("graph.absent", "no zul/manifest.json present")}},
      {"manifest is a link",
       [](const fs::path& r) {
         // The link leads to the complete, unchanged manifest, so following it would find a sound
         // store. The expected answer is the same as for no manifest at all.
         fs::rename(manifest_path(r), r / "elsewhere.json");
         fs::create_symlink(r / "elsewhere.json", manifest_path(r));
       },
       {d("graph.absent", "no zul/manifest.json present")}},
      {"nodes directory is a link",
       [](const fs::path& r) {
         // The real shards stay reachable through the link, yet the expected error is that the
         // path is not a directory: links are refused for the directory that holds the shards as
         // well as for the manifest.
         fs::rename(zul_dir(r) / "nodes", r / "nodes-elsewhere");
         fs::create_directory_symlink(r / "nodes-elsewhere", zul_dir(r) / "nodes");
       },
       {}},  // filled below
  };
  for (const Tamper& c : cases) {
    TempTree tree;
    const fs::path& root = tree.root();
    ASSERT_TRUE(write_durable_graph(root, small_graph(), "f", std::nullopt, std::nullopt).ok());
    // Read before the change, because two cases need digests from the untouched store: the changed
    // byte leaves the old digest in the manifest, and the upper-case digest is compared with the
    // one the file still has.
    const Manifest good = manifest_of(root);
    c.change(root);
    std::vector<GraphDiagnostic> expected = c.findings;
    const std::string name = c.name;
    if (name == "one byte changed") {
      const std::string bytes = read_file(zul_dir(root) / "nodes/shard-0015.jsonl");
      // Index 2 is shard-0015, the third node shard. The digest of the changed file is computed
      // from the disk here, so the expected text holds both sides of the mismatch. The only
      // relation that loses an end is abc -> a, at its `from`.
      expected = {d("graph.shard-hash-mismatch", "nodes/shard-0015.jsonl: manifest sha256 " + good.node_shards[2].sha256 +
                                                     " does not match on-disk sha256 " + digest::sha256_hex(bytes)),
                  d("graph.manifest-count-mismatch", "manifest declares node_count 4 but shards contain 3"),
                  d("graph.dangling-edge", "edge from abc -> a references missing node abc")};
    } else if (name == "manifest not json") {
      // The code and the number of findings are fixed, but the message is left open.
      auto found = verify_findings(root);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].code, "graph.manifest-malformed");
      continue;
    } else if (name == "upper-case digest") {
      // This manifest is read after the change and carries the upper-case digest. The shard file
      // was not touched, so its digest on disk is the one recorded in `good`.
      const Manifest m = manifest_of(root);
      expected = {d("graph.shard-hash-mismatch", "edges/shard-0003.jsonl: manifest sha256 " + m.edge_shards[0].sha256 +
                                                     " does not match on-disk sha256 " + good.edge_shards[0].sha256),
                  d("graph.manifest-count-mismatch", "manifest declares edge_count 4 but shards contain 3")};
    } else if (name == "line of spaces") {
      auto found = verify_findings(root);
      ASSERT_FALSE(found.empty());
      EXPECT_EQ(found[0].code, "graph.shard-malformed");
      // With a start position of 0, rfind can match only at the front, so this tests for a prefix.
      // The rest of the message is not fixed.
      EXPECT_EQ(found[0].message.rfind("nodes/shard-0002.jsonl: graph.shard-malformed: ", 0), 0u) << found[0].message;
      continue;
    } else if (name == "nodes directory is a link") {
      auto found = verify_findings(root);
      // The three node shards cannot be reached, so at least three findings are due. Only the
      // first is compared in full, which shows the error reported for a linked directory.
      ASSERT_GE(found.size(), 3u);
      EXPECT_EQ(found[0], d("graph.shard-missing", "nodes/shard-0002.jsonl: " + platform::os_error_text(ENOTDIR)));
      continue;
    }
    for (auto& f : expected) f.message = with_root(f.message, root);
    EXPECT_EQ(verify_findings(root), expected) << c.name;
    // Every form the pass keeps records in finds the same, in the same order.
    EXPECT_EQ(verify_and_load(root, true).findings, expected) << c.name;
    // This pass takes the result of a manifest read as an argument and does not start from the
    // root alone. Reading it anew here, after the change, gives it the same damaged manifest the
    // other passes see.
    EXPECT_EQ(verify_keeping_shards(root, read_manifest(root)).findings, expected) << c.name;
    EXPECT_EQ(verify_keeping_lines(root).findings, expected) << c.name;
  }
}

// Each count of the semantic coverage is that of its per-file list, a file
// of every state there: one count made to disagree is the one finding.
TEST(StoreVerify, EverySemanticCoverageCountAgainstItsFiles) {
  // The list has one file for each outcome, with two reasons for the policy count: generated
  // content and an oversized file both belong to files_skipped_policy, which is why it is 2. The
  // parts add up to the total: 1 + 1 + 1 + 2 + 1 = 6.
  SemanticCoverage files = empty_semantic_coverage();
  files.per_file = {
      FileCoverageEntry{"a.rs", SourceLanguage::Rust, FileCoverage::complete(), 1, 0, std::nullopt},
      FileCoverageEntry{"b.py", SourceLanguage::Python, FileCoverage::partial("syntax"), 1, 0, std::nullopt},
      FileCoverageEntry{"c.txt", std::nullopt, FileCoverage::skipped(SkipReason::UnsupportedLanguage), 0, 0,
                        std::nullopt},
      FileCoverageEntry{"d.rs", SourceLanguage::Rust, FileCoverage::skipped(SkipReason::GeneratedContent), 0, 0,
                        std::nullopt},
      FileCoverageEntry{"e.rs", SourceLanguage::Rust, FileCoverage::skipped(SkipReason::OversizedFile), 0, 0,
                        std::nullopt},
      FileCoverageEntry{"f.py", SourceLanguage::Python, FileCoverage::failed("panic"), 0, 0, std::nullopt}};
  files.files_considered = 6;
  files.files_complete = 1;
  files.files_partial = 1;
  files.files_skipped_unsupported_language = 1;
  files.files_skipped_policy = 2;
  files.files_failed = 1;
  // The manifest has no shards, so its own counts are all that can be judged. It has to pass
  // unchanged first; otherwise a finding in the loop below could not be laid to the count that was
  // altered there.
  Manifest agreeing;
  agreeing.semantic_coverage = files;
  ASSERT_EQ(manifest_findings(agreeing), std::vector<GraphDiagnostic>{});

  // Pairs the name used in the message with a pointer to the member, so that one loop can alter
  // the counts in turn. `listed` is what the per-file list adds up to, and has to follow the list
  // above when that changes.
  const struct {
    const char* key;
    std::uint64_t SemanticCoverage::*count;
    std::uint64_t listed;
  } counts[] = {
      {"files_considered", &SemanticCoverage::files_considered, 6},
      {"files_complete", &SemanticCoverage::files_complete, 1},
      {"files_partial", &SemanticCoverage::files_partial, 1},
      {"files_skipped_unsupported_language", &SemanticCoverage::files_skipped_unsupported_language, 1},
      {"files_skipped_policy", &SemanticCoverage::files_skipped_policy, 2},
      {"files_failed", &SemanticCoverage::files_failed, 1},
  };
  for (const auto& c : counts) {
    // A new copy each time keeps the earlier changes out, so there is exactly one disagreement.
    // For files_skipped_policy the count goes from 2 to 9, and the message says 9 against the 2
    // listed.
    Manifest m = agreeing;
    (*m.semantic_coverage).*c.count += 7;
    EXPECT_EQ(manifest_findings(m),
              std::vector{durable_error("graph.manifest-count-mismatch",
                                        "manifest declares semantic_coverage." + std::string(c.key) + " " +
                                            std::to_string(c.listed + 7) + " but semantic_coverage.per_file lists " +
                                            std::to_string(c.listed))})
        << c.key;
  }
}

// Findings of every kind a shard's worker finds line by line, several on one
// line, over node and relation shards: whatever the bounds, the list is the
// first findings of the whole list in its order, then how many more there
// are, whichever form the records are kept in and however many threads read.
TEST(StoreVerify, EveryBoundListsTheFirstFindingsOfTheWholeList) {
  TempTree tree;
  const fs::path& root = tree.root();
  ASSERT_TRUE(write_durable_graph(root, small_graph(), "f", std::nullopt, std::nullopt).ok());
  // Both line builders put a newline at the end and take the recorded path as a parameter, so a
  // line can be given an unsafe path while the rest of the record stays valid.
  const auto node = [](const std::string& id, const std::string& path) {
    return R"({"id":")" + id + R"(","kind":"file","label":")" + id +
           R"(","layer":"physical","source":{"kind":"file","id":")" + id + R"(","path":")" + path + "\"}}\n";
  };
  const auto relation = [](const std::string& to, const std::string& path) {
    return R"({"from":"abc","to":")" + to +
           R"(","kind":"contains","layer":"physical","derivation":"filesystem","source":{"kind":"file","id":"a","path":")" +
           path + "\"}}\n";
  };
  // Out of order, a duplicate, unsafe paths, and b, which shard-0006 repeats.
  reseal(root, "nodes", "shard-0002.jsonl",
         kX + "\n" + kA + "\n" + kA + "\n" + node("p1", "/p1") + R"({"id":"b","kind":"file","label":"b","layer":"physical"})" +
             "\n" + node("p2", "../p2") + node("p3", "/p3"),
         7);
  // Missing ends and unsafe paths, one line with both.
  reseal(root, "edges", "shard-0003.jsonl",
         relation("a", "<root>") + relation("yy", "<root>") + relation("zz", "/zz") + relation("a", "a/../.."), 4);
  // The order is the number of findings, then their bytes. Both are far more than this store can
  // reach, so this run gives the whole list that the bounded runs are measured against.
  const FindingBounds unbounded{1000, 1 << 20};
  const std::vector<GraphDiagnostic> whole = verify_and_load(root, false, 1, unbounded).findings;
  // Six come from shard-0002: a after x, a repeated, the path of p1, b after p1, and the paths of
  // p2 and p3. Shard-0006 adds the repeated b. The relations add four: yy missing, zz missing, the
  // path of zz, and the last line's path. The relation lines run a, yy, zz, a, which is not
  // reported as an order fault.
  ASSERT_EQ(whole.size(), 11u);
  ASSERT_EQ(whole.back().code, "graph.path-unsafe");

  // Three bounds for each length k: a count of exactly k, a byte limit that just fits the first k
  // findings, and the same limit less one byte, which must lose the last of them and hold k - 1.
  // The paired number is how many findings the list must then have.
  std::vector<std::pair<FindingBounds, std::size_t>> bounds;  // and the findings they hold
  std::size_t bytes = 0;
  for (std::size_t k = 0; k <= whole.size(); ++k) {
    bounds.push_back({{k, 1 << 20}, k});
    if (k > 0) bounds.push_back({{1000, bytes - 1}, k - 1});
    bounds.push_back({{1000, bytes}, k});
    // Added at the end of the step, so that at the start of step k `bytes` is the encoded size of
    // the first k findings. The guard keeps the last step, where k equals the size, from reading
    // past the end.
    if (k < whole.size()) bytes += encoded_bytes(whole[k]);
  }
  for (const auto& [bound, held] : bounds) {
    // The expected list is a prefix of the whole one, followed by a closing entry when something
    // was left out. With a count bound of 3 the entry speaks of 11 - 3 = 8 more. Its wording
    // depends on whether the count or the byte bound was reached, which `held >= bound.findings`
    // tells apart. A bound that holds all 11 adds no entry.
    std::vector<GraphDiagnostic> expected(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(held));
    if (held < whole.size())
      expected.push_back(durable_error("diagnostics.not-listed",
                                       types::not_listed_message(whole.size() - held, held >= bound.findings,
                                                                 bound.findings, bound.bytes)));
    for (const bool keep_records : {false, true}) {
      for (const unsigned workers : {1u, 3u}) {
        EXPECT_EQ(verify_and_load(root, keep_records, workers, bound).findings, expected)
            << bound.findings << " findings, " << bound.bytes << " bytes, " << keep_records << " " << workers;
      }
    }
  }
}

// A shard that really holds thousands of faults: the answer's own bounds,
// through every road that verifies.
TEST(StoreVerify, AShardOfManyDuplicatesIsListedWithinTheAnswersBound) {
  TempTree tree;
  const fs::path& root = tree.root();
  ASSERT_TRUE(write_durable_graph(root, small_graph(), "f", std::nullopt, std::nullopt).ok());
  // The first a is not a duplicate of anything, so 10010 lines give 10009 findings. The list takes
  // 10000 of them, and the closing entry counts the remaining 9.
  constexpr std::size_t kLines = types::kMaxListedFindings + 10;
  std::string lines;
  for (std::size_t i = 0; i < kLines; ++i) lines += kA + "\n";
  reseal(root, "nodes", "shard-0002.jsonl", lines, kLines);
  std::vector<GraphDiagnostic> expected(types::kMaxListedFindings, durable_error("graph.duplicate-node", "duplicate node id: a"));
  expected.push_back(
      durable_error("diagnostics.not-listed", "9 more diagnostics are not listed: an answer lists at most 10000"));
  EXPECT_EQ(verify_findings(root), expected);
  EXPECT_EQ(verify_keeping_lines(root).findings, expected);
  EXPECT_EQ(verify_keeping_shards(root, read_manifest(root)).findings, expected);
  const GraphStatus status = graph_status(repository::open_repository_handle(root));
  EXPECT_EQ(status.freshness, Freshness::Corrupt);
  EXPECT_EQ(status.diagnostics, expected);
}

// Verification without a manifest reports absence and does not fail. In the second half the bytes
// are checked as UTF-8 before they are read as JSON, so the answer is the I/O code and not the one
// for a malformed manifest.
TEST(StoreVerify, NoStoreAndUnreadableManifest) {
  TempTree tree;
  EXPECT_EQ(verify_findings(tree.root()), std::vector{durable_error("graph.absent", "no zul/manifest.json present")});
  ASSERT_TRUE(write_durable_graph(tree.root(), small_graph(), "f", std::nullopt, std::nullopt).ok());
  put(manifest_path(tree.root()), "{\"graph_schema_version\":\xff}");
  EXPECT_EQ(verify_findings(tree.root()), std::vector{durable_error("graph.io", "stream did not contain valid UTF-8")});
}

TEST(StoreVerify, RelationToAnUnrecordedRecordIsNoDefect) {
  TempTree tree;
  // Three relations name nodes the graph lacks. Two are governance references to an unrecorded
  // work item, one in each direction, and pass. The third is a plain physical relation and serves
  // as the control: it must be the only finding.
  RepositoryGraph g = small_graph();
  add_edge(g, edge("a", "work-item:W-404", GraphEdgeKind::DependsOn, GraphLayer::Governance,
                   DerivationClass::CanonicalRecord, "work/active/W-1/work-item.json"));
  // The reverse of that dependency, from the record depended on.
  add_edge(g, edge("work-item:W-404", "a", GraphEdgeKind::ReverseDependency, GraphLayer::Governance,
                   DerivationClass::CanonicalRecord, "work/active/W-1/work-item.json"));
  add_edge(g, edge("a", "gone", GraphEdgeKind::Contains, GraphLayer::Physical, DerivationClass::Filesystem));
  canonicalize_edges(g);
  ASSERT_TRUE(write_durable_graph(tree.root(), g, "f", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(verify_findings(tree.root()),
            std::vector{durable_error("graph.dangling-edge", "edge from a -> gone references missing node gone")});
}

// A relation drawn from a record may name a work item that is not recorded,
// but its other end is the record's own node (its `from`; the `to` of the
// reverse of a dependency): a store that lacks that node (its line taken
// out, and the digest and every count made to agree) has lost it, and each
// relation at it dangles, whatever its derivation.
TEST(StoreVerify, RelationFromANodeTheStoreLacksDangles) {
  TempTree tree;
  const fs::path& root = tree.root();
  const std::string item = "work-item:W-1";
  RepositoryGraph g = small_graph();
  add_node(g, node(item, GraphLayer::Governance));
  add_edge(g, edge(item, "work-item:W-404", GraphEdgeKind::DependsOn, GraphLayer::Governance,
                   DerivationClass::CanonicalRecord, "work/active/W-1/work-item.json"));
  add_edge(g, edge("work-item:W-404", item, GraphEdgeKind::ReverseDependency, GraphLayer::Governance,
                   DerivationClass::CanonicalRecord, "work/active/W-1/work-item.json"));
  add_edge(g, edge(item, "b", GraphEdgeKind::DependsOn, GraphLayer::Governance, DerivationClass::CanonicalRecord,
                   "work/active/W-1/work-item.json"));
  canonicalize_edges(g);
  ASSERT_TRUE(write_durable_graph(root, g, "f", std::nullopt, std::nullopt).ok());
  // The store has to be sound with the node present, although it already names the unrecorded
  // W-404. Otherwise the findings further down could not be laid to the removal.
  ASSERT_TRUE(verify_and_load(root, false).findings.empty());

  Manifest m = manifest_of(root);
  // This must equal the stored line byte for byte, newline included, because it is searched for as
  // text. If the writer's form changes, nothing is found, `removed` stays false and the test stops
  // there instead of passing on an intact store.
  const std::string line = R"({"id":")" + item + R"(","kind":"file","label":")" + item + R"(","layer":"governance"})" "\n";
  bool removed = false;
  // The test does not work out which bucket the id belongs to, but looks through the node shards
  // until it meets the line. Taking the entry by reference lets the new digest and count go
  // straight into the manifest that is written afterwards.
  for (ShardEntry& entry : m.node_shards) {
    const fs::path file = zul_dir(root) / "nodes" / entry.shard;
    std::string text = read_file(file);
    const std::size_t at = text.find(line);
    if (at == std::string::npos) continue;
    text.erase(at, line.size());
    put(file, text);
    entry.sha256 = digest::sha256_hex(text);
    entry.count -= 1;
    // The total and the count of the node's layer are lowered with the shard's own count. If one
    // were left as it was, a count mismatch would join the dangling relations in the findings.
    m.node_count -= 1;
    m.coverage.nodes_by_layer[GraphLayer::Governance] -= 1;
    removed = true;
  }
  ASSERT_TRUE(removed);
  put_manifest(root, m);

  // Three relations touch the lost node and each is reported once, for that end alone. The other
  // end of two of them, W-404, is missing as well, but as a reference to another record it gives
  // no finding.
  const std::vector<GraphDiagnostic> expected = {
      durable_error("graph.dangling-edge",
                    "edge from work-item:W-404 -> " + item + " references missing node " + item),
      durable_error("graph.dangling-edge", "edge from " + item + " -> b references missing node " + item),
      durable_error("graph.dangling-edge",
                    "edge from " + item + " -> work-item:W-404 references missing node " + item)};
  EXPECT_EQ(verify_and_load(root, false).findings, expected);
  EXPECT_EQ(verify_and_load(root, true).findings, expected);
  EXPECT_EQ(verify_keeping_shards(root, read_manifest(root)).findings, expected);
  EXPECT_EQ(verify_keeping_lines(root).findings, expected);
  const GraphStatus status = graph_status(repository::open_repository_handle(root));
  EXPECT_EQ(status.freshness, Freshness::Corrupt);
  EXPECT_EQ(status.diagnostics, expected);
}

// A repository whose records name records it does not hold: a dependency
// on work item 404, an evidence run of work item 405, a decision that
// supersedes ADR-1.
void make_repository_naming_unrecorded_records(const TempTree& tree) {
  // Each file supplies a node or a reference that a later case depends on: AGENTS.md the contract,
  // the work item its criterion AC-1, the run and the decision their own nodes, and src/lib.rs the
  // symbol. Changing an id here changes the names those cases drop and the messages they expect.
  graph::testing::git(tree.root(), "init -q");
  tree.write("AGENTS.md", "# Rules\n");
  tree.write("work/active/001/work-item.json",
             R"({"id":"001","title":"First","status":"active","owner_scope":"core","created":"2024-01-01",)"
             R"("updated":"2024-01-02","depends_on":["404"],)"
             R"("acceptance_criteria":[{"id":"AC-1","text":"it works","state":"open","evidence":[]}]})");
  tree.write("evidence/runs/EV-1.json", R"({"id":"EV-1","work_item":"405"})");
  tree.write("decisions/ADR-2-second.md", "---\nid: ADR-2\ntitle: Second\nsupersedes: ADR-1\n---\n# Second\n");
  tree.write("src/lib.rs", "pub fn answer() -> u32 { 42 }\n");
}

// Rewrites every line of the store's shards in `dir` with `edit` (none
// drops the line), then records each changed shard's digest and count and
// makes the manifest's counts agree: only the records themselves differ.
void edit_shard_lines(const fs::path& root, const std::string& dir,
                      const std::function<std::optional<std::string>(const std::string&)>& edit) {
  // This copy of the manifest only guides the loop. Resealing reads and writes the manifest
  // itself, so the changes made for one shard are still there when the next is sealed.
  const Manifest m = manifest_of(root);
  for (const ShardEntry& entry : dir == "nodes" ? m.node_shards : m.edge_shards) {
    const std::string text = read_file(zul_dir(root) / dir / entry.shard);
    std::string edited;
    std::uint64_t count = 0;
    std::istringstream lines(text);
    // Reading by line drops the newline and the edit gets the bare record; the newline is put back
    // when the line is kept. The number of kept lines is the shard's new count.
    for (std::string line; std::getline(lines, line);) {
      const std::optional<std::string> kept = edit(line);
      if (!kept) continue;
      edited += *kept + "\n";
      ++count;
    }
    // Shards the edit did not touch keep their file and their entry. A shard that loses all its
    // lines stays listed, with an empty file and a count of 0.
    if (edited != text) reseal(root, dir, entry.shard, edited, count);
  }
}

void drop_node(const fs::path& root, const std::string& id) {
  edit_shard_lines(root, "nodes", [&](const std::string& line) -> std::optional<std::string> {
    // The match starts at the front of the line and includes the closing quote and comma, so
    // dropping criterion:001:AC-1 would not take a criterion:001:AC-10 with it. It relies on the
    // id being the first field of a stored node.
    if (line.rfind(R"({"id":")" + id + "\",", 0) == 0) return std::nullopt;
    return line;
  });
}

// Replaces `from` by `to` in every relation line that holds each of `marks`.
void relabel_relations(const fs::path& root, const std::vector<std::string>& marks, const std::string& from,
                       const std::string& to) {
  edit_shard_lines(root, "edges", [&](std::string line) -> std::optional<std::string> {
    // One absent mark is enough to leave the line as it is. In a line that has them all, only the
    // first occurrence of `from` is replaced, and a line without it passes through unchanged.
    for (const std::string& mark : marks)
      if (line.find(mark) == std::string::npos) return line;
    const std::size_t at = line.find(from);
    if (at != std::string::npos) line.replace(at, from.size(), to);
    return line;
  });
}

// The text of one dangling finding. `id` is the end that is missing and has to be given apart from
// the two ends, since it can be either of them.
std::string missing(const std::string& from, const std::string& to, const std::string& id) {
  return "edge from " + from + " -> " + to + " references missing node " + id;
}

// Only a governance record's reference to another record may name a node
// the store lacks: the `to` of depends_on, supports_work_item and
// supersedes, the `from` of reverse_dependency. Every other end, and every
// end of a relation outside the governance layer whatever derivation it
// claims, is a node the store must hold. Each store is built from the
// repository, then edited with its digests and counts made to agree.
TEST(StoreVerify, OnlyAReferenceToAnotherRecordMayNameAMissingNode) {
  const std::string symbol = "symbol:rust:src/lib.rs:function:answer";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> edit;
    // The findings are sorted before they are compared, because this test is about which relations
    // dangle and not about where their shards put them. Messages that occur twice have to be
    // listed twice.
    std::vector<std::string> dangling;  // the messages, in byte order
  };
  const std::vector<Case> cases = {
      {"as built: records naming unrecorded records", [](const fs::path&) {}, {}},
      {"a contract's node dropped: its constrained_by is drawn from the contract",
       [](const fs::path& r) { drop_node(r, "contract:AGENTS.md"); },
       {missing("work:001", "contract:AGENTS.md", "contract:AGENTS.md")}},
      {"a work item's own criterion dropped",
       [](const fs::path& r) { drop_node(r, "criterion:001:AC-1"); },
       {missing("work:001", "criterion:001:AC-1", "criterion:001:AC-1")}},
      {"an evidence run's own node dropped",
       [](const fs::path& r) { drop_node(r, "evidence:EV-1"); },
       {missing("evidence:EV-1", "work:405", "evidence:EV-1")}},
      {"a decision's own node dropped",
       [](const fs::path& r) { drop_node(r, "decision:ADR-2"); },
       {missing("decision:ADR-2", "decision:ADR-1", "decision:ADR-2")}},
      {"a symbol dropped, its file's relations to it relabelled as drawn from a record",
       [&](const fs::path& r) {
         // The relations to the symbol now claim to be drawn from a record but keep their layer.
         // Both must still dangle once the symbol is gone, which shows that the derivation alone
         // earns no exemption.
         relabel_relations(r, {R"("from":"file:src/lib.rs")", R"("to":")" + symbol + "\""},
                           R"("derivation":"parser")", R"("derivation":"canonical_record")");
         drop_node(r, symbol);
       },
       {missing("file:src/lib.rs", symbol, symbol), missing("file:src/lib.rs", symbol, symbol)}},
      {"a dependency on an unrecorded item moved out of the governance layer",
       [](const fs::path& r) {
         // The same relation passes in the first case, where it is in the governance layer. Moving
         // it to another layer and changing nothing else makes its missing `to` a finding.
         relabel_relations(r, {R"("to":"work:404","kind":"depends_on")"}, R"("layer":"governance")",
                           R"("layer":"build")");
       },
       {missing("work:001", "work:404", "work:404")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    make_repository_naming_unrecorded_records(tree);
    const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
    // The build comes before the edit and the repository's own files are not touched afterwards.
    // The recorded fingerprint therefore still matches, and status can only turn on the edited
    // records: Fresh when nothing dangles, Corrupt otherwise.
    ASSERT_TRUE(build_durable_graph(repository::load_repository(handle)).ok());
    c.edit(tree.root());

    // Checks the code of each finding on the way, so another kind of fault, such as a count left
    // wrong by the edit, fails here with its message instead of passing as an unexpected text.
    const auto messages = [](const std::vector<GraphDiagnostic>& findings) {
      std::vector<std::string> out;
      for (const GraphDiagnostic& finding : findings) {
        EXPECT_EQ(finding.code, "graph.dangling-edge") << finding.message;
        out.push_back(finding.message);
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    const GraphStatus status = graph_status(handle);
    EXPECT_EQ(status.freshness, c.dangling.empty() ? Freshness::Fresh : Freshness::Corrupt);
    EXPECT_EQ(messages(status.diagnostics), c.dangling);
    // A query's pass keeps only each relation's ends, and decides on those.
    EXPECT_EQ(messages(verify_keeping_lines(tree.root()).findings), c.dangling);
  }
}

// Kind by kind, which end of a relation drawn from a governance record may
// name a node the store lacks: a store of one node and one such relation,
// whose other end names no node, is sound or dangles. Every verification
// pass decides alike: on records, on whole lines, and on the ends alone.
TEST(StoreVerify, WhichEndOfEachRelationKindMayNameAMissingNode) {
  // Names the end of the relation that has no node. The defaults in Case describe a relation drawn
  // from a governance record, and the two rows at the end of the table override them for a parsed,
  // semantic one.
  enum class Missing { From, To };
  struct Case {
    GraphEdgeKind kind;
    Missing missing;
    bool dangles;
    GraphLayer layer = GraphLayer::Governance;
    DerivationClass derivation = DerivationClass::CanonicalRecord;
  };
  const Case cases[] = {
      // A dependency may name an unrecorded work item; its reverse is drawn
      // from that item.
      {GraphEdgeKind::DependsOn, Missing::From, true},
      {GraphEdgeKind::DependsOn, Missing::To, false},
      {GraphEdgeKind::ReverseDependency, Missing::From, false},
      {GraphEdgeKind::ReverseDependency, Missing::To, true},
      // An evidence run of an unrecorded work item; a decision superseding
      // an unrecorded one.
      {GraphEdgeKind::SupportsWorkItem, Missing::From, true},
      {GraphEdgeKind::SupportsWorkItem, Missing::To, false},
      {GraphEdgeKind::Supersedes, Missing::From, true},
      {GraphEdgeKind::Supersedes, Missing::To, false},
      // A criterion is supported only by a run the projection made a node
      // for, and a work item is constrained by the contract it is drawn
      // from: neither end may be missing.
      {GraphEdgeKind::SupportedBy, Missing::From, true},
      {GraphEdgeKind::SupportedBy, Missing::To, true},
      {GraphEdgeKind::ConstrainedBy, Missing::From, true},
      {GraphEdgeKind::ConstrainedBy, Missing::To, true},
      // Outside the governance layer every end is a node the store holds.
      {GraphEdgeKind::Defines, Missing::From, true, GraphLayer::Semantic, DerivationClass::Parser},
      {GraphEdgeKind::Defines, Missing::To, true, GraphLayer::Semantic, DerivationClass::Parser},
  };
  // The same two ids serve every row, so what decides is the kind, the layer and which end is
  // missing, not the look of an id.
  const std::string held = "record:held";
  const std::string gone = "record:gone";
  for (const Case& c : cases) {
    const std::string from = c.missing == Missing::From ? gone : held;
    const std::string to = c.missing == Missing::To ? gone : held;
    SCOPED_TRACE(from + " -" + std::string(json::enum_name(c.kind)) + "-> " + to);
    TempTree tree;
    const fs::path& root = tree.root();
    RepositoryGraph g;
    add_node(g, node(held, c.layer));
    add_edge(g, edge(from, to, c.kind, c.layer, c.derivation, "work/active/W-1/work-item.json"));
    ASSERT_TRUE(write_durable_graph(root, g, "f", std::nullopt, std::nullopt).ok());

    // One relation with one missing end gives at most one finding, and a row that does not dangle
    // must leave the list empty.
    std::vector<GraphDiagnostic> expected;
    if (c.dangles) expected.push_back(durable_error("graph.dangling-edge", missing(from, to, gone)));
    EXPECT_EQ(verify_and_load(root, false).findings, expected);
    EXPECT_EQ(verify_and_load(root, true).findings, expected);
    EXPECT_EQ(verify_keeping_shards(root, read_manifest(root)).findings, expected);
    EXPECT_EQ(verify_keeping_lines(root).findings, expected);
    // The store is written with "f" in place of a real fingerprint, so a sound row is not Fresh
    // either. The comparison therefore asks only whether status is Corrupt.
    EXPECT_EQ(graph_status(repository::open_repository_handle(root)).freshness == Freshness::Corrupt, c.dangles);
  }
}

TEST(StoreVerify, LoadersRefuseNamesOutsideTheRule) {
  TempTree tree;
  ASSERT_TRUE(write_durable_graph(tree.root(), small_graph(), "f", std::nullopt, std::nullopt).ok());
  // Joined to the nodes directory, this name leads to zul/manifest.json, which does exist. The
  // refusal therefore comes from the form of the name and not from a failed read.
  auto read = read_node_shard(tree.root(), "../manifest.json");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(),
            durable_error("graph.path-unsafe", "nodes/../manifest.json: shard name is not of the form shard-NNNN.jsonl"));
  // This name is well formed but no such shard was written. The loader's message gives the full
  // path, whereas a finding of the verification names the shard relative to the store.
  auto missing = read_edge_shard(tree.root(), "shard-0001.jsonl");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            durable_error("graph.shard-missing", (tree.root() / "zul/edges/shard-0001.jsonl").string() + ": " +
                                                     platform::os_error_text(ENOENT)));
}

TEST(StoreVerify, LoaderKeepsTheLaterNodeAndOneOfTwoEqualEdges) {
  TempTree tree;
  ASSERT_TRUE(write_durable_graph(tree.root(), small_graph(), "f", std::nullopt, std::nullopt).ok());
  // The first a is in shard-0002 and this one in shard-0006. Shards load in the manifest's order
  // and a later record takes the place of an earlier one with the same id, so the label must end
  // up as "later".
  const std::string later_a = R"({"id":"a","kind":"file","label":"later","layer":"physical"})";
  reseal(tree.root(), "nodes", "shard-0006.jsonl",
         R"({"id":"b","kind":"file","label":"b","layer":"governance"})"
         "\n" + later_a + "\n",
         2);
  const std::string line = read_file(zul_dir(tree.root()) / "edges/shard-0003.jsonl");
  // The shard's one line is written twice, so the store has five relation lines. Equal relations
  // collapse into one and four remain. The loader accepts both repeats without an error; reporting
  // a repeated node is left to verification.
  reseal(tree.root(), "edges", "shard-0003.jsonl", line + line, 2);
  auto loaded = load_durable_graph(tree.root(), manifest_of(tree.root()));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->nodes.at("a").label, "later");
  EXPECT_EQ(loaded->edges.size(), 4u);
}

// ---- Status -----------------------------------------------------------------

enum class Decl { Absent, Disabled, Enabled, Malformed, Unreadable };
// The store states that Precedence crosses with every declaration. The failure labels print them
// as numbers, so "store 3" is Partial. A new state has to be added to the loop and the switch
// there, and to make_store.
enum class Store { None, Sound, Stale, Partial, Corrupt, Unsupported };

// Computed from the handle in the way a store records it, so a store written with this value
// counts as up to date. The tree's files have to be in place before the call.
std::string current_fingerprint(const repository::RepositoryHandle& handle) {
  return source_projection_fingerprint(project_sources(handle, repository::load_git_facts(handle)));
}

// The states differ from Sound in one thing each: Stale in the fingerprint, Partial in a coverage
// with one partial file, Corrupt in a relation shard removed after the write, and Unsupported in
// the schema version. An ASSERT that fails in here leaves this helper but not the test that called
// it.
void make_store(const repository::RepositoryHandle& handle, Store store) {
  const fs::path& root = handle.root();
  if (store == Store::None) return;
  std::optional<SemanticCoverage> coverage;
  if (store == Store::Partial) {
    coverage = SemanticCoverage{};
    coverage->per_file = {FileCoverageEntry{"src/lib.txt", std::nullopt, FileCoverage::partial("r"), 0, 0, std::nullopt}};
    coverage->files_considered = 1;
    coverage->files_partial = 1;
  }
  const std::string fingerprint = store == Store::Stale ? std::string(64, '0') : current_fingerprint(handle);
  ASSERT_TRUE(write_durable_graph(root, small_graph(), fingerprint, coverage, std::nullopt).ok());
  if (store == Store::Corrupt) fs::remove(zul_dir(root) / "edges/shard-0003.jsonl");
  if (store == Store::Unsupported) {
    Manifest m = manifest_of(root);
    m.graph_schema_version = 4;
    put_manifest(root, m);
  }
}

void make_declaration(const fs::path& root, Decl decl) {
  // Clears any record left from the store's creation, so that the Absent case really has none.
  // Removing a path that does not exist is no error.
  fs::remove(capability_path(root));
  switch (decl) {
    case Decl::Absent: break;
    case Decl::Disabled: ASSERT_TRUE(write_capability_disabled(root).ok()); break;
    case Decl::Enabled: ASSERT_TRUE(write_capability_enabled(root).ok()); break;
    case Decl::Malformed: put(capability_path(root), "{not json"); break;
    // A directory at the record's path exists but cannot be read as a file, which gives an I/O
    // error without depending on file permissions.
    case Decl::Unreadable: fs::create_directories(capability_path(root)); break;
  }
}

TEST(StoreStatus, Precedence) {
  // Five declarations by six stores, 30 combinations, each in its own tree. The source file comes
  // first because the fingerprint covers it, then the store, and the declaration last because
  // make_declaration clears what was there.
  for (Decl decl : {Decl::Absent, Decl::Disabled, Decl::Enabled, Decl::Malformed, Decl::Unreadable}) {
    for (Store store : {Store::None, Store::Sound, Store::Stale, Store::Partial, Store::Corrupt, Store::Unsupported}) {
      TempTree tree;
      tree.write("src/lib.txt", "hello\n");
      const auto handle = repository::open_repository_handle(tree.root());
      make_store(handle, store);
      make_declaration(tree.root(), decl);
      const std::string label = "decl " + std::to_string(int(decl)) + " store " + std::to_string(int(store));
      const GraphStatus status = graph_status(handle);
      const bool present = store != Store::None;

      std::vector<std::string> codes;
      for (const auto& d : status.diagnostics) codes.push_back(d.code);
      // A declaration that cannot be read outranks the state of the store. Even over a damaged or
      // unsupported store the one code is the declaration's, and the capability falls back to the
      // legacy states according to whether a store exists. The manifest is still reported when
      // there is one.
      if (decl == Decl::Malformed || decl == Decl::Unreadable) {
        EXPECT_EQ(status.freshness, Freshness::Corrupt) << label;
        EXPECT_EQ(status.capability_state, present ? CapabilityState::LegacyEnabled : CapabilityState::LegacyAbsent)
            << label;
        EXPECT_EQ(codes, std::vector<std::string>{"graph.capability-malformed"}) << label;
        const std::string prefix = decl == Decl::Malformed ? "capability record malformed: " : "capability record I/O error: ";
        EXPECT_EQ(status.diagnostics[0].message.rfind(prefix, 0), 0u) << label;
        EXPECT_EQ(status.manifest.has_value(), present) << label;
        continue;
      }
      // Without a store only the enabled declaration is a contradiction, and so Corrupt. With no
      // declaration, or a disabled one, the absence is expected and brings no diagnostics.
      if (!present) {
        EXPECT_EQ(status.manifest.has_value(), false) << label;
        if (decl == Decl::Enabled) {
          EXPECT_EQ(status.freshness, Freshness::Corrupt) << label;
          EXPECT_EQ(status.capability_state, CapabilityState::EnabledMissing) << label;
          EXPECT_EQ(status.diagnostics,
                    std::vector{durable_error("graph.capability-enabled-but-missing",
                                              "capability declares zul=enabled but no durable graph exists; run "
                                              "`vantorel graph build` or `vantorel graph disable`")})
              << label;
        } else {
          EXPECT_EQ(status.freshness, Freshness::Absent) << label;
          EXPECT_EQ(status.capability_state,
                    decl == Decl::Absent ? CapabilityState::LegacyAbsent : CapabilityState::ExplicitDisabled)
              << label;
          EXPECT_TRUE(codes.empty()) << label;
        }
        continue;
      }
      // With a store present the declaration sets the capability state alone. Freshness is judged
      // below without regard to it, so a disabled declaration over a sound store still reports
      // Fresh.
      const CapabilityState state = decl == Decl::Absent     ? CapabilityState::LegacyEnabled
                                    : decl == Decl::Disabled ? CapabilityState::ExplicitDisabled
                                                             : CapabilityState::ExplicitEnabled;
      EXPECT_EQ(status.capability_state, state) << label;
      EXPECT_TRUE(status.manifest.has_value()) << label;
      switch (store) {
        case Store::Sound: EXPECT_EQ(status.freshness, Freshness::Fresh) << label; break;
        case Store::Stale: EXPECT_EQ(status.freshness, Freshness::Stale) << label; break;
        case Store::Partial: EXPECT_EQ(status.freshness, Freshness::Partial) << label; break;
        case Store::Corrupt: EXPECT_EQ(status.freshness, Freshness::Corrupt) << label; break;
        case Store::Unsupported: EXPECT_EQ(status.freshness, Freshness::Unsupported) << label; break;
        case Store::None: break;
      }
      if (store == Store::Corrupt)
        EXPECT_EQ(codes.front(), "graph.shard-missing") << label;
      else if (store == Store::Unsupported)
        EXPECT_EQ(codes, std::vector<std::string>{"graph.schema-unsupported"}) << label;
      else
        EXPECT_TRUE(codes.empty()) << label;
    }
  }
}

TEST(StoreStatus, StatusWithRecordsHoldsTheStoredGraph) {
  TempTree tree;
  const auto handle = repository::open_repository_handle(tree.root());
  make_store(handle, Store::Sound);
  // Status and records come from one call, and the kept records have to decode to the very graph
  // that was written.
  auto with = graph_status_with_records(handle);
  EXPECT_EQ(with.status.freshness, Freshness::Fresh);
  ASSERT_TRUE(with.records_loaded);
  EXPECT_EQ(with.graph.decoded(), small_graph());
}

TEST(StoreStatus, DeclarationReaderForms) {
  TempTree tree;
  EXPECT_EQ(read_capability(tree.root()).value(), std::nullopt);
  // With a plain file named governance the record cannot exist below it. That reads as no
  // declaration, the same as an empty tree, and not as an error. The file has to be removed again
  // before the directory of that name can be made.
  tree.write("governance", "a file");
  EXPECT_EQ(read_capability(tree.root()).value(), std::nullopt);
  tree.remove("governance");
  tree.write("governance/zul-capability.json", "\xff");
  auto bad = read_capability(tree.root());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "capability record I/O error: stream did not contain valid UTF-8");
  // Written over the unreadable record from above: enabling replaces what is there without having
  // to read it first.
  ASSERT_TRUE(write_capability_enabled(tree.root()).ok());
  EXPECT_EQ(read_capability(tree.root()).value(), ZulSetting::Enabled);
}

}  // namespace
}  // namespace vantorel::graph::store::testing

namespace vantorel::graph::store::testing {
namespace {

TEST(StoreVerify, CanonicalEdgeSortEqualsCanonicalize) {
  RepositoryGraph g;
  unsigned state = 7;
  // A linear congruential generator with a fixed seed, so a run can be repeated without a library
  // generator. The upper bits are taken because the low bits of such a generator repeat after
  // short periods.
  auto pick = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  for (int i = 0; i < 400; ++i) {
    // There are 4 * 4 ends, 3 kinds, 2 layers, 2 derivations and 2 sources, or 384 combinations,
    // so 400 draws must repeat some before locations are added. Those ties are the point. The
    // order in which the picks among the arguments run is up to the compiler; the test does not
    // mind, as it compares two treatments of the same list.
    GraphEdge e = testing::edge(std::string(1, static_cast<char>('a' + pick(4))), std::string(1, static_cast<char>('a' + pick(4))),
                                static_cast<GraphEdgeKind>(pick(3)), static_cast<GraphLayer>(pick(2)),
                                static_cast<DerivationClass>(pick(2)), pick(2) ? "x" : "y");
    if (pick(3) == 0) e.location = GraphSourceLocation{pick(2), 0, 0, 0, 0, 0};
    add_edge(g, std::move(e));
  }
  // Copied before canonicalizing, so both routines begin with the same relations in the same
  // order. They must agree on what happens to equal relations as well as on the order.
  std::vector<GraphEdge> mine = g.edges;
  canonical_edge_sort(mine);
  canonicalize_edges(g);
  EXPECT_EQ(mine, g.edges);
}

}  // namespace
}  // namespace vantorel::graph::store::testing

namespace vantorel::graph::store::testing {
namespace {

// The expected text fixes the order of the fields as well as their values. A baseline that was not
// set is written as null and not left out, and the counts that were not set are written as 0.
TEST(StoreStatus, EffectiveStatusForm) {
  EffectiveGraphStatus s;
  s.durable_freshness = DurableFreshness::Stale;
  s.coverage = GraphCoverageState::Partial;
  s.effective_fingerprint = "ab";
  json::Writer w;
  write(w, s);
  EXPECT_EQ(*std::move(w).finish(),
            R"({"basis":"durable","durable_freshness":"stale","coverage":"partial","baseline_fingerprint":null,)"
            R"("effective_fingerprint":"ab","changed_path_count":0,"overlay_generation":0})");
  s.baseline_fingerprint = "ab";
  EXPECT_NE(s, EffectiveGraphStatus{});
}

}  // namespace
}  // namespace vantorel::graph::store::testing

#include "graph/store/verified_store.hpp"

namespace vantorel::graph::store::testing {
namespace {

// The loaded graph's ids: every node id and every relation end once, in
// byte order, each node's and each end's number naming its own text.
void expect_ids_number_the_graph(const LoadedGraph& g) {
  std::size_t with_node = 0;
  for (std::uint32_t id = 0; id < g.id_count(); ++id) {
    // A strict comparison of neighbours proves both the byte order and that no id occurs twice.
    // The guard stops the last id from being compared with one past the end.
    if (id + 1 < g.id_count()) {
      EXPECT_LT(g.id_text(id), g.id_text(id + 1));
    }
    // The stored hash is the standard one cut to its low 32 bits, so the same cast is needed here
    // for the two to agree.
    EXPECT_EQ(g.id_hash(id), static_cast<std::uint32_t>(std::hash<std::string_view>{}(g.id_text(id))));
    const std::uint32_t node = g.node_of_id(id);
    // An id may exist merely because a relation names it. Those ids have no node and are left out
    // of the count that is compared with node_count.
    if (node == LoadedGraph::kNoNode) continue;
    ++with_node;
    EXPECT_EQ(g.node_id(node), g.id_text(id));
  }
  // The ids are distinct and each one that has a node names that node's own text. Equal totals
  // therefore mean that no node was left without an id.
  EXPECT_EQ(with_node, g.node_count());
  for (std::size_t p = 0; p < g.edge_count(); ++p) {
    EXPECT_EQ(g.id_text(g.edge_from_id(p)), g.edge_from(p));
    EXPECT_EQ(g.id_text(g.edge_to_id(p)), g.edge_to(p));
  }
}

TEST(StoreVerify, OnePassKeepsWhatTheLoaderLoads) {
  TempTree tree;
  const fs::path& root = tree.root();
  ASSERT_TRUE(write_durable_graph(root, small_graph(), "f", std::nullopt, std::nullopt).ok());
  // Out of order, the same id twice in one shard and again in another.
  reseal(root, "nodes", "shard-0002.jsonl",
         kX + "\n" + kA + "\n" + R"({"id":"a","kind":"file","label":"second","layer":"physical"})" + "\n", 3);
  reseal(root, "nodes", "shard-0015.jsonl",
         std::string(R"({"id":"a","kind":"file","label":"third","layer":"physical"})") + "\n" +
             R"({"id":"abc","kind":"file","label":"abc","layer":"physical"})" + "\n",
         2);
  // The store has order faults and repeated ids, and the graph is kept all the same. Three records
  // claim the id a; the last in shard order, labelled "third", is the one that stays, here as in
  // the loader.
  const VerifiedStore verified = verify_and_load(root, true);
  auto loaded = load_durable_graph(root, manifest_of(root));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(verified.graph, *loaded);
  EXPECT_EQ(loaded->nodes.at("a").label, "third");
  EXPECT_EQ(verify_and_load(root, false).findings, verified.findings);
  // The lines a query keeps order into the same graph.
  const LoadedGraph lines = LoadedGraph::of_lines(verify_keeping_lines(root).records);
  EXPECT_EQ(lines.decoded(), verified.graph);
  expect_ids_number_the_graph(lines);
  // Four ids for the four nodes a, abc, b and x: the relations of this store name no id beyond
  // those.
  EXPECT_EQ(lines.id_count(), lines.node_count());
}

// Relation shards in no particular order, whose lines share both ends within
// a shard and across shards (differing only in what a line's view does not
// hold, or not at all), load as the record merge loads them: as lines, and
// as records where one line is in another form than the writer's.
TEST(StoreVerify, KeptLinesOrderAsTheRecordMerge) {
  // These relations share both ends, so ordering them takes more than the ends. `earlier` differs
  // in location alone and `with_role` in its role alone, while `escaped` carries a quote and a
  // newline that the stored text has to escape.
  GraphEdge located = edge("a", "b", GraphEdgeKind::Calls, GraphLayer::Semantic, DerivationClass::Parser, "src/a.rs");
  located.location = GraphSourceLocation{10, 20, 1, 2, 1, 12};
  GraphEdge earlier = located;
  earlier.location = GraphSourceLocation{3, 8, 0, 3, 0, 8};
  GraphEdge with_role = located;
  with_role.relation_role = RelationRole::from_stored("tests");
  GraphEdge escaped = edge("a", "b", GraphEdgeKind::Imports, GraphLayer::Semantic, DerivationClass::Parser, "src/a.rs");
  escaped.source.id = "use \"b\"\n";
  const GraphEdge other_kind = edge("a", "b", GraphEdgeKind::Contains);
  const GraphEdge later_end = edge("abc", "a", GraphEdgeKind::Contains);
  // Governance relations may name ids no node has, before, between and
  // after the node ids, at either end: a dependency at its `to`, the
  // reverse of one at its `from`.
  const auto governance = [](std::string from, std::string to, GraphEdgeKind kind = GraphEdgeKind::DependsOn) {
    return edge(std::move(from), std::move(to), kind, GraphLayer::Governance, DerivationClass::CanonicalRecord);
  };
  const auto reverse = GraphEdgeKind::ReverseDependency;
  auto line = [](const GraphEdge& e) { return to_json_text(e) + "\n"; };
  // Ten lines, nine of them distinct, since `located` occurs twice. The second shard repeats
  // `located` and `with_role` and adds `earlier`, so the merge must end with 9 + 1 = 10 relations
  // out of 13 lines.
  const std::string first = line(later_end) + line(located) + line(with_role) + line(escaped) + line(other_kind) +
                            line(located) + line(governance("w", "b", reverse)) + line(governance("a", "ab")) +
                            line(governance("0", "abc", reverse)) + line(governance("b", "zz"));
  const std::string second = line(earlier) + line(located) + line(with_role);
  const struct {
    const char* name;
    std::string second_shard;
  } cases[] = {
      {"every line in the writer's form", second},
      {"one line in another form", second + R"({"to":"x","from":"a","kind":"contains","layer":"physical",)"
                                             R"("derivation":"filesystem","source":{"kind":"directory","id":"<root>",)"
                                             R"("path":"<root>"}})" "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const fs::path& root = tree.root();
    ASSERT_TRUE(write_durable_graph(root, small_graph(), "f", std::nullopt, std::nullopt).ok());
    Manifest m = manifest_of(root);
    // The relations of the small graph go altogether, files and entries, and two shards made by
    // hand take their place. The nodes stay, so a, abc, b and x are the ids that have one.
    fs::remove_all(zul_dir(root) / "edges");
    m.edge_shards.clear();
    for (const auto& [bucket, text] : {std::pair<std::uint32_t, std::string>{3, first}, {9, c.second_shard}}) {
      ShardEntry& entry = m.edge_shards.emplace_back();
      entry.shard = shard_file_name(bucket);
      entry.sha256 = digest::sha256_hex(text);
      // Counting newlines is enough because a newline inside a value is stored as an escape. The
      // line of `escaped` therefore still counts as one.
      entry.count = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
      put(zul_dir(root) / "edges" / entry.shard, text);
    }
    agree_counts(m);
    put_manifest(root, m);
    for (unsigned workers : {1u, 3u}) {
      SCOPED_TRACE("workers " + std::to_string(workers));
      const VerifiedStore merged = verify_and_load(root, true, workers);
      ASSERT_TRUE(merged.findings.empty()) << merged.findings.front().text();
      // The line in another form is a new relation, a -> x, and not a repeat, which makes 11 in
      // the second case.
      EXPECT_EQ(merged.graph.edges.size(), c.second_shard == second ? 10u : 11u);
      VerifiedShards kept = verify_keeping_lines(root, workers);
      ASSERT_TRUE(kept.findings.empty());
      // The separately kept ends are there when all lines are in the writer's form. One line in
      // another form, here with `to` before `from`, leaves them empty for the whole store, and the
      // graph has to come out the same without them.
      EXPECT_EQ(kept.records.edge_ends.empty(), c.second_shard != second);
      const LoadedGraph lines = LoadedGraph::of_lines(std::move(kept.records));
      EXPECT_EQ(lines.decoded(), merged.graph);
      expect_ids_number_the_graph(lines);
      EXPECT_EQ(lines.id_count(), lines.node_count() + 4);  // 0, ab, w and zz
    }
  }
}

}  // namespace
}  // namespace vantorel::graph::store::testing

namespace vantorel::graph::store::testing {
namespace {

TEST(StoreVerify, MergedShardsEqualCanonicalize) {
  RepositoryGraph g;
  unsigned state = 11;
  auto pick = [&state](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  std::vector<std::vector<GraphEdge>> shards(5);
  for (int i = 0; i < 600; ++i) {
    // The draws can repeat, and equal relations can land in different shards. The merge then has
    // to drop repeats across shards and not just within one.
    GraphEdge e = testing::edge(std::string(1, static_cast<char>('a' + pick(5))), std::string(1, static_cast<char>('a' + pick(5))),
                                static_cast<GraphEdgeKind>(pick(4)), static_cast<GraphLayer>(pick(2)),
                                static_cast<DerivationClass>(pick(2)), pick(2) ? "x" : "y");
    // The graph takes a copy here, before the relation is moved into its shard below; the other
    // way round it would be given a moved-from value.
    add_edge(g, e);
    shards[pick(5)].push_back(std::move(e));  // shards in no particular order
  }
  canonicalize_edges(g);
  // The shards go in unsorted, as they were filled, so the merge cannot count on sorted input. Its
  // result must be the list that canonicalizing all the relations together gives.
  EXPECT_EQ(merge_edge_shards(shards), g.edges);
}

}  // namespace
}  // namespace vantorel::graph::store::testing
