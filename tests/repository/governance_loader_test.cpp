#include "repository/governance_loader.hpp"

#include "support/tracked_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "repository/context.hpp"
#include "repository/fingerprint.hpp"
#include "repository/governance_fixture.hpp"
#include "repository/paths.hpp"
#include "support/padded_json.hpp"

namespace vantorel::repository {
namespace {

namespace fs = std::filesystem;
using testing::GovernedTree;
using types::RecordKind;

// The repository-relative texts of absolute paths below `root`, taken
// lexically (links inside the root are not resolved).
std::vector<std::string> relative(const fs::path& root, const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.lexically_relative(root).generic_string());
  return out;
}

std::vector<std::string> ids(const std::vector<SourceRecord>& records) {
  std::vector<std::string> out;
  for (const SourceRecord& r : records) out.push_back(r.reference.id);
  return out;
}

std::vector<std::string> reference_paths(const std::vector<SourceRecord>& records) {
  std::vector<std::string> out;
  for (const SourceRecord& r : records) out.push_back(r.reference.path);
  return out;
}

std::string work_item_json(std::string_view id) {
  return R"({"id":")" + std::string(id) +
         R"(","title":"t","status":"active","owner_scope":"core","acceptance_criteria":[],"created":"c","updated":"u"})";
}

GovernanceRecords load(const fs::path& root) {
  RepositoryHandle handle = open_repository_handle(root);
  return load_governance_records(handle, load_git_facts(handle));
}

TEST(GovernanceLoader, EmptyRepositoryHasOnlyPresenceOnlyInputs) {
  GovernedTree t;
  t.write("README.md", "hello\n");
  t.write("VERSION", "1.0.0\n");
  t.mkdir("templates/work-item.json");  // a directory is no presence-only file
  GovernanceRecords r = load(t.root());
  EXPECT_TRUE(r.work_items.empty() && r.evidence_runs.empty() && r.decisions.empty() && r.policies.empty() &&
              r.contracts.empty() && r.audit_findings.empty() && r.assurance_mappings.empty());
  EXPECT_FALSE(r.invariants || r.frozen_surface || r.owners || r.audit_registry || r.dashboard || r.adopters ||
               r.research_metadata);
  EXPECT_TRUE(r.work_directories.empty());
  EXPECT_TRUE(r.overlay_contents.empty());
  EXPECT_EQ(relative(t.root(), r.input_paths), (std::vector<std::string>{"README.md", "VERSION"}));
  ASSERT_NE(r.text_of(t.root() / "VERSION"), nullptr);
  EXPECT_EQ(*r.text_of(t.root() / "VERSION"), "1.0.0\n");
}

TEST(GovernanceLoader, FixedRecordsAndTheirForms) {
  GovernedTree t;
  t.write("governance/owners.json", R"({"scopes":[]})");
  t.write("governance/invariants.json", "{\"invariants\": [}");
  t.write("audits/reports/dashboard.md", "# Dashboard\n");
  t.write("research/metadata.json", "{} {}");
  t.write("governance/frozen-surface.json", "\xEF\xBB\xBF{}");  // a byte-order mark is not skipped
  GovernanceRecords r = load(t.root());

  ASSERT_TRUE(r.owners);
  EXPECT_EQ(r.owners->reference, types::RecordRef(RecordKind::Scope, "governance/owners.json", "governance/owners.json"));
  EXPECT_EQ(r.owners->path, t.root() / "governance/owners.json");
  ASSERT_NE(r.owners->document(), nullptr);
  EXPECT_FALSE(r.owners->text.has_value());
  EXPECT_EQ(r.owners->front_matter.error(), "not a Markdown record");

  ASSERT_TRUE(r.invariants);
  EXPECT_EQ(r.invariants->reference.kind, RecordKind::Invariant);
  ASSERT_FALSE(r.invariants->json.ok());
  EXPECT_NE(r.invariants->json.error().find("line 1 column"), std::string::npos) << r.invariants->json.error();

  ASSERT_TRUE(r.research_metadata);  // two documents: a parse error with its position
  EXPECT_FALSE(r.research_metadata->json.ok());

  ASSERT_TRUE(r.dashboard);
  EXPECT_EQ(r.dashboard->reference.kind, RecordKind::Dashboard);
  EXPECT_EQ(r.dashboard->json.error(), "not a JSON record");
  EXPECT_EQ(r.dashboard->text, "# Dashboard\n");
  EXPECT_EQ(r.dashboard->front_matter.error(), "missing leading '---' front-matter fence");

  ASSERT_TRUE(r.frozen_surface);
  ASSERT_FALSE(r.frozen_surface->json.ok());
  EXPECT_NE(r.frozen_surface->json.error().find("at line 1 column 1"), std::string::npos)
      << r.frozen_surface->json.error();
  EXPECT_EQ(relative(t.root(), r.input_paths),
            (std::vector<std::string>{"audits/reports/dashboard.md", "governance/frozen-surface.json",
                                      "governance/invariants.json", "governance/owners.json",
                                      "research/metadata.json"}));
}

