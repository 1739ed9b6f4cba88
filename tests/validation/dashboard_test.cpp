// The dashboard text line by line, its refusals, and the freshness check.
#include <gtest/gtest.h>

#include "support/arrival_order.hpp"
#include "validation/checks.hpp"
#include "validation/fixture.hpp"
#include "validation/shared.hpp"

namespace vantorel::validation {
namespace {

using testing::GovernedRepo;

// Pins today's date at 2026-03-10 for one test.
class FixedToday {
 public:
  FixedToday() : before_(set_unix_seconds_source([] { return std::int64_t{1773100800}; })) {}
  ~FixedToday() { set_unix_seconds_source(before_); }

 private:
  UnixSecondsSource before_;
};

types::WorkItem item(std::string id, std::string title, std::string status) {
  types::WorkItem w;
  w.id = std::move(id);
  w.title = std::move(title);
  w.status = std::move(status);
  return w;
}

std::string text_of(const std::filesystem::path& root, const std::vector<WorkRecord>& work) {
  const auto loaded = testing::load(root);
  ValidationContext context = load_validation_context(loaded);
  context.work_records = work;
  return dashboard_text(context).value_or("(nothing)");
}

TEST(Dashboard, EveryLineOfTheText) {
  FixedToday today;
  ASSERT_EQ(today_utc(), "2026-03-10");
  vantorel::testing::GovernedTree tree;
  tree.write("AGENTS.md", "x");
  tree.write("scripts/VANTOREL_VERSION", "  2.0.0 \n");
  tree.write("VERSION", "1.0.0\n");
  tree.write("governance/invariants.json", R"({"invariants": [{}, {}, "x"]})");
  tree.write("governance/frozen-surface.json", "[]");
  tree.write("audits/registry.json",
             R"({"scopes": [{"path": "a", "next_review": "2026-03-09"}, {"next_review": "2026-03-09"},)"
             R"( {"path": "today", "next_review": "2026-03-10"}, {"path": "word", "next_review": "soon"},)"
             R"( {"path": "num", "next_review": 5}, "string"]})");
  tree.write("audits/findings/f1.json", "{}");
  tree.write("decisions/0001-a.md", "# A\n");
  tree.write("decisions/0002-b.md", "# B\n");
  tree.write("governance/policies/p.md", "# P\n");
  tree.write("evidence/runs/1.json", "{}");
  tree.write("evidence/runs/2.json", "{");
  tree.write("evidence/runs/3.json", "[]");
  const std::vector<WorkRecord> work = {
      {"w1", item("WI-001", "First", "active")},    {"w2", item("WI-002", "Second", "Active")},
      {"w3", item("WI-003", "Third", "blocked")},   {"w4", item("WI-004", "Fourth", "completed")},
      {"w5", item("WI-005", "Fifth", "proposed")},  {"w6", item("WI-006", "Sixth: more", "active")},
  };
  EXPECT_EQ(text_of(tree.root(), work),
            "# Repository Dashboard\n"
            "\n"
            "> Canonically generated from source records. Do not edit manually.\n"
            "> Validation fails when this file differs from `vantorel dashboard` output.\n"
            "> Vantorel spec version: 2.0.0\n"
            "\n"
            "## Health\n"
            "\n"
            "| Metric | Count |\n"
            "| --- | ---: |\n"
            "| Invariants | 2 |\n"
            "| Frozen-surface entries | 0 |\n"
            "| Scope contracts | 1 |\n"
            "| Audit registry entries | 5 |\n"
            "| Audit findings | 1 |\n"
            "| Decision records | 2 |\n"
            "| Policy records | 1 |\n"
            "| Evidence runs | 3 |\n"
            "\n"
            "## Work\n"
            "\n"
            "| Status | Count |\n"
            "| --- | ---: |\n"
            "| proposed | 1 |\n"
            "| active | 2 |\n"
            "| blocked | 1 |\n"
            "| deferred | 0 |\n"
            "| completed | 1 |\n"
            "\n"
            "## Audit freshness\n"
            "\n"
            "| Scope | Review was due |\n"
            "| --- | --- |\n"
            "| a | 2026-03-09 |\n"
            "|  | 2026-03-09 |\n"
            "\n"
            "## Active items\n"
            "\n"
            "- WI-001: First (active)\n"
            "- WI-003: Third (blocked)\n"
            "- WI-006: Sixth: more (active)\n");
}

// Each row changes one source of an otherwise empty repository and names the
// lines that differ from the empty dashboard.
TEST(Dashboard, LineRows) {
  FixedToday today;
  const std::string head =
      "# Repository Dashboard\n\n> Canonically generated from source records. Do not edit manually.\n"
      "> Validation fails when this file differs from `vantorel dashboard` output.\n";
  auto body = [](std::string registry_rows, std::string freshness, std::string active) {
    return "\n## Health\n\n| Metric | Count |\n| --- | ---: |\n| Invariants | 0 |\n| Frozen-surface entries | 0 |\n"
           "| Scope contracts | 0 |\n| Audit registry entries | " +
           registry_rows +
           " |\n| Audit findings | 0 |\n| Decision records | 0 |\n| Policy records | 0 |\n| Evidence runs | 0 |\n"
           "\n## Work\n\n| Status | Count |\n| --- | ---: |\n| proposed | 0 |\n| active | " +
           std::string(active.empty() ? "0" : "1") +
           " |\n| blocked | 0 |\n| deferred | 0 |\n| completed | 0 |\n\n## Audit freshness\n\n" + freshness +
           "\n## Active items\n\n" + (active.empty() ? std::string("No active or blocked work.\n") : active);
  };
  const std::string fresh = "All audit scopes are within their review cadence.\n";
  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<WorkRecord> work;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"no version file", {}, {}, head + "> Vantorel spec version: unknown\n" + body("0", fresh, "")},
      {"VERSION only", {{"VERSION", "\t3.1.0\r\n"}}, {}, head + "> Vantorel spec version: 3.1.0\n" + body("0", fresh, "")},
      {"a blank scripts/VANTOREL_VERSION wins over VERSION",
       {{"scripts/VANTOREL_VERSION", " \n"}, {"VERSION", "3.1.0\n"}},
       {},
       head + "> Vantorel spec version: \n" + body("0", fresh, "")},
      {"registry scopes with two objects and a string",
       {{"audits/registry.json", R"({"scopes": [{"path": "x"}, {"next_review": "2026-03-10"}, "s"]})"}},
       {},
       head + "> Vantorel spec version: unknown\n" + body("2", fresh, "")},
      {"one active item",
       {},
       {{"w", item("WI-010", "Ten", "active")}},
       head + "> Vantorel spec version: unknown\n" + body("0", fresh, "- WI-010: Ten (active)\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vantorel::testing::GovernedTree tree;
    tree.write("governance/invariants.json", "{}");
    tree.write("governance/frozen-surface.json", "{}");
    tree.write("audits/registry.json", "{}");
    for (const auto& [path, content] : row.files) tree.write(path, content);
    EXPECT_EQ(text_of(tree.root(), row.work), row.expected);
  }
}

TEST(Dashboard, NothingWithoutUsableSources) {
  for (const char* broken : {"governance/invariants.json", "governance/frozen-surface.json", "audits/registry.json"}) {
    GovernedRepo repo;
    repo.write(broken, "{");
    EXPECT_EQ(text_of(repo.root(), {}), "(nothing)") << broken;
    const auto loaded = testing::load(repo.root());
    auto rendered = render_dashboard(loaded);
    ASSERT_FALSE(rendered.ok());
    EXPECT_EQ(rendered.error(), kUnusableSourcesMessage);
    repo.remove(broken);
    EXPECT_EQ(text_of(repo.root(), {}), "(nothing)") << broken;
  }
  GovernedRepo repo;
  EXPECT_EQ(text_of(repo.root(), {{"w", std::nullopt}}), "(nothing)");
}

TEST(Dashboard, RenderRefusesMalformedWorkItemsFirst) {
  GovernedRepo repo;
  const std::string good =
      R"({"id": "WI-001", "title": "Ship", "status": "active", "owner_scope": "core", "acceptance_criteria": [],)"
      R"( "created": "2026-01-01", "updated": "2026-01-01"})";
  repo.write("work/active/WI-001-ship/work-item.json", good);
  {
    const auto loaded = testing::load(repo.root());
    auto rendered = render_dashboard(loaded);
    ASSERT_TRUE(rendered.ok()) << rendered.error();
    EXPECT_NE(rendered->find("\n- WI-001: Ship (active)\n"), std::string::npos);
  }
  repo.write("work/blocked/WI-002-x/work-item.json", R"({"id": "WI-002"})");
  repo.remove("governance/invariants.json");
  const auto loaded = testing::load(repo.root());
  auto rendered = render_dashboard(loaded);
  ASSERT_FALSE(rendered.ok());
  EXPECT_EQ(rendered.error(), kMalformedWorkItemsMessage);
}

TEST(DashboardFreshness, ComparesAgainstTheWorkRecordsOfTheRun) {
  FixedToday today;
  GovernedRepo repo;
  repo.regenerate_dashboard();
  const auto loaded = testing::load(repo.root());
  {
    ValidationContext context = load_validation_context(loaded);
    check_dashboard_freshness(context);
    EXPECT_TRUE(context.diagnostics.empty());
  }
  {
    // Work that the committed dashboard does not show makes it stale.
    ValidationContext context = load_validation_context(loaded);
    context.work_records = {{"w", item("WI-001", "One", "deferred")}};
    check_dashboard_freshness(context);
    ASSERT_EQ(context.diagnostics.total(), 1u);
    EXPECT_EQ(vantorel::testing::in_arrival_order(context.diagnostics)[0].code, "dashboard.stale");
    EXPECT_EQ(vantorel::testing::in_arrival_order(context.diagnostics)[0].path, "audits/reports/dashboard.md");
  }
}

TEST(DashboardFreshness, ScopeBecomesOverdueTheDayAfterItsReview) {
  GovernedRepo repo;
  repo.write("audits/registry.json",
             R"({"scopes": [{"path": ".", "last_reviewed": "2026-01-01", "next_review": "2026-03-10"}]})");
  {
    FixedToday today;
    repo.regenerate_dashboard();
    const auto loaded = testing::load(repo.root());
    ValidationContext context = load_validation_context(loaded);
    check_dashboard_freshness(context);
    EXPECT_TRUE(context.diagnostics.empty());
  }
  const UnixSecondsSource before = set_unix_seconds_source([] { return std::int64_t{1773100800 + 86400}; });
  const auto loaded = testing::load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  check_dashboard_freshness(context);
  set_unix_seconds_source(before);
  ASSERT_EQ(context.diagnostics.total(), 1u);
  EXPECT_EQ(vantorel::testing::in_arrival_order(context.diagnostics)[0].code, "dashboard.stale");
}

}  // namespace
}  // namespace vantorel::validation
