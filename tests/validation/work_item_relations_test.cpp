// Check 9's relation rules (dependencies, cycles, active-scope conflicts),
// check 10 (orphan work directories), and the whole run now that check 9
// fills the work records the dashboard is judged against.
#include <gtest/gtest.h>

#include "support/arrival_order.hpp"
#include "validation/work_item_fixture.hpp"
#include "types/finding_bounds.hpp"
#include "validation/validation.hpp"
#include "validation/work_relations.hpp"

namespace vantorel::validation {
namespace {

using testing::GovernedRepo;
using types::kMaxMessageBytes;
using testing::parse_value;
using testing::Seen;
using testing::set;
using testing::work_item;
using testing::work_item_findings;
using testing::write_item;

// Items given as (id, status, dependencies), written to <status>/<id>-item.
struct Spec {
  const char* id;
  const char* status;
  // The order matters: the cycle search and the dependency findings follow it.
  std::vector<std::string> depends_on;
};

// Changes only the dependencies of an otherwise valid item, so that an active item gives no
// findings apart from those its relations cause.
void write_items(const GovernedRepo& repo, const std::vector<Spec>& specs) {
  for (const Spec& spec : specs) {
    json::Value item = work_item(spec.id, spec.status);
    json::Array deps;
    for (const std::string& d : spec.depends_on) deps.emplace_back(d);
    set(item, "depends_on", json::Value(std::move(deps)));
    // This overload takes the directory from the item's own id and status, giving
    // work/<status>/<id>-item.
    write_item(repo, item);
  }
}

// Takes the message before the path, while Seen holds the path before the message. All are
// strings, so swapped arguments would compile and show up only as a failed comparison.
Seen relation_error(std::string code, std::string message, std::string path) {
  return {std::move(code), std::move(path), std::move(message), "error"};
}

// Must build the same path as the two-argument write_item, or the expected findings would point at
// records that were not written.
std::string record(const char* status, const char* id) {
  return std::string("work/") + status + "/" + id + "-item/work-item.json";
}

// A cycle is printed from the item the search comes back to, and reported on the record whose
// dependency closes it. For 001 -> 002 -> 003 -> 001 that is the record of 003, the last name
// before the repeat.
TEST(WorkItemRelations, Cycles) {
  struct Case {
    std::string name;
    std::vector<Spec> items;
    std::vector<Seen> expected;
  };
  // When several items lead into one cycle, it is reported once and without the way in: from 001
  // the search goes 003, 004, 003, so the text starts at 003, and coming from 002 later adds
  // nothing. Where 001 lists 003 before 002, the cycle through 003 comes first. In the diamond,
  // 004 is reached twice but never from itself, so meeting an item again is not enough to make a
  // cycle.
  const Case cases[] = {
      {"three items",
       {{"001", "active", {"002"}}, {"002", "active", {"003"}}, {"003", "active", {"001"}}},
       {relation_error("work.dependency-cycle", "dependency cycle: 001 -> 002 -> 003 -> 001",
                       record("active", "003"))}},
      {"two items",
       {{"001", "active", {"002"}}, {"002", "active", {"001"}}},
       {relation_error("work.dependency-cycle", "dependency cycle: 001 -> 002 -> 001", record("active", "002"))}},
      {"self",
       {{"001", "active", {"001"}}},
       {relation_error("work.dependency-cycle", "dependency cycle: 001 -> 001", record("active", "001"))}},
      {"two disjoint cycles",
       {{"001", "active", {"002"}}, {"002", "active", {"001"}}, {"003", "active", {"004"}}, {"004", "active", {"003"}}},
       {relation_error("work.dependency-cycle", "dependency cycle: 001 -> 002 -> 001", record("active", "002")),
        relation_error("work.dependency-cycle", "dependency cycle: 003 -> 004 -> 003", record("active", "004"))}},
      {"one cycle reached from several nodes",
       {{"001", "active", {"003"}}, {"002", "active", {"003"}}, {"003", "active", {"004"}}, {"004", "active", {"003"}}},
       {relation_error("work.dependency-cycle", "dependency cycle: 003 -> 004 -> 003", record("active", "004"))}},
      {"two cycles through one node, dependencies in list order",
       {{"001", "active", {"003", "002"}}, {"002", "active", {"001"}}, {"003", "active", {"001"}}},
       {relation_error("work.dependency-cycle", "dependency cycle: 001 -> 003 -> 001", record("active", "003")),
        relation_error("work.dependency-cycle", "dependency cycle: 001 -> 002 -> 001", record("active", "002"))}},
      {"no cycle in a diamond",
       {{"001", "active", {"002", "003"}},
        {"002", "active", {"004"}},
        {"003", "active", {"004"}},
        {"004", "active", {}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GovernedRepo repo;
    write_items(repo, c.items);
    // Compares the full list in arrival order, so an extra, repeated or reordered cycle fails too.
    EXPECT_EQ(work_item_findings(repo), c.expected);
  }
}

TEST(WorkItemRelations, RepeatedDependencyClosesItsCycleOnce) {
  GovernedRepo repo;
  // The schema objects to the repeated entry, but both entries are the same edge from 002 to 001,
  // so one cycle is expected rather than two.
  write_items(repo, {{"001", "active", {"002"}}, {"002", "active", {"001", "001"}}});
  EXPECT_EQ(
      work_item_findings(repo),
      (std::vector<Seen>{
          relation_error("schema.invalid", "schema depends_on: ['001','001'] has non-unique elements",
                         record("active", "002")),
          relation_error("work.dependency-cycle", "dependency cycle: 001 -> 002 -> 001", record("active", "002"))}));
}

TEST(WorkItemRelations, DuplicateIdsCycleOnTheFirstRecord) {
  GovernedRepo repo;
  write_items(repo, {{"001", "active", {"002"}}, {"002", "active", {}}});
  // Only this second record of 002 depends on 001. The cycle is still found, because dependencies
  // are followed by id, and it is reported on the first record with that id, which has no
  // dependencies of its own.
  json::Value second = work_item("002", "blocked");
  set(second, "depends_on", parse_value(R"(["001"])"));
  write_item(repo, "blocked", "002-again", second);
  EXPECT_EQ(
      work_item_findings(repo),
      (std::vector<Seen>{
          relation_error("work.duplicate-id", "duplicate id also used by " + record("active", "002"),
                         "work/blocked/002-again/work-item.json"),
          relation_error("work.dependency-cycle", "dependency cycle: 001 -> 002 -> 001", record("active", "002"))}));
}

TEST(WorkItemRelations, UnknownAndProposedDependencies) {
  GovernedRepo repo;
  // Depending on proposed work is an error for the active 001 and the completed 005, but not for
  // the blocked 004 or the proposed 006.
  write_items(repo, {{"001", "active", {"002", "009", "003"}},
                     {"002", "proposed", {}},
                     {"004", "blocked", {"002"}},
                     {"005", "completed", {"002"}},
                     {"006", "proposed", {"002"}}});
  // A record that does not read: its id is unknown and no cycle runs through it.
  repo.write("work/active/003-item/work-item.json", "{");
  repo.write("work/active/003-item/README.md", "x\n");
  auto findings = work_item_findings(repo);
  // The first finding is read and erased below, which needs a list that is not empty.
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(std::get<0>(findings[0]), "work.json-invalid");
  // Only the code of the unreadable record's finding is checked; with it removed, the rest can be
  // compared exactly.
  findings.erase(findings.begin());
  const std::string tail = "; proposed work is not accepted implementation authority";
  // The pending criterion of 005 comes before the relation errors of 001, so the rules on single
  // items finish before the relation rules begin. It is there because work_item gives every item a
  // pending AC-1, which a completed item may not have. The errors of 001 follow its dependency
  // list: 002, 009, 003.
  EXPECT_EQ(
      findings,
      (std::vector<Seen>{
          relation_error("work.completed-pending-criterion", "completed item has pending criterion AC-1",
                         record("completed", "005")),
          relation_error("work.proposed-dependency", "active work item depends on proposed work item '002'" + tail,
                         record("active", "001")),
          relation_error("work.unknown-dependency", "unknown dependency '009'", record("active", "001")),
          relation_error("work.unknown-dependency", "unknown dependency '003'", record("active", "001")),
          relation_error("work.proposed-dependency", "completed work item depends on proposed work item '002'" + tail,
                         record("completed", "005")),
      }));
}

TEST(WorkItemRelations, ActiveScopeConflictsFollowTheSwitch) {
  GovernedRepo repo;
  // Writes an item whose claim is its owner scope together with its affected scopes.
  auto scoped = [&](const char* id, const char* status, const char* owner, const char* affected) {
    json::Value item = work_item(id, status);
    set(item, "owner_scope", owner);
    set(item, "affected_scopes", parse_value(affected));
    write_item(repo, item);
  };
  // The claims are 001: api, docs; 002: api, docs, core; 003: core; 004: api; 005: web. So 001 and
  // 002 overlap on api and docs, and 002 and 003 on core. A blocked item takes part in conflicts
  // as an active one does, a proposed one (004) does not, and 005 overlaps with nothing.
  scoped("001", "active", "api", R"(["docs"])");
  scoped("002", "active", "api", R"(["docs", "core"])");
  scoped("003", "blocked", "core", "[]");
  scoped("004", "proposed", "api", "[]");
  scoped("005", "active", "web", "[]");
  // Left without its closing brace so that each write below can end the object with or without the
  // concurrency setting.
  const char* owners = R"({"scopes": [{"id": "core", "paths": ["*"]}, {"id": "api", "paths": ["a"]},)"
                       R"( {"id": "docs", "paths": ["d"]}, {"id": "web", "paths": ["w"]}])";
  repo.write("governance/owners.json", std::string(owners) + "}");
  EXPECT_EQ(work_item_findings(repo), std::vector<Seen>{});

  repo.write("governance/owners.json",
             std::string(owners) + R"(, "concurrency": {"enforce_disjoint_active_scopes": true}})");
  // Each overlapping pair is reported once, on the earlier record, with the later one named in the
  // message.
  EXPECT_EQ(work_item_findings(repo),
            (std::vector<Seen>{
                relation_error("work.active-scope-conflict", "active scope conflict with 002 on api, docs",
                               record("active", "001")),
                relation_error("work.active-scope-conflict", "active scope conflict with 003 on core",
                               record("active", "002")),
            }));

  // The switch must be the boolean true; the string "true" leaves the rule off. Any complaint of
  // check 8 about the owners file would not show here, as work_item_findings drops that check's
  // findings.
  repo.write("governance/owners.json",
             std::string(owners) + R"(, "concurrency": {"enforce_disjoint_active_scopes": "true"}})");
  EXPECT_EQ(work_item_findings(repo), std::vector<Seen>{});
}

TEST(WorkItemRelations, LongChainsUseNoDeepRecursion) {
  // 20,000 items in one chain closed into a cycle, checked without a
  // repository: the relation rules only read the context's work records.
  GovernedRepo repo;
  // Gives a context with no work records of its own; the loop below adds them in memory.
  const auto loaded = testing::load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  constexpr int kItems = 20000;
  // Pads to five digits, 7 becoming "00007", so that text order equals numeric order and every
  // name has the same length, which the byte count below relies on.
  auto id_of = [](int i) {
    std::string id = std::to_string(i);
    return std::string(id.size() < 5 ? 5 - id.size() : 0, '0') + id;
  };
  for (int i = 0; i < kItems; ++i) {
    types::WorkItem item;
    item.id = id_of(i);
    item.status = "active";
    // The remainder closes the chain: item 19999 depends on item 0. A search that called itself
    // for each dependency would go 20,000 calls deep.
    item.depends_on = {id_of((i + 1) % kItems)};
    context.work_item_ids.insert(item.id);
    // The path is built from the id before the item is moved away, because the elements of a
    // braced list are evaluated from left to right.
    context.work_records.push_back(WorkRecord{repo.root() / ("w" + item.id), std::move(item)});
  }
  check_dependency_cycles(context);
  // An ASSERT, as the next line reads the first diagnostic.
  ASSERT_EQ(context.diagnostics.total(), 1u);
  const types::Diagnostic cycle = vantorel::testing::in_arrival_order(context.diagnostics)[0];
  // The search starts at 00000, so the last item is the one that closes the cycle, and its path is
  // shown relative to the root.
  EXPECT_EQ(cycle.path, "w" + id_of(kItems - 1));
  EXPECT_TRUE(cycle.message.starts_with("dependency cycle: 00000 -> 00001 -> "));
  // The cycle's 20,001 names pass the length a message keeps: the rest is
  // counted, not listed.
  const std::size_t whole = std::string("dependency cycle: ").size() + 20001 * 5 + 20000 * 4;
  // The full text is 18 + 20001 * 5 + 20000 * 4 = 180023 bytes: the prefix, the names with the
  // first one repeated at the end, and the arrows between them. The marker must give that total
  // less the bytes kept.
  EXPECT_TRUE(cycle.message.ends_with("\u2026(" + std::to_string(whole - kMaxMessageBytes) + " bytes cut)"))
      << cycle.message.substr(kMaxMessageBytes - 20);
}

TEST(OrphanWorkDirectories, PlanningContentWithoutRecord) {
  const std::string message =
      "work directory holds planning content (README/AGENTS/_audit) but no work-item.json; it is invisible to the "
      "ledger, validator, and dashboard (record it with `vantorel new work-item` or `vantorel import-plan`, or move "
      "it out of work/)";
  GovernedRepo repo;
  repo.write("work/notes/README.md", "x\n");                       // outside the status directories
  repo.write("work/active/005-x/README.md", "x\n");                // an item directory without a record
  repo.write("work/blocked/006-x/AGENTS.md", "x\n");               // a contract
  repo.write("work/deferred/007-x/_audit/report.md", "x\n");       // a file directly in _audit
  repo.write("work/deferred/008-x/_audit/deep/report.md", "x\n");  // only deeper: not planning content
  // A file whose name merely begins with _audit does not count as the _audit directory.
  repo.write("work/deferred/008-x/_auditx.md", "x\n");
  repo.write("work/completed/009-x/work-item.json", "{");  // a broken record still claims it
  repo.write("work/completed/009-x/README.md", "x\n");
  // Directories whose names begin with a dot or an underscore are passed over, both directly under
  // work and inside a status directory, even with a README.
  repo.write("work/.hidden/README.md", "x\n");
  repo.write("work/_drafts/README.md", "x\n");
  repo.write("work/active/_x/README.md", "x\n");
  repo.write("work/active/.y/README.md", "x\n");
  // A file directly under work, an empty directory and one holding only other notes are not
  // planning content either.
  repo.write("work/loose.md", "x\n");
  repo.mkdir("work/empty");
  repo.write("work/other/notes.md", "x\n");
  const auto loaded = testing::load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  check_orphan_work_directories(context);
  // The findings come in path order, although work/notes was written first.
  EXPECT_EQ(testing::seen(vantorel::testing::in_arrival_order(context.diagnostics)),
            (std::vector<Seen>{relation_error("work.orphan-directory", message, "work/active/005-x"),
                               relation_error("work.orphan-directory", message, "work/blocked/006-x"),
                               relation_error("work.orphan-directory", message, "work/deferred/007-x"),
                               relation_error("work.orphan-directory", message, "work/notes")}));
}

TEST(WorkItemRun, DashboardIsJudgedAgainstTheWorkRecords) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  write_item(repo, work_item("002", "proposed"));
  // Written before the dashboard was regenerated: it shows 001 as active.
  EXPECT_EQ(testing::findings(repo.validate()),
            (std::vector<testing::Finding>{{"dashboard.stale", "audits/reports/dashboard.md",
                                            "generated dashboard is stale; run `vantorel dashboard --root .` and "
                                            "commit the result"}}));
  // Regenerated from the records now on disk, which gives the run without findings that the later
  // steps build on.
  ASSERT_TRUE(repo.regenerate_dashboard());
  EXPECT_EQ(testing::findings(repo.validate()), std::vector<testing::Finding>{});

  // A record that does not read is left out of the work records, so the
  // dashboard is still judged and still fresh.
  repo.write("work/blocked/003-x/work-item.json", "[]");
  // The record above is valid JSON but an array, so the message is about the missing object, not
  // about syntax.
  repo.write("work/blocked/003-x/README.md", "x\n");
  EXPECT_EQ(testing::findings(repo.validate()),
            (std::vector<testing::Finding>{
                {"work.json-invalid", "work/blocked/003-x/work-item.json", "expected a JSON object"}}));

  // A status change moves the item between the dashboard's rows.
  repo.remove("work/blocked/003-x");
  json::Value moved = work_item("001", "blocked");
  // The status is part of the path, so the old directory has to go; otherwise id 001 would exist
  // in two records.
  repo.remove("work/active/001-item");
  write_item(repo, moved);
  // One finding is expected because the dashboard still shows the old status; the regeneration
  // below clears it.
  EXPECT_EQ(testing::findings(repo.validate()).size(), 1u);
  ASSERT_TRUE(repo.regenerate_dashboard());
  EXPECT_EQ(testing::findings(repo.validate()), std::vector<testing::Finding>{});
}

TEST(WorkItemRun, ChecksNineAndTenInTheSortedList) {
  GovernedRepo repo;
  write_items(repo, {{"001", "active", {"002"}}, {"002", "active", {"001"}}});
  repo.write("work/notes/README.md", "x\n");
  // Done after the items are written, so that a stale dashboard does not join the expected list.
  ASSERT_TRUE(repo.regenerate_dashboard());
  const auto all = testing::findings(repo.validate());
  // Unlike the tests above, this goes through the whole run, so the exact list also requires the
  // other checks to stay silent on these records.
  EXPECT_EQ(all, (std::vector<testing::Finding>{
                     {"work.dependency-cycle", record("active", "002"), "dependency cycle: 001 -> 002 -> 001"},
                     {"work.orphan-directory", "work/notes",
                      "work directory holds planning content (README/AGENTS/_audit) but no work-item.json; it is "
                      "invisible to the ledger, validator, and dashboard (record it with `vantorel new work-item` or "
                      "`vantorel import-plan`, or move it out of work/)"}}));
}

}  // namespace
}  // namespace vantorel::validation