TEST(GovernanceLoader, WorkItemsByStatusThenPath) {
  GovernedTree t;
  t.write("work/completed/a/work-item.json", work_item_json("WI-DUP"));
  t.write("work/active/z/work-item.json", work_item_json("WI-1"));
  t.write("work/active/B/work-item.json", work_item_json("WI-DUP"));
  t.write("work/active/B/README.md", "# B\n");
  t.write("work/active/B/notes/more.txt", "more\n");
  t.write("work/active/B/node_modules/skip.txt", "skipped by the walk\n");
  t.write("work/proposed/_draft/work-item.json", R"({"id": 5})");
  t.write("work/blocked/.hidden/work-item.json", "{not json");
  t.mkdir("work/deferred/d/work-item.json");         // a directory of that name: no work item
  t.write("work/deferred/d/README.md", "# d\n");
  t.write("work/Active/x/work-item.json", work_item_json("WI-CASE"));  // not a status directory
  t.write("work/proposed/loose.json", "{}");          // files beside item directories are not items
  GovernanceRecords r = load(t.root());

  EXPECT_EQ(reference_paths(r.work_items),
            (std::vector<std::string>{"work/proposed/_draft/work-item.json", "work/active/B/work-item.json",
                                      "work/active/z/work-item.json", "work/blocked/.hidden/work-item.json",
                                      "work/completed/a/work-item.json"}));
  // A non-string id, or JSON that does not parse, falls back to the file's stem.
  EXPECT_EQ(ids(r.work_items), (std::vector<std::string>{"work-item", "WI-DUP", "WI-1", "work-item", "WI-DUP"}));
  EXPECT_FALSE(r.work_items[3].json.ok());
  EXPECT_EQ(r.work_items[0].reference.kind, RecordKind::WorkItem);

  // The earliest status wins among equal ids.
  ASSERT_NE(r.find_work_item("WI-DUP"), nullptr);
  EXPECT_EQ(r.find_work_item("WI-DUP")->reference.path, "work/active/B/work-item.json");
  EXPECT_EQ(r.find_work_item("wi-dup"), nullptr);

  // Every file of an item's directory is an input; the walk's skipped names are not.
  std::vector<std::string> inputs = relative(t.root(), r.input_paths);
  EXPECT_EQ(inputs, (std::vector<std::string>{
                        "work/active/B/README.md", "work/active/B/notes/more.txt", "work/active/B/work-item.json",
                        "work/active/z/work-item.json", "work/blocked/.hidden/work-item.json",
                        "work/completed/a/work-item.json", "work/proposed/_draft/work-item.json"}));

  // Work directories: status subdirectories (any name), other directories
  // themselves, never names beginning with "." or "_" directly below "work".
  EXPECT_EQ(relative(t.root(), r.work_directories),
            (std::vector<std::string>{"work/Active", "work/active/B", "work/active/z", "work/blocked/.hidden",
                                      "work/completed/a", "work/deferred/d", "work/proposed/_draft"}));
  // Files below work directories have texts even when they are no input.
  ASSERT_NE(r.text_of(t.root() / "work/deferred/d/README.md"), nullptr);
  ASSERT_NE(r.text_of(t.root() / "work/Active/x/work-item.json"), nullptr);
  EXPECT_EQ(r.text_of(t.root() / "work/active/B/node_modules/skip.txt"), nullptr);
}

TEST(GovernanceLoader, WorkDirectoryListingRules) {
  GovernedTree t;
  t.mkdir("work/_private/x");
  t.mkdir("work/.cache");
  t.mkdir("work/notes");
  t.mkdir("work/active/_a");
  t.mkdir("work/active/.b");
  t.write("work/readme.txt", "a file is no directory");
  EXPECT_EQ(relative(t.root(), list_work_directories(t.root())),
            (std::vector<std::string>{"work/active/.b", "work/active/_a", "work/notes"}));
  GovernedTree empty;
  EXPECT_TRUE(list_work_directories(empty.root()).empty());
}

TEST(GovernanceLoader, ListedRecordsTakeIdsByTheirRules) {
  GovernedTree t;
  t.write("evidence/runs/EV-2.json", R"({"id":"EV-B","work_item":"WI-1"})");
  t.write("evidence/runs/EV-1.json", R"({"work_item":"WI-1"})");
  t.write("evidence/runs/empty.json", "");
  t.write("evidence/runs/UPPER.JSON", "{}");
  t.write("evidence/runs/.json", "{}");
  t.write("evidence/runs/sub/EV-9.json", "{}");
  t.write("assurance/mappings/m.json", R"({"id":7})");
  t.write("audits/findings/F-1.json", R"({"id":"F-ONE"})");
  t.write("audits/findings/f.txt", "no");
  t.write("decisions/ADR-1.md", "---\nid: ADR-ONE\n---\n");
  t.write("decisions/ADR-2.md", "---\nid: [a, b]\n---\n");
  t.write("decisions/ADR-3.md", "no front matter\n");
  t.write("decisions/ADR-4.md", "---\ntitle: no id\n---\n");
  t.write("decisions/README.md", "---\nid: R\n---\n");
  t.write("decisions/ReadMe.Md", "---\nid: R2\n---\n");
  t.write("decisions/UPPER.MD", "---\nid: U\n---\n");
  t.write("decisions/bad\xff.md", "\xff\xfe");
  t.write("decisions/target.txt", "---\nid: T\n---\n");
  t.link("decisions/linked.md", t.root() / "decisions/ADR-1.md");
  t.write("governance/policies/POL-1.md", "---\nid: POL-1\nsupersedes: ADR-ONE\n---\n");
  t.write("governance/policies/readme.md", "skipped");
  GovernanceRecords r = load(t.root());

  EXPECT_EQ(ids(r.evidence_runs), (std::vector<std::string>{"EV-1", "EV-B", "empty"}));
  EXPECT_EQ(reference_paths(r.evidence_runs),
            (std::vector<std::string>{"evidence/runs/EV-1.json", "evidence/runs/EV-2.json", "evidence/runs/empty.json"}));
  EXPECT_FALSE(r.evidence_runs[2].json.ok());
  EXPECT_FALSE(r.evidence_runs[2].json.error().empty());
  EXPECT_EQ(r.evidence_runs[0].reference.kind, RecordKind::EvidenceRun);
  EXPECT_EQ(ids(r.assurance_mappings), (std::vector<std::string>{"m"}));
  EXPECT_EQ(r.assurance_mappings[0].reference.kind, RecordKind::AssuranceMapping);
  EXPECT_EQ(ids(r.audit_findings), (std::vector<std::string>{"F-ONE"}));
  EXPECT_EQ(r.audit_findings[0].reference.kind, RecordKind::AuditFinding);

  // Decisions: the front matter's string id, else the stem ("unknown" when it
  // is not UTF-8); README.md in any case, upper-case extensions and links are
  // not listed.
  EXPECT_EQ(ids(r.decisions), (std::vector<std::string>{"ADR-ONE", "ADR-2", "ADR-3", "ADR-4", "unknown"}));
  EXPECT_EQ(r.decisions[0].reference.kind, RecordKind::Decision);
  EXPECT_FALSE(r.decisions[4].text.has_value());
  EXPECT_EQ(r.decisions[4].front_matter.error(), "unable to read record");
  EXPECT_EQ(r.decisions[2].front_matter.error(), "missing leading '---' front-matter fence");
  ASSERT_NE(r.decisions[0].front_matter_map(), nullptr);
  EXPECT_EQ(r.decisions[0].json.error(), "not a JSON record");
  EXPECT_EQ(ids(r.policies), (std::vector<std::string>{"POL-1"}));
  EXPECT_EQ(r.policies[0].reference.kind, RecordKind::Policy);
}

