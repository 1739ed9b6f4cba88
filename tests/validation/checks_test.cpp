// The validation run over a governed fixture that validates clean: one
// mutation per row, compared as the whole ordered list of findings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "repository/fingerprint.hpp"
#include "support/arrival_order.hpp"
#include "validation/checks.hpp"
#include "validation/fixture.hpp"

namespace vantorel::validation {
namespace {

namespace fs = std::filesystem;
using testing::Finding;
using testing::findings;
using testing::GovernedRepo;

constexpr const char* kInvariants = "governance/invariants.json";
constexpr const char* kFrozen = "governance/frozen-surface.json";
constexpr const char* kOwners = "governance/owners.json";
constexpr const char* kRegistry = "audits/registry.json";
constexpr const char* kDashboard = "audits/reports/dashboard.md";

struct Row {
  std::string name;
  std::function<void(const GovernedRepo&)> mutate;
  std::vector<Finding> expected;
  // Renders the dashboard again after the mutation, so that only the checks
  // under test speak (off for the rows about the dashboard itself).
  bool regenerate = true;
};

std::string invariant(const std::string& members) {
  return R"({"version": 1, "invariants": [)" + members + "]}";
}

TEST(ValidationRun, FixtureIsCleanAndRepeatable) {
  GovernedRepo repo;
  const auto context = testing::load(repo.root());
  const auto first = validate_repository(context).listed();
  EXPECT_EQ(findings(first), std::vector<Finding>{});
  // A file of another kind of mistake, to compare a non-empty list twice.
  repo.write("VERSION", "x\n");
  const auto again = testing::load(repo.root());
  EXPECT_EQ(findings(validate_repository(again).listed()), findings(validate_repository(again).listed()));
}

TEST(ValidationRun, OneMutationPerRow) {
  const std::vector<Row> rows = {
      {"refused surface file, directory of that name ignored",
       [](const GovernedRepo& r) {
         r.write("governance/operator-authority.json", "");
         r.mkdir("governance/admission-policy.json");
       },
       {{"unsupported.semantic-surface", "governance/operator-authority.json",
         "unsupported Rust semantics: WI050 operator authority records are outside WI053"}}},
      {"version with a leading v",
       [](const GovernedRepo& r) { r.write("VERSION", "v1.4.0\n"); },
       {{"release-surface.version-mismatch", "README.md",
         "README advertises release '1.4.0' but VERSION is 'v1.4.0'; update the release line together with VERSION"},
        {"release-label.version-mismatch", "RELEASE_LABEL", "RELEASE_LABEL base '1.4.0' must equal VERSION 'v1.4.0'"},
        {"version.invalid", "VERSION", "VERSION 'v1.4.0' must be semantic (MAJOR.MINOR.PATCH)"}}},
      {"version missing",
       [](const GovernedRepo& r) { r.remove("VERSION"); },
       {{"release-label.version-mismatch", "RELEASE_LABEL", "RELEASE_LABEL base '1.4.0' must equal VERSION ''"},
        {"version.missing", "VERSION", "missing VERSION file"}}},
      {"version of blanks only",
       [](const GovernedRepo& r) { r.write("VERSION", " \t\n"); },
       {{"release-surface.version-mismatch", "README.md",
         "README advertises release '1.4.0' but VERSION is ''; update the release line together with VERSION"},
        {"release-label.version-mismatch", "RELEASE_LABEL", "RELEASE_LABEL base '1.4.0' must equal VERSION ''"},
        {"version.invalid", "VERSION", "VERSION '' must be semantic (MAJOR.MINOR.PATCH)"}}},
      {"release label of another version",
       [](const GovernedRepo& r) { r.write("RELEASE_LABEL", "1.4.1-rc.2\n"); },
       {{"release-label.version-mismatch", "RELEASE_LABEL", "RELEASE_LABEL base '1.4.1' must equal VERSION '1.4.0'"}}},
      {"release label without pre-release",
       [](const GovernedRepo& r) { r.write("RELEASE_LABEL", " 1.4.0\n"); },
       {{"release-label.invalid", "RELEASE_LABEL",
         "RELEASE_LABEL '1.4.0' must be a SemVer pre-release of VERSION (MAJOR.MINOR.PATCH-prerelease[+build], e.g. "
         "2.3.0-rc.1)"}}},
      {"no release label", [](const GovernedRepo& r) { r.remove("RELEASE_LABEL"); }, {}},
      {"README advertises another release",
       [](const GovernedRepo& r) { r.write("README.md", "current release **1.5.0 ** out\n[c](CHANGELOG.md)\n"); },
       {{"release-surface.version-mismatch", "README.md",
         "README advertises release '1.5.0 ' but VERSION is '1.4.0'; update the release line together with "
         "VERSION"}}},
      {"changelog link to a missing file keeps its fragment",
       [](const GovernedRepo& r) { r.write("README.md", "current release **1.4.0**\n[c](MISSING.md#140)\n"); },
       {{"release-surface.link-missing", "README.md", "release changelog link does not resolve: MISSING.md#140"}}},
      {"changelog link leaving the root counts as missing",
       [](const GovernedRepo& r) {
         r.write_at(r.outside() / "CHANGELOG.md", "elsewhere\n");
         r.write("README.md", "current release **1.4.0**\n[c](../outside/CHANGELOG.md)\n");
       },
       {{"release-surface.link-missing", "README.md",
         "release changelog link does not resolve: ../outside/CHANGELOG.md"}}},
      {"changelog link through a link out of the root counts as missing",
       [](const GovernedRepo& r) {
         r.write_at(r.outside() / "CHANGELOG.md", "elsewhere\n");
         r.link("linked.md", r.outside() / "CHANGELOG.md");
         r.write("README.md", "current release **1.4.0**\n[c](linked.md)\n");
       },
       {{"release-surface.link-missing", "README.md", "release changelog link does not resolve: linked.md"}}},
      {"changelog link with a NUL byte names nothing",
       [](const GovernedRepo& r) {
         r.write("README.md", std::string("current release **1.4.0**\n[c](CHANGELOG.md\0x)\n", 46));
       },
       {{"release-surface.link-missing", "README.md",
         std::string("release changelog link does not resolve: CHANGELOG.md\0x", 55)}}},
      {"changelog link to a directory",
       [](const GovernedRepo& r) { r.write("README.md", "current release **1.4.0**\n[c](docs)\n"); },
       {{"release-surface.link-missing", "README.md", "release changelog link does not resolve: docs"}}},
      {"web links and lines without bold are never tested",
       [](const GovernedRepo& r) {
         r.write("README.md", "current release **1.4.0**\n[c](https://example.invalid/missing)\n");
       },
       {}},
      {"release line without bold", [](const GovernedRepo& r) { r.write("README.md", "current release 9.9.9\n"); },
       {}},
      {"root contract missing", [](const GovernedRepo& r) { r.remove("AGENTS.md"); },
       {{"contract.root-missing", "<root>", "missing root AGENTS.md"}}},
      {"unregistered nested contract with a partial _audit",
       [](const GovernedRepo& r) {
         r.write("tools/AGENTS.md", "# Tools\n");
         r.write("tools/_audit/README.md", "x\n");
       },
       {{"contract.audit-companion-incomplete", "tools/AGENTS.md",
         "incomplete _audit companion, missing _audit/alignment-report.md"},
        {"contract.audit-companion-incomplete", "tools/AGENTS.md",
         "incomplete _audit companion, missing _audit/inventory.md"},
        {"contract.unregistered", "tools/AGENTS.md", "nested contract is not registered in audits/registry.json"}}},
      {"unregistered nested contract without _audit",
       [](const GovernedRepo& r) { r.write("tools/AGENTS.md", "# Tools\n"); },
       {{"contract.unregistered", "tools/AGENTS.md", "nested contract is not registered in audits/registry.json"}}},
      {"registered contract missing one companion",
       [](const GovernedRepo& r) { r.remove("docs/_audit/inventory.md"); },
       {{"contract.audit-companion-incomplete", "docs/AGENTS.md",
         "incomplete _audit companion, missing _audit/inventory.md"}}},
      {"invariants missing (the dashboard cannot be judged)",
       [](const GovernedRepo& r) { r.remove(kInvariants); },
       {{"invariants.unreadable", kInvariants, "governance/invariants.json is not valid JSON"}}},
      {"invariants not JSON", [](const GovernedRepo& r) { r.write(kInvariants, "{"); },
       {{"invariants.unreadable", kInvariants, "governance/invariants.json is not valid JSON"}}},
      {"invariants a directory", [](const GovernedRepo& r) {
         r.remove(kInvariants);
         r.mkdir(kInvariants);
       },
       {{"invariants.unreadable", kInvariants, "governance/invariants.json is not valid JSON"}}},
      {"invariants without ids and with blank members",
       [](const GovernedRepo& r) {
         r.write(kInvariants,
                 invariant(R"({"statement": "", "rationale": " ", "escalation": "e", "enforced_by": null},)"
                           R"({"statement": "s", "rationale": "r", "escalation": "e", "enforced_by": "rule"}, "x")"));
       },
       {{"invariants.duplicate-id", kInvariants, "duplicate invariant id ''"},
        {"invariants.field-missing", kInvariants, "invariant  is missing rationale"},
        {"invariants.field-missing", kInvariants, "invariant  is missing statement"},
        {"schema.invalid", kInvariants, "schema invariants/0/statement: '' is shorter than 1 character"},
        {"schema.invalid", kInvariants, "schema invariants/0: 'id' is a required property"},
        {"schema.invalid", kInvariants, "schema invariants/1: 'id' is a required property"},
        {"schema.invalid", kInvariants, "schema invariants/2: 'x' is not of type 'object'"}}},
      {"invariant ids repeated, differing in case, badly formed, a number for a statement",
       [](const GovernedRepo& r) {
         const std::string rest = R"(, "rationale": "r", "escalation": "e", "enforced_by": null})";
         r.write(kInvariants, invariant(R"({"id": "INV-1", "statement": 5)" + rest + R"(,{"id": "inv-1", "statement": "s")" +
                                        rest + R"(,{"id": "INV-1", "statement": "s")" + rest +
                                        R"(,{"id": "INV-1", "statement": "s")" + rest));
       },
       {{"invariants.duplicate-id", kInvariants, "duplicate invariant id 'INV-1'"},
        {"invariants.duplicate-id", kInvariants, "duplicate invariant id 'INV-1'"},
        {"invariants.field-missing", kInvariants, "invariant INV-1 is missing statement"},
        {"schema.invalid", kInvariants, "schema invariants/0/statement: 5 is not of type 'string'"},
        {"schema.invalid", kInvariants, "schema invariants/1/id: 'inv-1' does not match '^INV-[0-9]+$'"}}},
      {"invariants: empty list and no version",
       [](const GovernedRepo& r) { r.write(kInvariants, R"({"invariants": []})"); },
       {{"schema.invalid", kInvariants, "schema <root>: 'version' is a required property"},
        {"schema.invalid", kInvariants, "schema invariants: [] has less than 1 item"}}},
      {"protected entry whose reason is a tab",
       [](const GovernedRepo& r) { r.write(kFrozen, R"({"version": 1, "protected": [{"glob": "src/*", "reason": "\t"}, 3]})"); },
       {{"frozen-surface.reason-missing", kFrozen, "protected entry 'src/*' needs a reason"},
        {"schema.invalid", kFrozen, "schema protected/1: 3 is not of type 'object'"}}},
      {"protected entry without glob or reason",
       [](const GovernedRepo& r) { r.write(kFrozen, R"({"version": 1, "protected": [{"symbols": [1]}]})"); },
       {{"frozen-surface.reason-missing", kFrozen, "protected entry '' needs a reason"},
        {"schema.invalid", kFrozen, "schema protected/0/symbols/0: 1 is not of type 'string'"},
        {"schema.invalid", kFrozen, "schema protected/0: 'glob' is a required property"},
        {"schema.invalid", kFrozen, "schema protected/0: 'reason' is a required property"}}},
      {"frozen surface as an array", [](const GovernedRepo& r) { r.write(kFrozen, "[]"); },
       {{"schema.invalid", kFrozen, "schema <root>: [] is not of type 'object'"}}},
      {"frozen surface missing", [](const GovernedRepo& r) { r.remove(kFrozen); },
       {{"frozen-surface.unreadable", kFrozen, "governance/frozen-surface.json is not valid JSON"}}},
      {"owners: repeated ids, missing patterns, unknown and later scopes",
       [](const GovernedRepo& r) {
         r.write(kOwners, R"({"roles": [{"id": "r", "scopes": ["a", "", "later", "zzz", 4]}, "x"],)"
                          R"( "scopes": [{"id": "a", "paths": ["x"]}, {"id": "a", "paths": [1, 2]},)"
                          R"( {"paths": [""]}, {"paths": []}, {"id": "later", "paths": "x"}, 7]})");
       },
       {{"owners.unknown-scope", kOwners, "role 'r' references unknown scope 'zzz'"},
        {"owners.paths-missing", kOwners, "scope '' must declare non-empty path patterns"},
        {"owners.paths-missing", kOwners, "scope 'a' must declare non-empty path patterns"},
        {"owners.paths-missing", kOwners, "scope 'later' must declare non-empty path patterns"},
        {"owners.duplicate-scope", kOwners, "scope IDs must be unique"},
        {"owners.duplicate-scope", kOwners, "scope IDs must be unique"}}},
      {"owners missing", [](const GovernedRepo& r) { r.remove(kOwners); },
       {{"owners.unreadable", kOwners, "governance/owners.json is not valid JSON"}}},
      {"ownership enforced without git", [](const GovernedRepo& r) {
         r.write(kOwners, R"({"scopes": [{"id": "a", "paths": ["nothing"]}], "enforce_tracked_path_ownership": true})");
       },
       {}},
      {"audit scopes: missing, outside, file, empty, dates out of order and expired",
       [](const GovernedRepo& r) {
         r.write_at(r.outside() / "keep.txt", "x");
         const std::string ok = R"("last_reviewed": "2026-01-01", "next_review": "2099-01-01")";
         r.write(kRegistry, R"({"scopes": [{"path": "nowhere", )" + ok + R"(}, {"path": "../outside", )" + ok +
                                R"(}, {"path": "README.md", )" + ok + R"(}, {}, "skipped",)" +
                                R"( {"path": "docs", "contract": "docs/AGENTS.md", "last_reviewed": "2000-03-10",)" +
                                R"( "next_review": "2000-03-01"}, {"path": ".", "last_reviewed": "2000-01-01",)" +
                                R"( "next_review": "2099-3-09"}]})");
       },
       {{"audit-registry.freshness-expired", kRegistry,
         "audit scope 'docs' freshness expired on 2000-03-01; re-review the scope and advance the registry dates"},
        {"audit-registry.date-order", kRegistry, "audit scope 'docs' review deadline precedes its last review"},
        {"audit-registry.scope-missing", kRegistry, "audit scope does not exist: ../outside"},
        {"audit-registry.scope-missing", kRegistry, "audit scope does not exist: nowhere"},
        {"audit-registry.date-invalid", kRegistry, "last_reviewed must be an ISO date"},
        {"audit-registry.date-invalid", kRegistry, "next_review must be an ISO date"},
        {"audit-registry.date-invalid", kRegistry, "next_review must be an ISO date"}}},
      {"audit scope with a NUL byte names nothing",
       [](const GovernedRepo& r) {
         r.write(kRegistry, R"({"scopes": [{"path": "docs\u0000x", "contract": "docs/AGENTS.md",)"
                            R"( "last_reviewed": "2026-01-01", "next_review": "2099-01-01"}]})");
       },
       {{"audit-registry.scope-missing", kRegistry, std::string("audit scope does not exist: docs\0x", 34)}}},
      {"audit registry missing: nested contracts are unregistered",
       [](const GovernedRepo& r) { r.remove(kRegistry); },
       {{"audit-registry.unreadable", kRegistry, "audits/registry.json is not valid JSON"},
        {"contract.unregistered", "docs/AGENTS.md", "nested contract is not registered in audits/registry.json"}}},
      {"dashboard with CRLF line endings",
       [](const GovernedRepo& r) {
         std::string text = testing::read_file(r.root() / kDashboard), crlf;
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         r.write(kDashboard, crlf);
       },
       {}, false},
      {"dashboard without its final newline",
       [](const GovernedRepo& r) {
         std::string text = testing::read_file(r.root() / kDashboard);
         text.pop_back();
         r.write(kDashboard, text);
       },
       {{"dashboard.stale", kDashboard,
         "generated dashboard is stale; run `vantorel dashboard --root .` and commit the result"}},
       false},
      {"dashboard behind its records",
       [](const GovernedRepo& r) { r.write("decisions/0001-first.md", "# First\n"); },
       {{"dashboard.stale", kDashboard,
         "generated dashboard is stale; run `vantorel dashboard --root .` and commit the result"}},
       false},
      {"dashboard missing", [](const GovernedRepo& r) { r.remove(kDashboard); },
       {{"dashboard.missing", kDashboard, "missing generated dashboard; run `vantorel dashboard --root .`"}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GovernedRepo repo;
    row.mutate(repo);
    if (row.regenerate) repo.regenerate_dashboard();
    EXPECT_EQ(findings(repo.validate()), row.expected);
  }
}

// A file a check reads that is there but cannot be read or judged (one byte
// that is not UTF-8, a size past the read limit) is an error naming the file
// and why: each content below holds a fault of its own, which the bad byte
// or the padding must not hide behind a pass.
TEST(ValidationRun, AFileThatIsThereButCannotBeReadIsAnError) {
  const std::string not_utf8 = "could not be read as UTF-8 text; nothing in it was checked";
  const std::string too_large = "is larger than the read limit of 67108864 bytes; nothing in it was checked";
  struct Case {
    const char* file;
    std::string faulty;  // judged on its own, this content gives an error
    std::string code;
    std::string bad_byte_message;
    std::string too_large_message;
  };
  const std::vector<Case> cases = {
      {"VERSION", "nope\n", "version.unreadable", "VERSION " + not_utf8, "VERSION " + too_large},
      {"RELEASE_LABEL", "garbage\n", "release-label.unreadable", "RELEASE_LABEL " + not_utf8,
       "RELEASE_LABEL " + too_large},
      {"README.md", "The current release **9.9.9** ships.\n", "release-surface.unreadable", "README.md " + not_utf8,
       "README.md " + too_large},
      {"scripts/VANTOREL_VERSION", "9.9.9\n", "dashboard.version-unreadable", "scripts/VANTOREL_VERSION " + not_utf8,
       "scripts/VANTOREL_VERSION " + too_large},
      {"governance/verification.json",
       R"({"version": 1, "profiles": {"ci": {"steps": [{"id": "a", "argv": ["x"], "cwd": "../x"}]}}})",
       "verification.json-invalid",
       "verification contract is not valid JSON: invalid unicode code point at line 1 column 11",
       "verification contract is not valid JSON: File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    {
      SCOPED_TRACE("as written, the content's own fault");
      GovernedRepo repo;
      repo.write(c.file, c.faulty);
      const std::vector<Finding> seen = findings(repo.validate());
      EXPECT_FALSE(seen.empty());
      for (const Finding& finding : seen) EXPECT_NE(std::get<0>(finding), c.code);
    }
    {
      SCOPED_TRACE("one byte that is not UTF-8");
      GovernedRepo repo;
      std::string bad = c.faulty;
      bad.insert(bad.find('"') != std::string::npos ? bad.find('"') + 1 : 0, "\xff");
      repo.write(c.file, bad);
      EXPECT_EQ(findings(repo.validate()), (std::vector<Finding>{{c.code, c.file, c.bad_byte_message}}));
    }
    {
      SCOPED_TRACE("padded past the read limit (a sparse file)");
      GovernedRepo repo;
      repo.write(c.file, c.faulty);
      fs::resize_file(repo.root() / c.file, repository::kMaxRepositoryFileBytes + 1);
      EXPECT_EQ(findings(repo.validate()), (std::vector<Finding>{{c.code, c.file, c.too_large_message}}));
    }
  }
}

TEST(ValidationRun, SeveritiesAreErrorsAndOnlySchemaFindingsCarryAField) {
  GovernedRepo repo;
  repo.write(kInvariants, invariant(R"({"id": "INV-1"})"));
  repo.remove("VERSION");
  repo.regenerate_dashboard();
  const auto diagnostics = repo.validate();
  ASSERT_FALSE(diagnostics.empty());
  for (const types::Diagnostic& d : diagnostics) {
    EXPECT_EQ(d.severity, types::Severity::Error) << d.code;
    EXPECT_EQ(d.field.has_value(), d.code == "schema.invalid") << d.code;
    EXPECT_FALSE(d.record || d.related_records || d.suggested_actions);
  }
}

TEST(ValidationRun, SameMessageAndPathKeepCheckOrder) {
  // Check 5 and a store finding both speak about "<root>" with one message:
  // equal keys keep the order the checks appended them in.
  GovernedRepo repo;
  ValidationOptions options;
  options.verify_graph = [](const std::filesystem::path&, types::ListBounds, FunctionRef<void(GraphFinding)> report) {
    report({"graph.b", "missing root AGENTS.md"});
    return std::uint64_t{0};
  };
  repo.remove("AGENTS.md");
  repo.regenerate_dashboard();
  const auto diagnostics = repo.validate(options);
  ASSERT_EQ(diagnostics.size(), 2u);
  EXPECT_EQ(diagnostics[0].code, "contract.root-missing");
  EXPECT_EQ(diagnostics[1].code, "graph.b");
}

TEST(GraphStatusCheck, StoreFindingsBecomeErrorsOnTheRoot) {
  struct Case {
    std::string name;
    std::vector<GraphFinding> store;
    std::vector<Finding> expected;
  };
  const std::vector<Case> cases = {
      {"no store", {{"graph.absent", "durable graph manifest is missing"}}, {}},
      {"unsupported schema version",
       {{"graph.schema-unsupported", "unsupported graph schema version 9"}},
       {{"graph.schema-unsupported", "<root>", "unsupported graph schema version 9"}}},
      {"malformed manifest",
       {{"graph.manifest-invalid", "durable graph manifest is not valid JSON: EOF"}},
       {{"graph.manifest-invalid", "<root>", "durable graph manifest is not valid JSON: EOF"}}},
      {"a directory named manifest.json, with several findings",
       {{"graph.manifest-unreadable", "b: unable to read manifest"},
        {"graph.absent", "ignored"},
        {"graph.shard-missing", "a: shard missing"}},
       {{"graph.shard-missing", "<root>", "a: shard missing"},
        {"graph.manifest-unreadable", "<root>", "b: unable to read manifest"}}},
      {"sound store", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GovernedRepo repo;
    std::filesystem::path asked;
    ValidationOptions options;
    options.verify_graph = [&](const std::filesystem::path& root, types::ListBounds,
                               FunctionRef<void(GraphFinding)> report) {
      asked = root;
      for (const GraphFinding& finding : c.store) report(finding);
      return std::uint64_t{0};
    };
    const auto diagnostics = repo.validate(options);
    EXPECT_EQ(findings(diagnostics), c.expected);
    EXPECT_EQ(asked, repo.root());
    for (const auto& d : diagnostics) EXPECT_EQ(d.severity, types::Severity::Error);
  }
  // Without a verifier the repository is judged as one without a store.
  GovernedRepo repo;
  EXPECT_TRUE(repo.validate().empty());
}

// Ownership of tracked paths needs a git working tree.
TEST(OwnersCheck, TrackedPathOwnership) {
  struct Case {
    std::string name;
    std::string owners;
    std::vector<Finding> expected;
    bool enforce_disjoint = false;
  };
  const std::string scopes =
      R"("scopes": [{"id": "b", "paths": ["docs/*"]}, {"id": "a", "paths": ["*.txt", "governance/*", "docs/b.md"]},)"
      R"( {"id": "a", "paths": ["a.txt"]}])";
  const std::vector<Case> cases = {
      {"enforced",
       "{" + scopes + R"(, "enforce_tracked_path_ownership": true, "concurrency": {"enforce_disjoint_active_scopes": true}})",
       {{"owners.duplicate-scope", kOwners, "scope IDs must be unique"},
        {"owners.overlapping-tracked-path", kOwners, "tracked path 'docs/b.md' has multiple owner scopes: a, b"},
        {"owners.unowned-tracked-path", kOwners, "tracked path 'lib/x.rs' has no owner scope"}},
       true},
      {"switch given as a string",
       "{" + scopes + R"(, "enforce_tracked_path_ownership": "true", "concurrency": "yes"})",
       {{"owners.duplicate-scope", kOwners, "scope IDs must be unique"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantorel::testing::GovernedTree tree;
    tree.write("a.txt", "a");
    tree.write("docs/b.md", "b");
    tree.write("lib/x.rs", "x");
    tree.write(kOwners, c.owners);
    vantorel::testing::init_repo(tree.root());
    vantorel::testing::commit_all(tree.root(), "fixture");
    const auto loaded = testing::load(tree.root());
    ValidationContext context = load_validation_context(loaded);
    const OwnerFacts facts = check_owners(context);
    EXPECT_EQ(findings(vantorel::testing::in_arrival_order(context.diagnostics)), c.expected);
    EXPECT_EQ(facts.scope_ids.ids(), (std::set<std::string, std::less<>>{"a", "b"}));
    EXPECT_EQ(facts.enforce_disjoint_active_scopes, c.enforce_disjoint);
  }
}

TEST(AuditRegistryCheck, FixedTodayDecidesFreshness) {
  struct Case {
    const char* next_review;
    std::vector<Finding> expected;
  };
  const Case cases[] = {
      {"2026-03-09",
       {{"audit-registry.freshness-expired", kRegistry,
         "audit scope '.' freshness expired on 2026-03-09; re-review the scope and advance the registry dates"}}},
      {"2026-03-10", {}},
      {"2026-03-11", {}},
  };
  for (const Case& c : cases) {
    GovernedRepo repo;
    repo.write(kRegistry, std::string(R"({"scopes": [{"path": ".", "last_reviewed": "2026-01-01", "next_review": ")") +
                              c.next_review + "\"}]}");
    const auto loaded = testing::load(repo.root());
    ValidationContext context = load_validation_context(loaded);
    context.today = "2026-03-10";
    check_audit_registry(context);
    EXPECT_EQ(findings(vantorel::testing::in_arrival_order(context.diagnostics)), c.expected) << c.next_review;
  }
}

TEST(ValidationContext, EvidenceRunIdsComeFromParsedRecords) {
  GovernedRepo repo;
  repo.write("evidence/runs/a.json", R"({"id": "EV-2"})");
  repo.write("evidence/runs/b.json", R"({"id": "EV-1"})");
  repo.write("evidence/runs/c.json", R"({"id": "EV-1"})");
  repo.write("evidence/runs/d.json", R"({"id": 4})");
  repo.write("evidence/runs/e.json", "[");
  const auto loaded = testing::load(repo.root());
  const ValidationContext context = load_validation_context(loaded);
  EXPECT_EQ(context.evidence_run_ids.ids(), (std::set<std::string, std::less<>>{"EV-1", "EV-2"}));
  EXPECT_TRUE(context.work_item_ids.ids().empty());
  EXPECT_FALSE(context.today.has_value());
  // The context borrows what the loader returned.
  EXPECT_EQ(&context.records, &loaded.records());
}

}  // namespace
}  // namespace vantorel::validation
