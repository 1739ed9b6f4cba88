/*
 * Projects throwaway trees into a sorted list of files with digests plus a list of boundary
 * directories, and checks both the lists and the one fingerprint hashed from them. The early tests
 * feed hand-made projections and path names to the pure functions; the later ones write real files
 * and go through a repository handle, git facts and a walk of the tree. Results are compared with
 * literal values as well as with each other, so two code paths that went wrong in the same way
 * would still be noticed. Where a walk is shared, the git facts are loaded first, because that
 * call fills it.
 */
#include "graph/model/source_projection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "digest/sha256.hpp"
#include "graph/test_support.hpp"
#include "platform/fs.hpp"
#include "repository/git_facts.hpp"
#include "repository/governance_loader.hpp"
#include "repository/handle.hpp"
#include "repository/repo_fixture.hpp"
#include "repository/walk.hpp"

namespace vantorel::graph {
namespace {

using testing::TempTree;

const std::string kHelloDigest = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";  // "hello\n"

// Opens a fresh handle on each call and passes default git facts, so a test can change the tree
// and call this again to see the new state.
SourceProjection project(const TempTree& tree) {
  repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  return project_sources(handle, repository::GitFacts());
}

// Keeps the projection's own order, so comparing the result with a vector checks the sorting as
// well as the set of paths.
std::vector<std::string> paths_of(const SourceProjection& p) {
  std::vector<std::string> out;
  for (const SourceFileEntry& f : p.files) out.push_back(f.path);
  return out;
}

TEST(SourceFingerprint, MatchesHandComputedDigests) {
  // Files then boundaries, as worked out by hand with an independent SHA-256 tool.
  SourceProjection p{{{"README.md", kHelloDigest}, {"src/a.rs", "unreadable"}},
                     {{"tests/fixtures", "test_fixture_boundary"}}};
  // The literal pins the format itself. The comparison with the stream below shows where each
  // separator goes, but alone it would not catch a mistake shared by the stream and a wrong digest
  // function.
  EXPECT_EQ(source_projection_fingerprint(p), "240fb8648eaeaab862fe21ebfb43e91dacb60a5f7a8e18a71de6d22ccc2640e1");
  // Each zero byte is built as a one-character string because a "\0" inside a literal would end
  // the text when it is converted to std::string. A line feed stands between entries and never
  // after the last one, and a boundary entry begins with the word "boundary" where a file entry
  // has its path.
  const std::string stream = "README.md" + std::string(1, '\0') + kHelloDigest + "\nsrc/a.rs" +
                             std::string(1, '\0') + "unreadable\nboundary" + std::string(1, '\0') + "tests/fixtures" +
                             std::string(1, '\0') + "test_fixture_boundary";
  EXPECT_EQ(source_projection_fingerprint(p), digest::sha256_hex(stream));

  // One file and no boundary: path, 0x00, digest and no line feed.
  SourceProjection one{{{"only.txt", kHelloDigest}}, {}};
  EXPECT_EQ(source_projection_fingerprint(one), "411698f7764a23ac84f5b0c441225b4685a98d517fa10c8c8f463bf9aaeb6bf1");

  // Without files the first boundary still starts with its line feed.
  SourceProjection boundary_only{{}, {{"fixtures", "test_fixture_boundary"}}};
  EXPECT_EQ(source_projection_fingerprint(boundary_only),
            "9248ef600d4782a60b540e2bcd8694faa5eb8996091dc01697177063f9a21f12");

  EXPECT_EQ(source_projection_fingerprint(SourceProjection{}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Order is by unsigned byte: "B" (0x42) comes before "a" (0x61), "a.txt" before "a/x" because '.'
// is 0x2e and '/' is 0x2f, and the name starting with 0xc3 comes last. With signed characters that
// name would sort first. Of the two "b" entries the one with digest "1" stays and "4" is dropped;
// likewise "2" stays for "a/x".
TEST(SourceProjectionOrder, SortsByBytesAndKeepsFirstOfEachPath) {
  SourceProjection p = canonical_source_projection(
      {{"b", "1"}, {"\xc3\xa9", "7"}, {"a/x", "2"}, {"B", "3"}, {"b", "4"}, {"a.txt", "5"}, {"a/x", "6"}},
      {{"z/fixtures", "test_fixture_boundary"}, {"a/fixtures", "test_fixture_boundary"},
       {"z/fixtures", "test_fixture_boundary"}});
  const std::vector<SourceFileEntry> files = {{"B", "3"}, {"a.txt", "5"}, {"a/x", "2"}, {"b", "1"}, {"\xc3\xa9", "7"}};
  EXPECT_EQ(p.files, files);
  // The boundaries are sorted and rid of duplicates too: "z/fixtures" is given twice and listed
  // once.
  const std::vector<SourceBoundary> boundaries = {{"a/fixtures", "test_fixture_boundary"},
                                                  {"z/fixtures", "test_fixture_boundary"}};
  EXPECT_EQ(p.boundaries, boundaries);
}

// The store is matched as a whole first path component, so "zul" and what lies below it match,
// while "zulu/a" and "src/zul/a" do not. The capability record is matched by its full path, which
// leaves its ".bak" neighbour an ordinary file.
TEST(SourceProjectionPaths, ExcludesOnlyTheStoreAndCapabilityRecord) {
  EXPECT_TRUE(is_durable_graph_path("zul"));
  EXPECT_TRUE(is_durable_graph_path("zul/manifest.json"));
  EXPECT_FALSE(is_durable_graph_path("zulu/a"));
  EXPECT_FALSE(is_durable_graph_path("zul.tmp-1/manifest.json"));
  EXPECT_FALSE(is_durable_graph_path("src/zul/a"));
  EXPECT_TRUE(is_capability_record_path("governance/zul-capability.json"));
  EXPECT_FALSE(is_capability_record_path("governance/zul-capability.json.bak"));
}

// The store's temporary siblings carry their writer's process id; only the
// names a writer of this engine can make are theirs: an id above 0 and below
// the system's limit, a clock reading of 64 bits, both plain decimal.
TEST(SourceProjectionPaths, StoreSiblingsAreTheNamesAWriterMakes) {
  using platform::NamedWriter;
  // The limit is exclusive: the highest id a process can have is one below it, so that name is
  // accepted and the limit itself is refused.
  const std::string last_id = std::to_string(platform::process_id_limit() - 1);
  const std::string past_last = std::to_string(platform::process_id_limit());
  // The pairs sit on both sides of each edge. 18446744073709551615 fits 64 bits and is read, while
  // one more is refused rather than wrapped. A clock of "0" is valid but "01" is not, and a
  // process id of 0 is refused. Signs, spaces, empty numbers and a third number also make the name
  // an ordinary one.
  const std::vector<std::pair<std::string, std::optional<NamedWriter>>> names = {
      {"zul.building-12-345", NamedWriter{12, 345}},
      {"zul.previous-1-0", NamedWriter{1, 0}},
      {"zul.building-" + last_id + "-18446744073709551615", NamedWriter{platform::process_id_limit() - 1, UINT64_MAX}},
      {"zul.building-" + past_last + "-1", std::nullopt},
      {"zul.previous-0-0", std::nullopt},
      {"zul.building-4294967295-1", std::nullopt},
      {"zul.building-4294967296-1", std::nullopt},
      {"zul.building-99999999999999999999999-1", std::nullopt},
      {"zul.building-12-18446744073709551616", std::nullopt},
      {"zul.building-12-1700000000000000000000", std::nullopt},
      {"zul.building-+12-1", std::nullopt},
      {"zul.building-12-+1", std::nullopt},
      {"zul.building-012-1", std::nullopt},
      {"zul.previous-12-01", std::nullopt},
      {"zul.building-12-", std::nullopt},
      {"zul.building--1", std::nullopt},
      {"zul.building-12", std::nullopt},
      {"zul.building-12-3x", std::nullopt},
      {"zul.building-12-3-4", std::nullopt},
      {"zul.building- 12-3", std::nullopt},
      {"zul.building-x", std::nullopt},
      {"zul.tmp-1-2", std::nullopt},
      {"zul", std::nullopt},
  };
  for (const auto& [name, writer] : names) EXPECT_EQ(store_sibling_writer(name), writer) << name;
}

// What a writer left is decided by the entry's path, its type and whether
// git tracks it, whatever its writer's state: a store's sibling is a
// directory at the root, a copy of a replaced file (the declaration,
// ".gitattributes", the dashboard) a regular file beside it; anything git
// tracks, or when git cannot say, is the repository's.
TEST(SourceProjectionPaths, AWritersLeftoverByPathTypeAndTracking) {
  using platform::FileType;
  using platform::NamedWriter;
  using repository::GitFacts;
  using repository::TrackedPathsState;
  const GitFacts no_git;
  // For the store's sibling, git tracks a file below the directory and not the directory itself,
  // so the answer for the directory has to look at the tracked paths beneath it.
  const std::set<std::string> tracked = {"zul.building-7-8/a.txt", "governance/.zul-capability.json.tmp-7-8-10",
                                         "audits/reports/.dashboard.md.tmp-7-8-1"};
  const GitFacts tracking(TrackedPathsState::Known, tracked, std::nullopt, {}, {});
  // The tracked set is empty here as well, but the state says that git could not tell. The cases
  // below expect no writer with these facts, so an empty set must not be read as "nothing is
  // tracked".
  const GitFacts failed(TrackedPathsState::Failed, {}, std::nullopt, {}, {});
  const std::string copy = "governance/.zul-capability.json.tmp-7-8-9";
  // A copy's name is a dot, the replaced file's name, ".tmp-" and three numbers, where a sibling
  // directory has two. From "-7-8-9" the writer is {7, 8}; the last number is required but not
  // returned. Tracking goes by exact path: the tracked copy ending in 10 does not protect the one
  // ending in 9. The facts are held by pointer, so the objects above must outlive the table.
  const struct {
    std::string path;
    FileType type;
    const GitFacts* facts;
    std::optional<NamedWriter> writer;
  } cases[] = {
      {"zul.building-7-8", FileType::Directory, &no_git, NamedWriter{7, 8}},
      {"zul.building-7-8", FileType::File, &no_git, std::nullopt},
      {"zul.building-7-8", FileType::Symlink, &no_git, std::nullopt},
      {"zul.building-7-8", FileType::Directory, &tracking, std::nullopt},  // git tracks a file below it
      {"zul.previous-7-8", FileType::Directory, &tracking, NamedWriter{7, 8}},
      {"zul.building-7-8", FileType::Directory, &failed, std::nullopt},
      {copy, FileType::File, &no_git, NamedWriter{7, 8}},
      {copy, FileType::File, &tracking, NamedWriter{7, 8}},
      {"governance/.zul-capability.json.tmp-7-8-10", FileType::File, &tracking, std::nullopt},
      {copy, FileType::File, &failed, std::nullopt},
      {copy, FileType::Directory, &no_git, std::nullopt},
      {copy, FileType::Symlink, &no_git, std::nullopt},
      {"governance/.zul-capability.json.tmp-07-8-9", FileType::File, &no_git, std::nullopt},
      {"governance/.zul-capability.json.tmp-7-8-9-1", FileType::File, &no_git, std::nullopt},
      {"governance/.owners.json.tmp-7-8-9", FileType::File, &no_git, std::nullopt},  // another file's
      {"sub/governance/.zul-capability.json.tmp-7-8-9", FileType::File, &no_git, std::nullopt},
      {"governance/sub/.zul-capability.json.tmp-7-8-9", FileType::File, &no_git, std::nullopt},
      {".zul-capability.json.tmp-7-8-9", FileType::File, &no_git, std::nullopt},
      {"governance/zul.building-7-8", FileType::Directory, &no_git, std::nullopt},
      {"..gitattributes.tmp-7-8-9", FileType::File, &no_git, NamedWriter{7, 8}},
      {"..gitattributes.tmp-7-8-9", FileType::File, &failed, std::nullopt},
      {"..gitattributes.tmp-7-8-9", FileType::Directory, &no_git, std::nullopt},
      {"sub/..gitattributes.tmp-7-8-9", FileType::File, &no_git, std::nullopt},
      {".gitattributes.tmp-7-8-9", FileType::File, &no_git, std::nullopt},  // "." + the name, which has its own
      {"audits/reports/.dashboard.md.tmp-7-8-0", FileType::File, &no_git, NamedWriter{7, 8}},
      {"audits/reports/.dashboard.md.tmp-7-8-0", FileType::File, &tracking, NamedWriter{7, 8}},
      {"audits/reports/.dashboard.md.tmp-7-8-1", FileType::File, &tracking, std::nullopt},
      {"audits/reports/.dashboard.md.tmp-7-8-0", FileType::File, &failed, std::nullopt},
      {"audits/reports/.dashboard.md.tmp-7-8-0", FileType::Symlink, &no_git, std::nullopt},
      {"audits/reports/.dashboard.md.tmp-7-8", FileType::File, &no_git, std::nullopt},
      {"audits/.dashboard.md.tmp-7-8-0", FileType::File, &no_git, std::nullopt},
      {"audits/reports/.index.md.tmp-7-8-0", FileType::File, &no_git, std::nullopt},
      {"work/active/001-x/.work-item.json.tmp-7-8-0", FileType::File, &no_git, std::nullopt},  // the journal's
  };
  for (const auto& c : cases)
    EXPECT_EQ(store_leftover_writer(c.path, c.type, *c.facts), c.writer) << c.path << " " << static_cast<int>(c.type);
}

TEST(ProcessIdLimit, TheSystemSettingOrTheKernelsHighest) {
  // The accepted range is 2 to 4194304, with at most one line feed after the digits. Since the
  // limit is exclusive and ids start at 1, a limit of 1 would leave no id to use and is refused.
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> texts = {
      {"32768\n", 32768u}, {"4194304", 4194304u}, {"2\n", 2u},          {"4194305\n", std::nullopt},
      {"1\n", std::nullopt}, {"0", std::nullopt},  {"", std::nullopt},    {"\n", std::nullopt},
      {"+32768", std::nullopt}, {"32768\n\n", std::nullopt}, {"-1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, limit] : texts) EXPECT_EQ(platform::parse_process_id_limit(text), limit) << text;
  // Strictly greater, because the running process's own id must lie below an exclusive limit.
  EXPECT_GT(platform::process_id_limit(), platform::process_id());
  EXPECT_LE(platform::process_id_limit(), 4194304u);
}

TEST(SourceProjectionWalk, ProjectsTheTreeWithExclusionsAndBoundaries) {
  TempTree tree;
  tree.write("README.md", "hello\n");
  tree.write("zul/manifest.json");
  tree.write("zul/nodes/00.jsonl");
  tree.write("zulu/a.txt");
  tree.write("zul.tmp-42/manifest.json");
  // This sibling and the next carry well-formed writer numbers and so vanish from the projection
  // with all their files. "zul.building-x" and "zul.tmp-42" do not have such names and stay in it.
  tree.write("zul.building-7-99/nodes/shard-0000.jsonl");
  tree.write("zul.previous-7-100/src/lib.rs");
  tree.write("zul.building-x/a.txt");
  tree.write("governance/zul-capability.json");
  tree.write("governance/zul-capability.json.bak");
  tree.write("governance/.zul-capability.json.tmp-7-99-1");
  // The leading zero in "07" makes this a name no writer produces, so it is projected like any
  // other file, unlike the copy written just before it.
  tree.write("governance/.zul-capability.json.tmp-07-99-1");
  // The fixtures directory shows up as a boundary and the file below it is not listed. The
  // node_modules directory that follows leaves neither a file nor a boundary.
  tree.write("tests/fixtures/case/input.rs");
  tree.write("node_modules/pkg/index.js");
  tree.write("src/lib.rs");

  // Given in byte order, which the projection must match exactly: capitals come first, and "zul."
  // sorts before "zulu" because '.' is below 'u'.
  const std::vector<std::string> expected = {"README.md", "governance/.zul-capability.json.tmp-07-99-1",
                                             "governance/zul-capability.json.bak", "src/lib.rs",
                                             "zul.building-x/a.txt", "zul.tmp-42/manifest.json", "zulu/a.txt"};
  const std::vector<SourceBoundary> boundaries = {{"tests/fixtures", "test_fixture_boundary"}};
  // Projected from a walk of its own and from the walk a context loads with.
  repository::RootWalk walk;
  const repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  // Fills the walk as well as returning the facts, so it has to run before the projection that
  // takes the walk.
  const repository::GitFacts facts = repository::load_git_facts(handle, &walk);
  for (const SourceProjection& p : {project(tree), project_sources(handle, walk, facts)}) {
    EXPECT_EQ(paths_of(p), expected);
    EXPECT_EQ(p.files[0].digest, kHelloDigest);
    EXPECT_EQ(p.boundaries, boundaries);
  }
}

TEST(SourceProjectionWalk, FileEntryOfAnyPathFormShowsTheDisplayPath) {
  TempTree tree;
  tree.write("src/a.txt", "hello\n");
  repository::RepositoryHandle handle = repository::open_repository_handle(tree.root());
  // All four spellings name the same file and must give the same entry, otherwise one file could
  // appear under several paths.
  for (const char* form : {"src/a.txt", "src/./a.txt", "src/../src/a.txt", "src//a.txt"}) {
    SCOPED_TRACE(form);
    auto entry = source_file_entry(handle, repository::GitFacts(), tree.root().string() + "/" + form);
    // An assertion rather than an expectation, since the lines below dereference the optional.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, "src/a.txt");
    EXPECT_EQ(entry->digest, kHelloDigest);
  }
  EXPECT_FALSE(source_file_entry(handle, repository::GitFacts(), tree.root() / "src/missing.txt").has_value());
  tree.write("zul/x");
  // The file was just written, so the empty result comes from the exclusion and not from a missing
  // file. A single lookup thus agrees with the walk on what belongs to the projection, and the
  // same holds for the writer's copy below.
  EXPECT_FALSE(source_file_entry(handle, repository::GitFacts(), tree.root() / "zul/x").has_value());
  const std::string copy = "governance/.zul-capability.json.tmp-7-99-1";
  tree.write(copy);
  EXPECT_FALSE(source_file_entry(handle, repository::GitFacts(), tree.root() / copy).has_value());
}

TEST(SourceProjectionWalk, FingerprintFollowsWhatIsProjected) {
  TempTree tree;
  tree.write("a.txt", "alpha\n");
  tree.write("src/b.rs", "fn b() {}\n");
  const std::string base = source_projection_fingerprint(project(tree));
  // Projecting an unchanged tree twice must give the same value; without that, the comparisons
  // with the base below would mean nothing.
  EXPECT_EQ(source_projection_fingerprint(project(tree)), base);

  // Each change brings its own undo, and the flag says whether the fingerprint should move. The
  // steps are plain function pointers, so the lambdas cannot capture and get the tree as an
  // argument.
  struct Change {
    const char* what;
    bool changes;
    void (*apply)(const TempTree&);
    void (*undo)(const TempTree&);
  };
  const std::vector<Change> changes = {
      {"one byte of a file", true, [](const TempTree& t) { t.write("a.txt", "alphb\n"); },
       [](const TempTree& t) { t.write("a.txt", "alpha\n"); }},
      {"a rename", true,
       [](const TempTree& t) {
         // The content is written back unchanged under the new name, so the file's digest stays
         // the same and only the path can move the fingerprint.
         t.remove("a.txt");
         t.write("c.txt", "alpha\n");
       },
       [](const TempTree& t) {
         t.remove("c.txt");
         t.write("a.txt", "alpha\n");
       }},
      {"a new file", true, [](const TempTree& t) { t.write("new.txt"); }, [](const TempTree& t) { t.remove("new.txt"); }},
      {"an empty fixtures directory", true, [](const TempTree& t) { t.mkdir("tests/fixtures"); },
       [](const TempTree& t) { t.remove("tests"); }},
      {"a file below node_modules", false, [](const TempTree& t) { t.write("node_modules/x.js"); },
       [](const TempTree& t) { t.remove("node_modules"); }},
      {"the durable store and capability record", false,
       [](const TempTree& t) {
         // Both paths are excluded, so writing the store or the capability record leaves the
         // fingerprint of the sources as it was.
         t.write("zul/manifest.json", "{}");
         t.write("governance/zul-capability.json", "{}");
       },
       [](const TempTree& t) {
         t.remove("zul");
         t.remove("governance");
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply(tree);
    const std::string changed = source_projection_fingerprint(project(tree));
    EXPECT_EQ(changed != base, c.changes);
    c.undo(tree);
    // Confirms that the undo restored the tree, because the next change is measured against the
    // same base.
    EXPECT_EQ(source_projection_fingerprint(project(tree)), base);
  }
}

TEST(ValidateRelativePath, AcceptsAndRefusesInRuleOrder) {
  using E = RelativePathError;
  // The error is compared only when no accepted text is given; in the accepted rows it is just a
  // filler.
  struct Case {
    const char* text;
    std::optional<std::string> accepted;
    E error;
  };
  // Several rows break two rules and so fix which one is reported. A backslash wins over a drive
  // letter and over "..", so "C:\x" is malformed while "C:/x" is absolute. Components are judged
  // from left to right: "a//../b" meets the empty one first and is malformed, "../a//b" meets ".."
  // first and is an escape. Trailing slashes are dropped rather than refused, and "1:x" passes
  // because a drive needs a letter.
  const std::vector<Case> cases = {
      {"src/lib.rs", "src/lib.rs", E::Empty},
      {"src/dir//", "src/dir", E::Empty},
      {"./src", "./src", E::Empty},
      {"1:x", "1:x", E::Empty},
      {"", std::nullopt, E::Empty},
      {"/", std::nullopt, E::Absolute},
      {"/etc/passwd", std::nullopt, E::Absolute},
      {"C:/x", std::nullopt, E::Absolute},
      {"C:x", std::nullopt, E::Absolute},
      {"z:", std::nullopt, E::Absolute},
      {"a\\b", std::nullopt, E::Malformed},
      {"\\abs", std::nullopt, E::Malformed},
      {"C:\\x", std::nullopt, E::Malformed},
      {"..\\x", std::nullopt, E::Malformed},
      {"a//b", std::nullopt, E::Malformed},
      {"..", std::nullopt, E::Escape},
      {"a/../b", std::nullopt, E::Escape},
      {"a/..", std::nullopt, E::Escape},
      {"a//../b", std::nullopt, E::Malformed},
      {"../a//b", std::nullopt, E::Escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = validate_relative_path(c.text);
    // Stops the test on a mismatch, so that neither the value nor the error is read from a result
    // that does not hold it.
    ASSERT_EQ(r.ok(), c.accepted.has_value());
    if (c.accepted)
      EXPECT_EQ(*r, *c.accepted);
    else
      EXPECT_EQ(r.error(), c.error);
  }
}


// The one walk of the whole tree gives each of its three users exactly what
// its own walk gives: the nested worktrees of the search, the contract files
// and the file listing with its fixtures, and so the same projection.
TEST(RootWalk, ServesTheThreeWalksWithTheirOwnResults) {
  namespace fs = std::filesystem;
  vantorel::testing::TempDir tmp;
  const fs::path root = tmp / "repo";
  vantorel::testing::init_repo(root);
  auto write = [&](const std::string& relative, const std::string& text) {
    vantorel::testing::write_file(root / relative, text);
  };
  write("AGENTS.md", "root\n");
  write("a.txt", "a");
  write("a/b.txt", "b");
  write("a/AGENTS.md", "a\n");
  write("B.txt", "B");
  write("build/AGENTS.md", "ignored\n");
  write("src/fixtures/case.json", "{}");
  write("src/lib.rs", "fn main() {}\n");
  // Committed while still a plain directory and made a repository of its own afterwards. It is no
  // worktree of this one, so its files and its contract are expected in the results.
  write("nested-repo/AGENTS.md", "nested\n");
  write("zul/store.json", "{}");
  vantorel::testing::commit_all(root, "initial");
  vantorel::testing::init_repo(root / "nested-repo");
  // Comes after the commit because a new worktree needs one to check out.
  vantorel::testing::git(root, "worktree add -q linked");
  // A worktree git does not list: its ".git" file points into the common
  // directory's "worktrees", so only the search finds it.
  write("hidden/wt/.git", "gitdir: " + (root / ".git" / "worktrees" / "gone").string() + "\n");
  write("hidden/wt/AGENTS.md", "in a worktree\n");
  write("hidden/wt/file.txt", "in a worktree");
  // Lies beside the worktree, to show that the search leaves out "hidden/wt" alone and not the
  // directory holding it.
  write("hidden/kept.txt", "kept");
  // Neither link may appear in the listing. Following this one would list the files of "a" a
  // second time under another path.
  fs::create_symlink(root / "a", root / "link-dir");
  fs::create_symlink(root / "a.txt", root / "link.txt");

  const repository::RepositoryHandle handle = repository::open_repository_handle(root);
  repository::RootWalk walk;
  const repository::GitFacts with_walk = repository::load_git_facts(handle, &walk);
  const repository::GitFacts plain = repository::load_git_facts(handle);
  EXPECT_EQ(with_walk.worktrees(), plain.worktrees());
  // The literal set makes sure that both searches are right and not merely equal. The nested
  // repository is absent from it, and the worktree unknown to git is present.
  EXPECT_EQ(plain.worktrees(), (repository::WorktreeSet{root / "hidden" / "wt", root / "linked"}));

  const repository::WalkResult files = repository::walk_repository_files(handle, root, plain);
  // Asserted before the loop, which indexes both lists by the length of one. The shared walk holds
  // paths relative to the root and the separate walk holds full ones, so the root is joined on
  // before comparing.
  ASSERT_EQ(walk.files.size(), files.files.size());
  for (std::size_t i = 0; i < files.files.size(); ++i) EXPECT_EQ(root / walk.files[i], files.files[i]);
  ASSERT_EQ(walk.fixtures.size(), files.fixtures.size());
  for (std::size_t i = 0; i < files.fixtures.size(); ++i) EXPECT_EQ(root / walk.fixtures[i], files.fixtures[i]);

  std::vector<fs::path> contracts;
  repository::find_agents_files(root, root, plain.worktrees(), contracts);
  // The shared walk's contracts are compared as a sorted list, so the separately found ones are
  // put in the same order first.
  repository::sort_slash_paths(contracts);
  EXPECT_EQ(walk.contracts, contracts);
  // The contract files under "build" and in both worktrees are left out.
  EXPECT_EQ(contracts, (std::vector<fs::path>{root / "AGENTS.md", root / "a" / "AGENTS.md",
                                              root / "nested-repo" / "AGENTS.md"}));

  const SourceProjection from_walk = project_sources(handle, walk, with_walk);
  EXPECT_EQ(from_walk, project_sources(handle, plain));
  // The store, the fixture case, the build directory, the links and both worktrees are all missing
  // here, while the untracked "hidden/kept.txt" is listed.
  EXPECT_EQ(paths_of(from_walk), (std::vector<std::string>{"AGENTS.md", "B.txt", "a.txt", "a/AGENTS.md", "a/b.txt",
                                                           "hidden/kept.txt", "nested-repo/AGENTS.md", "src/lib.rs"}));
}

}  // namespace
}  // namespace vantorel::graph