TEST(GovernanceLoader, ContractWalk) {
  GovernedTree t;
  t.write("AGENTS.md", "root contract\n");
  t.write("work/active/AGENTS.md", "active contract\n");
  t.write("src/agents.md", "lower case: no contract\n");
  t.write("node_modules/pkg/AGENTS.md", "ignored\n");
  t.write("target/AGENTS.md", "ignored\n");
  t.write("Build/AGENTS.md", "not an ignored name\n");
  t.write("wt/AGENTS.md", "inside a worktree\n");
  t.write("wt/deeper/AGENTS.md", "inside a worktree\n");
  t.link("linked", t.root() / "work");
  GovernanceRecords r = load(t.root());
  EXPECT_EQ(ids(r.contracts), (std::vector<std::string>{"AGENTS.md", "Build/AGENTS.md", "work/active/AGENTS.md",
                                                        "wt/AGENTS.md", "wt/deeper/AGENTS.md"}));
  EXPECT_EQ(reference_paths(r.contracts), ids(r.contracts));
  EXPECT_EQ(r.contracts[0].reference.kind, RecordKind::Contract);
  EXPECT_EQ(r.contracts[0].text, "root contract\n");
  // The root AGENTS.md is a contract and a presence-only path: listed once.
  EXPECT_EQ(std::count(r.input_paths.begin(), r.input_paths.end(), t.root() / "AGENTS.md"), 1);

  // A known worktree inside the root is not entered; the root always is.
  std::vector<fs::path> found;
  find_agents_files(t.root(), t.root(), WorktreeSet{t.root() / "wt"}, found);
  sort_slash_paths(found);
  EXPECT_EQ(relative(t.root(), found),
            (std::vector<std::string>{"AGENTS.md", "Build/AGENTS.md", "work/active/AGENTS.md"}));
}

// A chain of 1,000 nested directories: the contract walk resolves nothing
// per directory, so its cost follows the number of directories (the
// benchmark measures it); here the listing must be right.
TEST(GovernanceLoader, ContractWalkOfADeepChain) {
  GovernedTree t;
  std::string relative_dir;
  std::vector<std::string> expected = {"AGENTS.md"};
  t.write("AGENTS.md", "root\n");
  for (int depth = 1; depth <= 1000; ++depth) {
    relative_dir += depth == 1 ? "d" : "/d";
    if (depth % 250 == 0) {
      t.write(relative_dir + "/AGENTS.md", "level " + std::to_string(depth) + "\n");
      expected.push_back(relative_dir + "/AGENTS.md");
    }
  }
  std::sort(expected.begin(), expected.end());
  GovernanceRecords r = load(t.root());
  EXPECT_EQ(ids(r.contracts), expected);
  ASSERT_EQ(r.contracts.size(), 5u);
  EXPECT_EQ(r.contracts.back().text, "level 1000\n");
  EXPECT_EQ(r.contracts.back().path, t.root() / expected.back());
}

TEST(GovernanceLoader, LinkedWorktreeInsideTheRootIsNotWalked) {
  GovernedTree t;
  testing::init_repo(t.root());
  t.write("AGENTS.md", "root\n");
  t.write("work/active/WI-1/work-item.json", work_item_json("WI-1"));
  testing::commit_all(t.root(), "initial");
  testing::git(t.root(), "worktree add -q nested");
  ASSERT_TRUE(fs::exists(t.root() / "nested/AGENTS.md"));
  GovernanceRecords r = load(t.root());
  EXPECT_EQ(ids(r.contracts), (std::vector<std::string>{"AGENTS.md"}));
  // The worktree's own work items are found by their fixed paths only below
  // the root's "work", never below the worktree.
  EXPECT_EQ(reference_paths(r.work_items), (std::vector<std::string>{"work/active/WI-1/work-item.json"}));
  for (const fs::path& p : r.input_paths) EXPECT_FALSE(is_within(p, t.root() / "nested")) << p;
}

TEST(GovernanceLoader, OverlaysAndResearchPaths) {
  GovernedTree t;
  GovernedTree::write_at(t.outside() / "secret.txt", "outside secret");
  t.write("overlays/a.txt", "overlay a");
  t.write("overlays/bytes.bin", std::string("\xff\x00raw", 5));
  t.write("governance/adopters.json", R"({"adopters":[
    {"consumption":{"type":"vendored","files":[
      {"mode":"overlay","overlay_path":"overlays/a.txt"},
      {"mode":"overlay","overlay_path":"overlays/bytes.bin"},
      {"mode":"overlay","overlay_path":"overlays/missing.txt"},
      {"mode":"overlay","overlay_path":"../outside/secret.txt"},
      {"mode":"copy","overlay_path":"overlays/copy.txt"},
      {"mode":"overlay","overlay_path":7}]}},
    {"consumption":{"type":"linked","files":[{"mode":"overlay","overlay_path":"overlays/linked.txt"}]}},
    {"name":"no consumption"},
    "not an object"]})");
  t.write("research/metadata.json", R"({
    "claim_freshness":{"policy":"research/policy.md"},
    "lifecycle":{"set_documents":[{"path":"research/set.md"},{"nopath":1}],"figure_documents":[{"path":"fig.md"}]},
    "benchmark":{"vantorelbench":{"source":"bench/src.md","documents":[{"path":"bench/doc.md"}],
                                  "range_documents":[{"path":"never.md"}]},
                 "range_documents":[{"path":"range.md"}],"mapping_documents":["map.md",3]},
    "threats":{"documents":["threats.md"]},
    "proposed_state_trace":{"capture":"cap.md","decisions":["d1.md"],"work_item":"wi.md",
                            "implementation_evidence":"impl.md","rollout_evidence":"../../escape.md"}})");
  t.write("research/notes.md", "notes");
  t.write("research/NOTES.MD", "not listed");

  GovernanceRecords r = load(t.root());
  ASSERT_TRUE(r.adopters && r.adopters->document());
  EXPECT_EQ(adopter_overlay_paths(*r.adopters->document()),
            (std::vector<std::string>{"overlays/a.txt", "overlays/bytes.bin", "overlays/missing.txt",
                                      "../outside/secret.txt"}));
  ASSERT_TRUE(r.research_metadata && r.research_metadata->document());
  EXPECT_EQ(research_metadata_paths(*r.research_metadata->document()),
            (std::vector<std::string>{"research/policy.md", "research/set.md", "fig.md", "bench/src.md",
                                      "bench/doc.md", "range.md", "map.md", "threats.md", "cap.md", "d1.md",
                                      "wi.md", "impl.md", "../../escape.md"}));

  ASSERT_EQ(r.overlay_contents.size(), 2u);
  ASSERT_NE(r.overlay_content(t.root() / "overlays/a.txt"), nullptr);
  EXPECT_EQ(*r.overlay_content(t.root() / "overlays/a.txt"), "overlay a");
  EXPECT_EQ(r.overlay_content(t.root() / "overlays/missing.txt"), nullptr);
  // Overlays keep their bytes; only UTF-8 content becomes a text.
  ASSERT_NE(r.overlay_content(t.root() / "overlays/bytes.bin"), nullptr);
  EXPECT_EQ(*r.overlay_content(t.root() / "overlays/bytes.bin"), std::string("\xff\x00raw", 5));
  EXPECT_EQ(r.text_of(t.root() / "overlays/bytes.bin"), nullptr);
  ASSERT_NE(r.text_of(t.root() / "overlays/a.txt"), nullptr);

  EXPECT_EQ(relative(t.root(), r.input_paths),
            (std::vector<std::string>{"bench/doc.md", "bench/src.md", "cap.md", "d1.md", "fig.md",
                                      "governance/adopters.json", "impl.md", "map.md", "overlays/a.txt",
                                      "overlays/bytes.bin", "overlays/missing.txt", "range.md", "research/metadata.json",
                                      "research/notes.md", "research/policy.md", "research/set.md", "threats.md",
                                      "wi.md"}));
}

TEST(GovernanceLoader, LinksLeadingOutsideTheRootCountAsAbsent) {
  GovernedTree t;
  const std::string secret = "SECRET-OUTSIDE-CONTENT";
  fs::path out = t.outside();
  GovernedTree::write_at(out / "owners.json", R"({"scopes":[{"id":")" + secret + R"("}]})");
  GovernedTree::write_at(out / "decisions/ADR-9.md", "---\nid: " + secret + "\n---\n");
  GovernedTree::write_at(out / "item/work-item.json", work_item_json(secret));
  GovernedTree::write_at(out / "status/x/work-item.json", work_item_json(secret));
  GovernedTree::write_at(out / "runs/EV-1.json", R"({"id":")" + secret + R"("})");
  GovernedTree::write_at(out / "research/r.md", secret);
  GovernedTree::write_at(out / "AGENTS.md", secret);
  GovernedTree::write_at(out / "notes/n.md", secret);

  t.link("governance/owners.json", out / "owners.json");
  t.link("decisions", out / "decisions");
  t.write("work/active/WI-1/README.md", "# item\n");
  t.link("work/active/WI-1/work-item.json", out / "item/work-item.json");
  t.link("work/proposed", out / "status");
  t.link("work/notes", out / "notes");
  t.link("evidence/runs", out / "runs");
  t.link("research", out / "research");
  t.link("AGENTS.md", out / "AGENTS.md");
  // A link that stays inside the root is followed.
  t.write("governance/real-invariants.json", R"({"invariants":[]})");
  t.link("governance/invariants.json", t.root() / "governance/real-invariants.json");
  t.link("governance/frozen-surface.json", "real-frozen.json");  // dangling

  GovernanceRecords r = load(t.root());
  EXPECT_FALSE(r.owners);
  EXPECT_TRUE(r.decisions.empty());
  EXPECT_TRUE(r.work_items.empty());
  EXPECT_TRUE(r.evidence_runs.empty());
  EXPECT_TRUE(r.contracts.empty());
  ASSERT_TRUE(r.invariants);
  EXPECT_TRUE(r.invariants->json.ok());
  EXPECT_FALSE(r.frozen_surface);
  EXPECT_EQ(relative(t.root(), r.work_directories), (std::vector<std::string>{"work/active/WI-1"}));
  EXPECT_EQ(relative(t.root(), r.input_paths), (std::vector<std::string>{"governance/invariants.json"}));
  for (const auto& [path, text] : r.texts) EXPECT_EQ(text.find(secret), std::string::npos) << path;

  // The same confinement holds for the public readers.
  EXPECT_FALSE(read_json_file(t.root(), t.root() / "governance/owners.json").ok());
  EXPECT_FALSE(lies_within_root(t.root(), t.root() / "AGENTS.md"));
  EXPECT_TRUE(lies_within_root(t.root(), t.root() / "governance/invariants.json"));
}

// A listed directory reached through a link that stays inside the root is
// listed; a link among its files is never taken, inside or out.
TEST(GovernanceLoader, ListedDirectoryLinkedInsideTheRootIsListed) {
  GovernedTree t;
  t.write("archive/runs/EV-1.json", R"({"id":"EV-1"})");
  t.write("archive/EV-2.json", R"({"id":"EV-2"})");
  t.link("evidence/runs", t.root() / "archive/runs");
  t.link("archive/runs/EV-2.json", t.root() / "archive/EV-2.json");
  GovernanceRecords r = load(t.root());
  EXPECT_EQ(ids(r.evidence_runs), (std::vector<std::string>{"EV-1"}));
}

TEST(GovernanceLoader, DeepOrHugeJsonBecomesAnErrorRecord) {
  GovernedTree t;
  t.write("governance/invariants.json", std::string(200000, '[') + std::string(200000, ']'));
  fs::path huge = t.write("governance/frozen-surface.json", "{}");
  fs::resize_file(huge, (std::uintmax_t{65} << 20));  // sparse: no disk space taken
  GovernanceRecords r = load(t.root());
  ASSERT_TRUE(r.invariants);
  ASSERT_FALSE(r.invariants->json.ok());
  EXPECT_FALSE(r.invariants->json.error().empty());
  ASSERT_TRUE(r.frozen_surface);
  ASSERT_FALSE(r.frozen_surface->json.ok());
  EXPECT_NE(r.frozen_surface->json.error().find("too large"), std::string::npos) << r.frozen_surface->json.error();
  EXPECT_EQ(r.text_of(huge), nullptr);
}

// The least memory bound within which `text` parses: what its parse holds at
// the most, the containers still open included.
std::uint64_t parse_peak(std::string_view text) {
  std::uint64_t low = 0;
  std::uint64_t high = std::uint64_t{1} << 30;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    json::MemoryBound bound{middle};
    if (json::parse(text, bound))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

// One load holds at most a fixed total of file bytes and of what they parse
// to: past it, a further file is too large exactly as a file over the
// per-file limit is. The total is made small here; the product's is 1 GiB.
TEST(GovernanceLoader, ReadsStopAtTheTotalForOneLoad) {
  EXPECT_EQ(kMaxLoadedBytes, std::uint64_t{1} << 30);
  constexpr std::uint64_t kMiB = 1 << 20;
  GovernedTree t;
  std::vector<fs::path> texts;
  for (int i = 0; i < 6; ++i) {
    texts.push_back(t.write("work/notes/part-" + std::to_string(i) + ".txt", ""));
    fs::resize_file(texts.back(), kMiB);  // sparse: no disk space taken
  }
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);

  const GovernanceRecords bounded = load_governance_records(handle, facts, 3 * kMiB + kMiB / 2);
  const std::size_t held =
      std::count_if(texts.begin(), texts.end(), [&](const fs::path& p) { return bounded.text_of(p) != nullptr; });
  EXPECT_EQ(held, 3u);
  const GovernanceRecords whole = load_governance_records(handle, facts);
  for (const fs::path& p : texts) EXPECT_NE(whole.text_of(p), nullptr) << p;

  // A document read after the total is spent carries the per-file limit's
  // error. The evidence runs and assurance mappings have a total of their
  // own, smallest first: the work item is read whatever they take.
  GovernedTree records;
  const std::string item = work_item_json("WI-1");
  const std::uint64_t item_peak = parse_peak(item);
  records.write("work/active/WI-1/work-item.json", item);
  records.write("evidence/runs/EV-0.json", item);
  // More bytes than the first run's parse can leave of the total.
  records.write("evidence/runs/EV-1.json", std::string(item_peak + 100, ' ') + "{}");
  const RepositoryHandle records_handle = open_repository_handle(records.root());
  const GovernanceRecords r =
      load_governance_records(records_handle, load_git_facts(records_handle), item.size() + item_peak);
  ASSERT_EQ(r.work_items.size(), 1u);
  EXPECT_TRUE(r.work_items[0].json.ok());
  ASSERT_EQ(r.evidence_runs.size(), 2u);
  EXPECT_TRUE(r.evidence_runs[0].json.ok());
  ASSERT_FALSE(r.evidence_runs[1].json.ok());
  EXPECT_EQ(r.evidence_runs[1].json.error(), "File too large (os error 27)");
  EXPECT_EQ(relative(records.root(), r.beyond_load_bound), (std::vector<std::string>{"evidence/runs/EV-1.json"}));
}

// A short text can parse to a value many times its size (each small number
// of a list is a whole value): the value counts against the total with the
// bytes, and one that would pass it makes its file too large, as bytes would.
TEST(GovernanceLoader, ParsedValuesCountAgainstTheTotal) {
  std::string numbers = "[0";
  for (int i = 1; i < 1000; ++i) numbers += ",0";
  numbers += "]";
  json::MemoryBound whole{UINT64_MAX};
  ASSERT_TRUE(json::parse(numbers, whole));
  const std::uint64_t peak = parse_peak(numbers);
  ASSERT_GT(whole.held, 10 * numbers.size());

  // The run is the load's first read: its bytes fit, its value just does not.
  GovernedTree t;
  t.write("evidence/runs/EV-1.json", numbers);
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);
  const GovernanceRecords refused = load_governance_records(handle, facts, numbers.size() + peak - 1);
  ASSERT_EQ(refused.evidence_runs.size(), 1u);
  ASSERT_FALSE(refused.evidence_runs[0].json.ok());
  EXPECT_EQ(refused.evidence_runs[0].json.error(), "File too large (os error 27)");
  const GovernanceRecords read = load_governance_records(handle, facts, numbers.size() + peak);
  ASSERT_EQ(read.evidence_runs.size(), 1u);
  EXPECT_TRUE(read.evidence_runs[0].json.ok());

  // What it holds stays counted: a later, larger run needs that much more of
  // the total than beside a run of as many bytes that holds nothing.
  auto least_total_reading = [&](std::string_view run) {
    GovernedTree tree;
    tree.write("evidence/runs/EV-1.json", run);
    tree.write("evidence/runs/EV-2.json", std::string(peak - 2, ' ') + "{}");
    const RepositoryHandle tree_handle = open_repository_handle(tree.root());
    const GitFacts tree_facts = load_git_facts(tree_handle);
    std::uint64_t low = 0;
    std::uint64_t high = std::uint64_t{1} << 20;
    while (low < high) {
      const std::uint64_t middle = low + (high - low) / 2;
      const GovernanceRecords loaded = load_governance_records(tree_handle, tree_facts, middle);
      if (loaded.evidence_runs.size() == 2 && loaded.evidence_runs[1].json.ok())
        high = middle;
      else
        low = middle + 1;
    }
    return low;
  };
  const std::string empty_run = std::string(numbers.size() - 2, ' ') + "{}";
  EXPECT_EQ(least_total_reading(numbers) - least_total_reading(empty_run), whole.held);
}

// A list of `count` small numbers: a short text whose value holds many
// times its size.
std::string number_list(int count) { return vantorel::testing::zero_list(static_cast<std::size_t>(count)); }

// Once a document's parse has met the total, the total stays spent: every
// later file is refused before it is read, so none is parsed again (as a
// hard link to the same large document would be, each up to the bound).
TEST(GovernanceLoader, ADocumentThatMeetsTheTotalSpendsIt) {
  const std::string small = R"({"id":"EV-0"})";
  const std::string numbers = number_list(1000);
  const std::uint64_t small_peak = parse_peak(small);
  GovernedTree t;
  t.write("small.json", small);
  const fs::path big = t.write("big.json", numbers);
  for (int i = 1; i <= 3; ++i) fs::create_hard_link(big, t.root() / ("big-" + std::to_string(i) + ".json"));
  t.write("after.json", small);

  // Room for the small document and every byte of the big ones, not for the
  // value of one big one.
  const std::uint64_t limit = small.size() + small_peak + 4 * numbers.size() + parse_peak(numbers) / 2;
  ReadBudget budget(limit);
  const ReadBudgetScope scope(budget);
  struct Read {
    const char* file;
    bool loads;
    std::uint64_t parsed_after;  // the bytes parsed so far
  };
  const std::uint64_t spent = small.size() + numbers.size();
  const std::vector<Read> reads = {
      {"small.json", true, small.size()},  // under the bound: loads as ever
      {"big.json", false, spent},          // meets it
      {"big-1.json", false, spent},        // refused unread from here on
      {"big-2.json", false, spent},
      {"big-3.json", false, spent},
      {"after.json", false, spent},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.file);
    const JsonDocument document = read_json_file(t.root(), t.root() / read.file);
    EXPECT_EQ(document.ok(), read.loads);
    EXPECT_EQ(budget.parsed_bytes(), read.parsed_after);
    if (!read.loads) {
      EXPECT_EQ(document.error(), "File too large (os error 27)");
      EXPECT_EQ(budget.remaining(), 0u);
    }
  }
}

// K hard links to one over-bound evidence run: each is too large, and the
// load costs what one of them does ("validate" and an apply's post-state
// validation load the records this way).
TEST(GovernanceLoader, LinksToAnOverBoundRunCostWhatOneDoes) {
  const std::string numbers = number_list(1000);
  GovernedTree t;
  const fs::path run = t.write("evidence/runs/EV-1.json", numbers);
  for (int i = 2; i <= 4; ++i) fs::create_hard_link(run, t.root() / ("evidence/runs/EV-" + std::to_string(i) + ".json"));
  t.write("governance/invariants.json", R"({"invariants":[]})");
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);

  ReadBudget budget(4 * numbers.size() + parse_peak(numbers) / 2);
  const GovernanceRecords r = load_governance_records(handle, facts, budget);
  ASSERT_EQ(r.evidence_runs.size(), 4u);
  for (const SourceRecord& record : r.evidence_runs) {
    ASSERT_FALSE(record.json.ok()) << record.path;
    EXPECT_EQ(record.json.error(), "File too large (os error 27)") << record.path;
  }
  const std::string invariants = R"({"invariants":[]})";
  EXPECT_EQ(budget.parsed_bytes(), numbers.size() + invariants.size());
  EXPECT_EQ(relative(t.root(), r.beyond_load_bound),
            (std::vector<std::string>{"evidence/runs/EV-1.json", "evidence/runs/EV-2.json", "evidence/runs/EV-3.json",
                                      "evidence/runs/EV-4.json"}));
  // The governance records draw from a total of their own: what the runs
  // spent leaves them whole.
  ASSERT_TRUE(r.invariants);
  EXPECT_TRUE(r.invariants->json.ok());

  // Within the product's total every one of them loads.
  ReadBudget whole(kMaxLoadedBytes);
  const GovernanceRecords read = load_governance_records(handle, facts, whole);
  for (const SourceRecord& record : read.evidence_runs) EXPECT_TRUE(record.json.ok()) << record.path;
  EXPECT_EQ(whole.parsed_bytes(), 4 * numbers.size() + std::string(R"({"invariants":[]})").size());
}

// The fixed files are read first and the listed records smallest first:
// however large a few work items are, the small records are read. What the
// bound refuses is known by the names its paths give, as records that may
// be present (an id leads the name of its file or directory).
TEST(GovernanceLoader, LargeListedRecordsLeaveTheFixedAndSmallOnesRead) {
  const std::string numbers = number_list(1000);
  const std::string item = work_item_json("002");
  GovernedTree t;
  t.write("work/active/001-samples/work-item.json", numbers);  // listed first, read last
  t.write("work/active/002-small/work-item.json", item);
  t.write("work/proposed/003-samples/work-item.json", numbers);
  t.write("governance/owners.json", R"({"scopes":[]})");
  t.write("VERSION", "1.0.0\n");
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);

  // Room for everything but the value of one list.
  const GovernanceRecords r = load_governance_records(handle, facts, 4096 + parse_peak(item) + parse_peak(numbers) / 2);
  ASSERT_TRUE(r.owners);
  EXPECT_TRUE(r.owners->json.ok());
  EXPECT_NE(r.text_of(t.root() / "VERSION"), nullptr);
  ASSERT_EQ(r.work_items.size(), 3u);  // proposed first
  EXPECT_FALSE(r.work_items[0].json.ok());
  EXPECT_FALSE(r.work_items[1].json.ok());
  EXPECT_TRUE(r.work_items[2].json.ok());
  EXPECT_EQ(relative(t.root(), r.beyond_load_bound),
            (std::vector<std::string>{"work/active/001-samples/work-item.json",
                                      "work/proposed/003-samples/work-item.json"}));
  struct Lookup {
    types::RecordKind kind;
    const char* id;
    bool unread;
  };
  for (const Lookup& lookup : std::vector<Lookup>{{types::RecordKind::WorkItem, "001", true},
                                                  {types::RecordKind::WorkItem, "001-samples", true},
                                                  {types::RecordKind::WorkItem, "003", true},
                                                  {types::RecordKind::WorkItem, "00", false},
                                                  {types::RecordKind::WorkItem, "002", false},
                                                  {types::RecordKind::EvidenceRun, "001", false},
                                                  {types::RecordKind::Scope, "core", false}}) {
    SCOPED_TRACE(lookup.id);
    EXPECT_EQ(r.unread_record(lookup.kind, lookup.id), lookup.unread);
  }

  // A fixed file refused leaves every id of its kind unread.
  t.write("governance/owners.json", numbers);
  ReadBudget share_for_the_bytes(1 << 20, numbers.size() + 16);
  const GovernanceRecords owners_unread = load_governance_records(handle, facts, share_for_the_bytes);
  EXPECT_TRUE(owners_unread.unread(t.root() / "governance/owners.json"));
  EXPECT_TRUE(owners_unread.fixed_file_unread(types::RecordKind::Scope));
  EXPECT_TRUE(owners_unread.unread_record(types::RecordKind::Scope, "core"));
  EXPECT_FALSE(owners_unread.fixed_file_unread(types::RecordKind::Invariant));
  EXPECT_FALSE(owners_unread.unread_record(types::RecordKind::Invariant, "INV-1"));
}

// Each fixed file is read within a share of its own: one past it is refused
// alone, and spends nothing of another fixed file's share or of the listed
// records' total, however much more than that total its value would hold.
TEST(GovernanceLoader, AFixedFilePastItsShareSpendsNothingOfTheOthers) {
  EXPECT_EQ(kFixedFileShare, std::uint64_t{256} << 20);
  const std::string numbers = number_list(4000);
  const std::string item = work_item_json("001");
  GovernedTree t;
  t.write("governance/invariants.json", numbers);  // the first fixed file read
  t.write("governance/frozen-surface.json", numbers);
  t.write("governance/owners.json", R"({"scopes":[]})");
  t.write("VERSION", "1.0.0\n");
  t.write("work/active/001-small/work-item.json", item);
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);

  // A share with room for the bytes of a padded file, not for its value;
  // a total with room for the work item, not for a padded file's value.
  const std::uint64_t share = numbers.size() + parse_peak(numbers) / 2;
  const std::uint64_t total = 4096 + parse_peak(item);
  ASSERT_LT(total, parse_peak(numbers));
  ReadBudget budget(total, share);
  const GovernanceRecords r = load_governance_records(handle, facts, budget);
  EXPECT_EQ(relative(t.root(), r.beyond_load_bound),
            (std::vector<std::string>{"governance/frozen-surface.json", "governance/invariants.json"}));
  ASSERT_TRUE(r.invariants && r.frozen_surface && r.owners);
  EXPECT_EQ(r.invariants->json.error(), "File too large (os error 27)");
  EXPECT_TRUE(r.owners->json.ok());
  EXPECT_NE(r.text_of(t.root() / "VERSION"), nullptr);
  ASSERT_EQ(r.work_items.size(), 1u);
  EXPECT_TRUE(r.work_items[0].json.ok());
  EXPECT_TRUE(r.fixed_file_unread(types::RecordKind::Invariant));
  EXPECT_FALSE(r.fixed_file_unread(types::RecordKind::Scope));
  for (const char* fixed : {"governance/invariants.json", "VERSION", "AGENTS.md", "templates/work-item.json"})
    EXPECT_TRUE(is_fixed_file(t.root(), t.root() / fixed)) << fixed;
  for (const char* listed : {"work/active/001-small/work-item.json", "governance/policies/POL-1.md", "invariants.json"})
    EXPECT_FALSE(is_fixed_file(t.root(), t.root() / listed)) << listed;

  // With the share of the product, both are read.
  ReadBudget product_share(total);
  const GovernanceRecords whole = load_governance_records(handle, facts, product_share);
  EXPECT_TRUE(whole.beyond_load_bound.empty());
  EXPECT_TRUE(whole.invariants->json.ok());
  EXPECT_TRUE(whole.frozen_surface->json.ok());
}

// A fixed file's share is whole for each fixed file, however little the one
// before used of its own: what one leaves is not carried to the next.
TEST(GovernanceLoader, AFixedFileLeavesNothingOfItsShareToTheNext) {
  const std::string numbers = number_list(4000);
  GovernedTree t;
  t.write("governance/invariants.json", R"({"invariants":[]})");  // read first, uses almost nothing
  t.write("governance/frozen-surface.json", numbers);             // read next
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);

  // The padded file needs more than one share, and less than two.
  const std::uint64_t share = numbers.size() + parse_peak(numbers) / 2 + 1024;
  ASSERT_GT(numbers.size() + parse_peak(numbers), share);
  ASSERT_LT(numbers.size() + parse_peak(numbers), 2 * share - 1024);
  ReadBudget budget(std::uint64_t{1} << 30, share);
  const GovernanceRecords r = load_governance_records(handle, facts, budget);
  ASSERT_TRUE(r.invariants && r.frozen_surface);
  EXPECT_TRUE(r.invariants->json.ok());
  ASSERT_FALSE(r.frozen_surface->json.ok()) << "read within the share the invariants left";
  EXPECT_EQ(r.frozen_surface->json.error(), "File too large (os error 27)");
  EXPECT_EQ(relative(t.root(), r.beyond_load_bound), (std::vector<std::string>{"governance/frozen-surface.json"}));
}

// The verification contract is a fixed JSON record: read and parsed within
// its own share, its error kept with it, and unread when past the share.
TEST(GovernanceLoader, TheVerificationContractIsReadWithinItsShare) {
  const std::string numbers = number_list(4000);
  GovernedTree t;
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);
  EXPECT_FALSE(load_governance_records(handle, facts).verification);

  t.write("governance/verification.json", R"({"version":1})");
  const GovernanceRecords read = load_governance_records(handle, facts);
  ASSERT_TRUE(read.verification);
  EXPECT_TRUE(read.verification->json.ok());
  EXPECT_NE(read.text_of(t.root() / "governance/verification.json"), nullptr);  // an input file's text

  t.write("governance/verification.json", numbers);
  ReadBudget budget(std::uint64_t{1} << 30, numbers.size() + parse_peak(numbers) / 2);
  const GovernanceRecords padded = load_governance_records(handle, facts, budget);
  ASSERT_TRUE(padded.verification);
  ASSERT_FALSE(padded.verification->json.ok());
  EXPECT_EQ(padded.verification->json.error(), "File too large (os error 27)");
  EXPECT_TRUE(padded.unread(t.root() / "governance/verification.json"));
  EXPECT_TRUE(padded.fixed_file_unread(types::RecordKind::VerificationContract));
  EXPECT_TRUE(is_fixed_file(t.root(), t.root() / "governance/verification.json"));
}

// A fixed file read as text only that is there but whose text cannot be
// taken is known with why; one absent, or read, has no reason.
TEST(GovernanceLoader, FixedTextsThatCannotBeTakenSayWhy) {
  GovernedTree t;
  t.write("VERSION", "1.0.0\n");
  t.write("RELEASE_LABEL", "1.0.0-rc.1\xff\n");
  t.write("README.md", "# x\n");
  fs::resize_file(t.root() / "README.md", kMaxRepositoryFileBytes + 1);  // sparse: costs no disk
  const RepositoryHandle handle = open_repository_handle(t.root());
  const GitFacts facts = load_git_facts(handle);
  for (LoadExtent extent : {LoadExtent::Whole, LoadExtent::DashboardPage}) {
    const GovernanceRecords r = load_governance_records(handle, facts, kMaxLoadedBytes, nullptr, extent);
    EXPECT_EQ(r.why_unreadable(t.root() / "VERSION"), nullptr);
    EXPECT_EQ(r.why_unreadable(t.root() / "scripts/VANTOREL_VERSION"), nullptr);  // absent
    ASSERT_NE(r.why_unreadable(t.root() / "RELEASE_LABEL"), nullptr);
    EXPECT_EQ(*r.why_unreadable(t.root() / "RELEASE_LABEL"), "could not be read as UTF-8 text");
    ASSERT_NE(r.why_unreadable(t.root() / "README.md"), nullptr);
    EXPECT_EQ(*r.why_unreadable(t.root() / "README.md"), "is larger than the read limit of 67108864 bytes");
  }
}

TEST(RepositoryContext, LoadsFactsRecordsAndReadFacts) {
  GovernedTree t;
  t.write("governance/owners.json", R"({"scopes":[]})");
  t.write("governance/adopters.json",
          R"({"adopters":[{"consumption":{"type":"vendored","files":[{"mode":"overlay","overlay_path":"gone.txt"}]}}]})");
  RepositoryHandle handle = open_repository_handle(t.root());
  RepositoryContext context = load_repository(handle);

  EXPECT_EQ(vantorel::testing::tracked_state(context.git()), TrackedPathsState::NoGitEntry);
  EXPECT_TRUE(context.records().owners);
  EXPECT_EQ(context.repository().root(), handle.root());
  EXPECT_EQ(context.repository().shared_git().get(), handle.shared_git().get());
  EXPECT_EQ(context.identity(), context.identity());
  EXPECT_FALSE(context.identity().is_linked_worktree);

  ASSERT_EQ(context.read_facts().size(), 3u);
  EXPECT_EQ(context.read_facts()[0].path, "gone.txt");
  EXPECT_FALSE(context.read_facts()[0].fingerprint.has_value());
  EXPECT_EQ(context.read_facts()[1].path, "governance/adopters.json");
  ASSERT_TRUE(context.read_facts()[2].fingerprint.has_value());
  EXPECT_EQ(context.read_facts()[2].fingerprint->kind, "file");
}

}  // namespace
}  // namespace vantorel::repository
