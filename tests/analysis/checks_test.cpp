// Each of the nine checks alone, on records built in memory: tables of
// candidates with the exact findings each one appends, in emission order.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "records_fixture.hpp"

namespace vantorel::analysis {
namespace {

using testing::Records;
using testing::run_check;
using Lines = std::vector<std::string>;

// Fields other than the id keep their defaults, so a test sets just what its check reads. Without
// an id the candidate goes by the name "candidate".
AnalysisQuery query(std::optional<std::string> candidate_id = std::nullopt) {
  AnalysisQuery q;
  q.candidate_id = std::move(candidate_id);
  return q;
}

// ---- Check 1 ----------------------------------------------------------------

TEST(NextWorkId, SmallestFreeNumberAmongAllRecordIds) {
  // The ids are stored in the order given, which is also the order expected in the basis; number
  // is the expected id with its padding.
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const char* number;
  };
  // The answer is the first unused number from 1 up, not the highest plus one. "+1", "02" and
  // "0003" take 1, 2 and 3, leaving 004. 18446744073709551616 is 2^64, one more than 64 bits can
  // hold, and is ignored. 18446744073709551615 does fit, and since 1 is still free the answer is
  // 001, with no addition that could wrap around.
  const Case cases[] = {
      {"gap", {"001", "002", "004"}, "003"},
      {"plus sign and leading zeros count", {"+1", "02", "0003"}, "004"},
      {"other forms ignored", {"1", "abc", "-2", "2.0", " 2", "2 ", "+", "", "+-2", "0x2"}, "002"},
      {"zero is not a work number", {"0", "000"}, "001"},
      {"+7 counts as 7", {"1", "2", "3", "4", "5", "6", "+7"}, "008"},
      {"overflow ignored", {"1", "18446744073709551616"}, "002"},
      {"largest number taken", {"18446744073709551615"}, "001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    std::string basis;
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      // Directories are called d0, d1 and so on, so no number can come from a directory name here.
      records.work_item("active", "d" + std::to_string(i), R"({"id":")" + c.ids[i] + R"("})");
      // Ids that do not count as numbers still belong in the basis: it names every record looked
      // at, not just those that took a number.
      basis += (i ? "," : "") + c.ids[i];
    }
    // run_check renders a finding as code, classification, message, basis ids, related ids and
    // remediation, split by bars. The closing "||" therefore means no related records and no
    // remediation.
    EXPECT_EQ(run_check(analyze_next_work_id, records, query()),
              Lines{std::string("next-work-id|fact|next available work-item id is ") + c.number + "|" + basis + "||"});
  }
}

TEST(NextWorkId, MalformedRecordsCountAndEmptyRepositoryUsesTheRepository) {
  // With no records to rest on, the finding names the repository as its basis.
  EXPECT_EQ(run_check(analyze_next_work_id, Records(), query()),
            Lines{"next-work-id|fact|next available work-item id is 001|repository||"});

  // Neither record reads as a work item; both ids still count and stand in the basis.
  Records records;
  // The first has a number for its title and the second is no JSON at all. The second has no
  // readable id, so it is known by its file's stem, "work-item", which takes no number; the first
  // takes 1, hence 002.
  records.work_item("active", "a", R"({"id":"1","title":5})").work_item("active", "b", "{ not json");
  const repository::RepositoryContext context = records.context();
  const AnalysisReport report = analyze(query(), context);
  // The complete analysis runs here, so a single finding also shows that the other checks stay
  // silent on records they cannot read. The assertion stops the test before the index below.
  ASSERT_EQ(report.findings.size(), 1u);
  // The JSON form is used because the line form leaves out the record paths.
  EXPECT_EQ(testing::finding_json(report.findings[0]),
            R"({"kind":"next_work_id","classification":"fact","code":"next-work-id",)"
            R"("message":"next available work-item id is 002","basis":[)"
            R"({"kind":"work_item","id":"1","path":"work/active/a/work-item.json"},)"
            R"({"kind":"work_item","id":"work-item","path":"work/active/b/work-item.json"}]})");

  // Numbers past three digits: the padding is a minimum width, so the result is 1234, not cut
  // short.
  Records many;
  for (int i = 1; i <= 1233; ++i) many.work_item("active", std::to_string(i), R"({"id":")" + std::to_string(i) + "\"}");
  const Lines found = run_check(analyze_next_work_id, many, query());
  ASSERT_EQ(found.size(), 1u);
  // The basis holds 1233 ids, so only the text in front of it is compared. "next-work-id|fact|"
  // fills positions 0 to 17; a search from 18 starts at the message and finds the bar that ends
  // it.
  EXPECT_EQ(found[0].substr(0, found[0].find('|', 18)), "next-work-id|fact|next available work-item id is 1234");
}

// A work item the load's bound left unread may hold the id its directory's
// name begins with: that id is not offered.
TEST(NextWorkId, AnUnreadItemHoldsTheIdItsDirectoryBeginsWith) {
  Records records;
  // 001 is held by the directory name and 002 by the readable item, so 003 is the first one free.
  // The unread record appears in the basis as "work-item".
  records.unread_work_item("completed", "001-count-words").item("002", "active", "core");
  EXPECT_EQ(run_check(analyze_next_work_id, records, query()),
            Lines{"next-work-id|fact|next available work-item id is 003|work-item,002||"});
  // A name that begins with no number holds no work number.
  Records unnumbered;
  // Nothing ties "samples" to a number, so 001 is offered although an unread item exists.
  unnumbered.unread_work_item("completed", "samples").item("002", "active", "core");
  EXPECT_EQ(run_check(analyze_next_work_id, unnumbered, query()),
            Lines{"next-work-id|fact|next available work-item id is 001|work-item,002||"});
}

// ---- Check 2 ----------------------------------------------------------------

// A scope of an owners file, or a work item, that the load's bound left
// unread may well exist: neither is reported unknown.
TEST(UnreadRecords, AreNeitherUnknownScopesNorUnknownDependencies) {
  // One query tests both kinds of unread record: the owners file could declare "core", and the
  // directory name 007-samples could hold the item 007.
  Records records;
  records.unread_owners().unread_work_item("active", "007-samples");
  AnalysisQuery q = query("10");
  q.owner_scope = "core";
  // 404 matches neither a read item nor an unread directory, so it is still reported. This shows
  // that one unread record does not silence the whole check.
  q.depends_on = {"007", "404"};
  EXPECT_EQ(run_check(analyze_scopes, records, q), Lines{});
  EXPECT_EQ(run_check(analyze_dependencies, records, q),
            Lines{"dependency.unknown|constraint|candidate depends on unknown work item '404'|10||use an existing "
                  "work-item id"});
}

// Drives the scope check with owners files of several shapes. Scopes are looked up owner first,
// then the affected ones in their order, and the unknown ones are reported in that same order
// without removing repeats.
TEST(Scopes, UnknownScopes) {
  // Only "core" and "docs" are declared: an id must be text inside an object, so the number 5, the
  // entry with a name and the bare string add nothing.
  const std::string owners =
      R"({"scopes":[{"id":"core"},{"id":5},{"name":"x"},"str",{"id":"docs"}]})";
  const std::string unknown = "scope.unknown|constraint|candidate references unknown owner/affected scope ";
  const std::string remedy = "||select a scope declared in governance/owners.json";
  struct Case {
    const char* name;
    const char* owners;  // null: no owners record
    std::optional<std::string> owner;
    std::vector<std::string> affected;
    Lines expected;
  };
  // Without an owner scope even the undeclared "zz" goes unreported. A text "5" does not match the
  // number 5. With owner "zz" and affected "core" and "zz", the declared one is skipped and the
  // other reported twice. An owners file that cannot be used declares nothing, so "core" becomes
  // unknown, yet the file still stands as the basis.
  const Case cases[] = {
      {"no owner scope: nothing at all", owners.c_str(), std::nullopt, {"zz"}, {}},
      {"declared scopes", owners.c_str(), "core", {"docs"}, {}},
      {"ids that are not texts are not declared", owners.c_str(), "5", {"x"},
       {unknown + "'5'|governance/owners.json" + remedy, unknown + "'x'|governance/owners.json" + remedy}},
      {"a scope given twice is reported twice", owners.c_str(), "zz", {"core", "zz"},
       {unknown + "'zz'|governance/owners.json" + remedy, unknown + "'zz'|governance/owners.json" + remedy}},
      {"no owners record: empty basis", nullptr, "core", {}, {unknown + "'core'|" + remedy}},
      {"scopes not an array: the record still stands", R"({"scopes":{"id":"core"}})", "core", {},
       {unknown + "'core'|governance/owners.json" + remedy}},
      {"owners not JSON", "{", "core", {}, {unknown + "'core'|governance/owners.json" + remedy}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Records records;
    // A null pointer adds no record at all, which differs from a malformed one: the basis is then
    // empty.
    if (c.owners) records.owners(c.owners);
    AnalysisQuery q;
    q.owner_scope = c.owner;
    q.affected_scopes = c.affected;
    EXPECT_EQ(run_check(analyze_scopes, records, q), c.expected);
  }
}

TEST(Scopes, OverlapWithNonTerminalItems) {
  Records records;
  // Only active, blocked and proposed count as non-terminal, compared with case, so completed 2,
  // deferred 3 and "Active" 6 drop out. Item 5 shares no scope. Items 1, 4 and 7 remain, through
  // either their owner or an affected scope.
  records.owners(R"({"scopes":[{"id":"core"},{"id":"docs"}]})")
      .item("1", "active", "core")
      .item("2", "completed", "core")
      .item("3", "deferred", "x", R"("affected_scopes":["core"])")
      .item("4", "blocked", "x", R"("affected_scopes":["docs"])")
      .item("5", "proposed", "other")
      .item("6", "Active", "core")
      .item("7", "proposed", "x", R"("affected_scopes":["y","core"])");
  auto overlap = [](const std::string& id) {
    return "scope.overlap|constraint|candidate overlaps non-terminal work item '" + id + "' in declared scopes|" + id +
           "||review the affected scope boundary before activation";
  };
  AnalysisQuery q = query("1");  // the candidate's own item overlaps itself
  // The candidate's owner and affected scopes are pooled: item 4 matches by "docs" and items 1 and
  // 7 by "core".
  q.owner_scope = "docs";
  q.affected_scopes = {"core"};
  EXPECT_EQ(run_check(analyze_scopes, records, q), (Lines{overlap("1"), overlap("4"), overlap("7")}));

  // The affected scope "core" is still set, but without an owner scope the check reports nothing.
  q.owner_scope.reset();
  EXPECT_EQ(run_check(analyze_scopes, records, q), Lines{});
}

// ---- Check 3 ----------------------------------------------------------------

TEST(Dependencies, Table) {
  // The basis of a cycle finding is the candidate's prerequisite that leads back to it, so the id
  // is appended after this text.
  const std::string cycle =
      "dependency.cycle|constraint|candidate dependency would create a dependency cycle|";
  const std::string cycle_fix = "||remove the candidate edge or choose a non-dependent item";
  auto known = [](const std::string& id) {
    return "dependency.candidate|fact|candidate depends on work item '" + id + "'|" + id + "||";
  };
  // Blocked candidates get this same message, although its wording says active.
  auto lifecycle = [](const std::string& id) {
    return "dependency.lifecycle|constraint|active candidate depends on proposed work item '" + id + "'|" + id +
           "||activate the prerequisite or keep the candidate proposed";
  };
  auto reverse = [](const std::string& id) {
    return "dependency.reverse|fact|work item '" + id + "' depends on candidate|" + id + "||";
  };
  // The source is the stored item that declares the edge, so these lines come up only for a
  // candidate that exists as a record.
  auto forward = [](const std::string& from, const std::string& to, const std::string& source) {
    return "dependency.forward|fact|dependency edge work:" + from + " -> work:" + to + " is source-backed|" + source +
           "||";
  };
  struct Case {
    const char* name;
    std::optional<std::string> candidate;
    std::vector<std::string> depends_on;
    std::optional<std::string> status;
    Lines expected;
  };
  // 1 proposed; 2 active depending on 9 twice; 3 and 4 depend on each other;
  // 5 depends on 6, 6 on 9; 9 is stored (depends on 1, 1 and 0); 8 depends on "candidate".
  Records records;
  // The record called "broken" has an id and a dependency but does not read as a work item. So 7
  // stays unknown as a prerequisite, and its edge to 9 brings no reverse finding.
  records.item("1", "proposed", "a")
      .item("2", "active", "a", R"("depends_on":["9","9"])")
      .item("3", "active", "a", R"("depends_on":["4"])")
      .item("4", "active", "a", R"("depends_on":["3"])")
      .item("5", "active", "a", R"("depends_on":["6"])")
      .item("6", "active", "a", R"("depends_on":["9"])")
      .item("9", "active", "a", R"("depends_on":["1","1","0"])")
      .item("8", "active", "a", R"("depends_on":["candidate"])")
      .work_item("active", "broken", R"({"id":"7","depends_on":["9"]})");
  // Edges are reported once and in id order, 0 before 1, although the stored list is 1, 1, 0. The
  // edge to 0 is reported even though no such item exists. Reverse findings follow the listings
  // instead, so item 2, which names 9 twice, appears twice.
  const Lines stored_nine = {forward("9", "0", "9"), forward("9", "1", "9"), reverse("2"), reverse("2"),
                             reverse("6")};
  // Findings come per prerequisite in request order, then forward edges, reverse dependencies and
  // finally the cycle. For candidate 9 with prerequisite 5, the chain 5 -> 6 -> 9 leads back and
  // closes one. Items 3 and 4 form a loop of their own that never reaches candidate 10, so nothing
  // is said about it. The lifecycle constraint needs an active or blocked candidate, and repeated
  // prerequisites repeat their findings.
  const Case cases[] = {
      {"unknown prerequisite", "10", {"404", "7"}, std::nullopt,
       {"dependency.unknown|constraint|candidate depends on unknown work item '404'|10||use an existing work-item id",
        "dependency.unknown|constraint|candidate depends on unknown work item '7'|10||use an existing work-item id"}},
      {"proposed prerequisite, blocked candidate", "10", {"1"}, "blocked", {known("1"), lifecycle("1")}},
      {"proposed prerequisite, active candidate", "10", {"1", "1"}, "active",
       {known("1"), lifecycle("1"), known("1"), lifecycle("1")}},
      {"proposed prerequisite, proposed candidate", "10", {"1"}, "proposed", {known("1")}},
      {"proposed prerequisite, no status", "10", {"1"}, std::nullopt, {known("1")}},
      {"active prerequisite", "10", {"2"}, "active", {known("2")}},
      {"cycle among stored items only", "10", {"3"}, std::nullopt, {known("3")}},
      {"no candidate id: reverse of 'candidate'", std::nullopt, {}, std::nullopt, {reverse("8")}},
      {"stored candidate: forward edges once each, reverse per listing", "9", {}, std::nullopt, stored_nine},
      {"closing a cycle through a chain", "9", {"5", "404"}, std::nullopt,
       {known("5"),
        "dependency.unknown|constraint|candidate depends on unknown work item '404'|9||use an existing work-item id",
        forward("9", "0", "9"), forward("9", "1", "9"), reverse("2"), reverse("2"), reverse("6"),
        cycle + "5" + cycle_fix}},
      {"self dependency without a stored item", "11", {"11"}, std::nullopt,
       {"dependency.unknown|constraint|candidate depends on unknown work item '11'|11||use an existing work-item id",
        cycle + "11" + cycle_fix}},
      {"self dependency of a stored item", "2", {"2"}, std::nullopt,
       {known("2"), forward("2", "9", "2"), cycle + "2" + cycle_fix}},
      {"the candidate's list replaces the stored one", "9", {"0"}, std::nullopt,
       {"dependency.unknown|constraint|candidate depends on unknown work item '0'|9||use an existing work-item id",
        forward("9", "0", "9"), forward("9", "1", "9"), reverse("2"), reverse("2"), reverse("6")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisQuery q = query(c.candidate);
    q.depends_on = c.depends_on;
    // An unset status is a case of its own: a proposed prerequisite then raises no lifecycle
    // constraint.
    q.status = c.status;
    EXPECT_EQ(run_check(analyze_dependencies, records, q), c.expected);
  }
}

// A chain of 100,000 stored items: the cycle search neither recurses per link
// nor starts over for each prerequisite.
TEST(Dependencies, LongChainsNeitherOverflowNorGoQuadratic) {
  // Long enough that recursion per link would risk exhausting the stack, and that a fresh search
  // per prerequisite would take about five billion steps (100,000 squared, halved).
  constexpr int kLength = 100000;
  const Records empty;
  const repository::RepositoryContext context = empty.context();
  // An empty graph contributes no forward edges, which keeps the expected counts simple.
  const graph::RepositoryGraph graph;
  std::vector<repository::SourceRecord> records;
  records.reserve(kLength);
  for (int i = 0; i < kLength; ++i) {
    const std::string id = std::to_string(i);
    // The document is a null value because the check takes its data from the parsed items built
    // below; the record supplies just the reference shown in a basis.
    records.push_back(repository::SourceRecord::json_record(
        types::RecordRef(types::RecordKind::WorkItem, id, "work/active/" + id + "/work-item.json"), "/r",
        repository::JsonDocument(json::Value())));
  }
  // Item i depends on item i + 1. The last one either ends the chain or points to the candidate
  // "c", which turns the whole chain into one cycle.
  auto chain = [&](bool closes) {
    std::vector<ParsedWorkItem> items;
    items.reserve(kLength);
    for (int i = 0; i < kLength; ++i) {
      types::WorkItem item;
      item.id = std::to_string(i);
      item.status = "active";
      if (i + 1 < kLength) item.depends_on = {std::to_string(i + 1)};
      else if (closes) item.depends_on = {"c"};
      // Each parsed item keeps a pointer into the records vector, so that vector must not grow or
      // go away while the items are in use.
      items.push_back(ParsedWorkItem{&records[i], std::move(item)});
    }
    return items;
  };
  AnalysisQuery q = query("c");
  // Every item as a prerequisite, first to last: a fresh search per entry
  // would walk the rest of the chain each time.
  for (int i = 0; i < kLength; ++i) q.depends_on.push_back(std::to_string(i));

  // The open chain makes the search exhaust every item without success; the closed one makes every
  // prerequisite lead back to the candidate.
  for (bool closes : {false, true}) {
    SCOPED_TRACE(closes);
    const std::vector<ParsedWorkItem> items = chain(closes);
    const AnalysisContext analysis{graph, context, items};
    // At most 100,000 prerequisite facts, one reverse dependency and one cycle are expected, so a
    // limit of kLength + 2 leaves room for all of them.
    Findings held(kLength + 2, SIZE_MAX);  // every finding kept, to be counted
    analyze_dependencies(analysis, q, held);
    // report() is called on the moved collector, so held is not to be used after this line.
    const std::vector<AnalysisFinding> findings = std::move(held).report().findings;
    // Asserted, not merely expected, because the closed case then indexes into the list by
    // position.
    ASSERT_EQ(findings.size(), static_cast<std::size_t>(kLength + (closes ? 2 : 0)));
    if (closes) {
      // Indexes 0 to kLength - 1 hold one fact per prerequisite, so the reverse finding for the
      // last item comes right after them and the cycle ends the list.
      EXPECT_EQ(findings[kLength].code, "dependency.reverse");
      EXPECT_EQ(findings.back().code, "dependency.cycle");
      // Resting on every prerequisite: the first ones named, as many as the
      // basis's bounds hold, the rest counted.
      const AnalysisFinding& cycle = findings.back();
      // An empty basis would let the size checks and the loop below pass without having tested
      // anything.
      ASSERT_FALSE(cycle.basis.empty());
      EXPECT_LE(cycle.basis.size(), kMaxBasisRecords);
      // Listed and counted records must add up to every prerequisite, so shortening the basis
      // loses no information about its extent.
      EXPECT_EQ(cycle.basis.size() + cycle.basis_not_listed, static_cast<std::size_t>(kLength));
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < cycle.basis.size(); ++i) {
        // The ids run 0, 1, 2 and so on, which shows that the kept records are an unbroken start
        // of the request's list.
        EXPECT_EQ(cycle.basis[i].id, std::to_string(i));
        bytes += basis_record_bytes(cycle.basis[i]);
      }
      EXPECT_LE(bytes, kMaxBasisBytes);
      // The next one would not have fitted: the bytes, or the count, ended it.
      const std::size_t next = cycle.basis.size();
      // Built with the same id and path pattern as the records above, so its size is what the next
      // entry would really have taken.
      const types::RecordRef following(types::RecordKind::WorkItem, std::to_string(next),
                                       "work/active/" + std::to_string(next) + "/work-item.json");
      // Checks that the basis was not cut early: either the record limit was reached exactly, or
      // one more entry would exceed the byte limit.
      EXPECT_TRUE(next == kMaxBasisRecords || bytes + basis_record_bytes(following) > kMaxBasisBytes) << next;
    }
  }
}

// ---- Check 4 ----------------------------------------------------------------

TEST(Criteria, PendingAndEvidenceLess) {
  // The evidence is raw JSON and has to be an array; the default is an empty one, so a satisfied
  // criterion lacks evidence unless a case supplies some.
  auto criterion = [](const char* id, const char* state, const char* evidence = "[]") {
    return std::string(R"({"id":")") + id + R"(","text":"t","state":")" + state + R"(","evidence":)" + evidence + "}";
  };
  Records records;
  // In item 1 only AC-1 and AC-2 are reportable: AC-3 has evidence, AC-4 is waived, and "Pending"
  // with a capital is not the state "pending". Item 2 shows that completed items are examined too.
  // The last record does not read as a work item, so its pending criterion goes unseen.
  records
      .item("1", "active", "a",
            R"("acceptance_criteria":[)" + criterion("AC-1", "pending") + "," + criterion("AC-2", "satisfied") + "," +
                criterion("AC-3", "satisfied", R"(["EV-1"])") + "," + criterion("AC-4", "waived") + "," +
                criterion("AC-5", "Pending") + "]")
      .item("2", "completed", "a", R"("acceptance_criteria":[)" + criterion("AC-9", "pending") + "]")
      .work_item("active", "broken", R"({"id":"3","acceptance_criteria":[)" + criterion("AC-0", "pending") + "]}");
  const std::string ac1 = "criteria.pending|constraint|acceptance criterion 'AC-1' is pending|1||"
                          "satisfy or explicitly waive the criterion with evidence";
  const std::string ac2 =
      "criteria.evidence-missing|constraint|satisfied criterion 'AC-2' has no evidence|1||link a concrete evidence run";
  const std::string ac9 = "criteria.pending|constraint|acceptance criterion 'AC-9' is pending|2||"
                          "satisfy or explicitly waive the criterion with evidence";
  // Without a candidate id, the criteria of all readable items are reported, in load order.
  EXPECT_EQ(run_check(analyze_criteria, records, query()), (Lines{ac1, ac2, ac9}));
  EXPECT_EQ(run_check(analyze_criteria, records, query("2")), Lines{ac9});
  // A candidate with no stored item has no criteria to look at; this is an empty result, not an
  // error. The unreadable item 3 below ends the same way.
  EXPECT_EQ(run_check(analyze_criteria, records, query("77")), Lines{});
  EXPECT_EQ(run_check(analyze_criteria, records, query("3")), Lines{});
}

// ---- Check 5 ----------------------------------------------------------------

TEST(AuditFindings, RelevanceToTheCandidateScopes) {
  // The path stands in for the scope only when the scope is absent: F-4 uses it, but the null in
  // F-6 and the number in F-11 leave those without a usable scope. States are compared with case,
  // so "Closed" and the number 5 count as open. The record that is not JSON is never reported, and
  // the one without an id goes by its file's stem, "i".
  Records records;
  records.audit_finding("a.json", R"({"id":"F-1","scope":"core"})")
      .audit_finding("b.json", R"({"id":"F-2","scope":"core/sub/deeper"})")
      .audit_finding("c.json", R"({"id":"F-3","scope":"corex"})")
      .audit_finding("d.json", R"({"id":"F-4","path":"core","state":"open"})")
      .audit_finding("e.json", R"({"id":"F-5","path":"core","state":"closed"})")
      .audit_finding("f.json", R"({"id":"F-6","scope":null,"path":"core"})")
      .audit_finding("g.json", R"({"id":"F-7","scope":"core","state":"resolved"})")
      .audit_finding("h.json", "{ not json")
      .audit_finding("i.json", R"({"scope":"docs"})")
      .audit_finding("j.json", R"({"id":"F-10","state":5,"scope":"core"})")
      .audit_finding("k.json", R"({"id":"F-11","scope":7,"path":"core"})")
      .audit_finding("l.json", R"({"id":"F-12","scope":"core/","state":"Closed"})");
  auto f = [](const std::string& id) {
    return "finding.unresolved|constraint|unresolved audit finding '" + id + "' is relevant to the candidate scope|" +
           id + "||resolve or explicitly account for the finding before completion";
  };
  struct Case {
    const char* name;
    std::optional<std::string> owner;
    std::vector<std::string> affected;
    Lines expected;
  };
  // Scopes match at slash boundaries: "core" covers "core/sub/deeper" and "core/" but not "corex",
  // and "cor" covers none of them. Cover runs downwards only, so "core/sub" finds F-2 and not F-1.
  // A candidate with no scopes is not filtered at all, which also brings in F-6 and F-11.
  const Case cases[] = {
      {"owner scope and its subdirectories", "core", {}, {f("F-1"), f("F-2"), f("F-4"), f("F-10"), f("F-12")}},
      {"no scopes: every open finding", std::nullopt, {},
       {f("F-1"), f("F-2"), f("F-3"), f("F-4"), f("F-6"), f("i"), f("F-10"), f("F-11"), f("F-12")}},
      {"affected scopes alone count", std::nullopt, {"docs"}, {f("i")}},
      {"a deeper scope does not cover its parent", "core/sub", {}, {f("F-2")}},
      {"look-alike prefix", "cor", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisQuery q;
    q.owner_scope = c.owner;
    q.affected_scopes = c.affected;
    EXPECT_EQ(run_check(analyze_audit_findings, records, q), c.expected);
  }
}

// ---- Check 6 ----------------------------------------------------------------

TEST(Contracts, ComponentWisePrefixOfTheResolvedPath) {
  // The contracts are added from the root downwards, and this load order is the order expected
  // within each path.
  Records records;
  records.contract("AGENTS.md").contract("src/AGENTS.md").contract("src/lib/AGENTS.md");
  // The message quotes the path as the request wrote it, even where the match was made on its
  // resolved form.
  auto c = [](const std::string& contract, const std::string& path) {
    return "contract.applicable|fact|contract '" + contract + "' applies to candidate path '" + path + "'|" +
           contract + "||";
  };
  struct Case {
    const char* path;
    Lines expected;
  };
  // Kept in a named string because the table stores only a pointer to its characters; it must live
  // as long as the cases do.
  const std::string absolute_inside = testing::kRoot.string() + "/src/b";
  // Paths are resolved against the root before matching, so "docs/../src/a" falls under src while
  // "src/../docs/a" does not. A path may leave the root and return: "src/../../repo/src/a" ends
  // inside and counts, "src/../../x" ends outside and gets nothing. The empty path is the root
  // itself, "src" is covered by the contract in its own directory, and "srcx/a" shares letters
  // with src but not the component.
  const Case cases[] = {
      {"src/a", {c("AGENTS.md", "src/a"), c("src/AGENTS.md", "src/a")}},
      {"src", {c("AGENTS.md", "src"), c("src/AGENTS.md", "src")}},
      {"srcx/a", {c("AGENTS.md", "srcx/a")}},
      {"src/lib/x.rs", {c("AGENTS.md", "src/lib/x.rs"), c("src/AGENTS.md", "src/lib/x.rs"),
                        c("src/lib/AGENTS.md", "src/lib/x.rs")}},
      {"./src/a", {c("AGENTS.md", "./src/a"), c("src/AGENTS.md", "./src/a")}},
      {"src//a/", {c("AGENTS.md", "src//a/"), c("src/AGENTS.md", "src//a/")}},
      {"src/../docs/a", {c("AGENTS.md", "src/../docs/a")}},
      {"docs/../src/a", {c("AGENTS.md", "docs/../src/a"), c("src/AGENTS.md", "docs/../src/a")}},
      {"", {c("AGENTS.md", "")}},
      {"../outside", {}},
      {"src/../../x", {}},
      {"src/../../repo/src/a", {c("AGENTS.md", "src/../../repo/src/a"), c("src/AGENTS.md", "src/../../repo/src/a")}},
      {"/etc/passwd", {}},
      {absolute_inside.c_str(), {c("AGENTS.md", absolute_inside), c("src/AGENTS.md", absolute_inside)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    AnalysisQuery q;
    q.candidate_paths = {k.path};
    EXPECT_EQ(run_check(analyze_contracts, records, q), k.expected);
  }
  // Paths in request order, contracts in load order within each path.
  AnalysisQuery q;
  q.candidate_paths = {"src/a", "docs/b"};
  EXPECT_EQ(run_check(analyze_contracts, records, q),
            (Lines{c("AGENTS.md", "src/a"), c("src/AGENTS.md", "src/a"), c("AGENTS.md", "docs/b")}));
}

// ---- Check 7 ----------------------------------------------------------------

TEST(FrozenSurfaces, OneFindingPerPathAndEntry) {
  Records records;
  // A reason that is missing or not text becomes "protected path". Entries without a text glob are
  // kept with an empty one, which matches the empty path alone; here those are the glob 5, the
  // entry with just a reason and the bare string.
  records.frozen_surface(
      R"({"protected":[{"glob":"src/*","reason":"core code"},{"glob":"*"},{"glob":5},{"reason":"x"},"str",)"
      R"({"glob":"docs/?.md","reason":7}]})");
  auto f = [](const std::string& path, const std::string& glob, const std::string& reason) {
    return "frozen.intersection|constraint|candidate path '" + path + "' intersects frozen surface '" + glob + "': " +
           reason + "|governance/frozen-surface.json||obtain governed operator approval before apply";
  };
  AnalysisQuery q;
  q.candidate_paths = {"src/a/b.rs", "docs/a.md", "docs/ab.md", ""};
  EXPECT_EQ(run_check(analyze_frozen_surfaces, records, q),
            (Lines{f("src/a/b.rs", "src/*", "core code"), f("src/a/b.rs", "*", "protected path"),
                   f("docs/a.md", "*", "protected path"), f("docs/a.md", "docs/?.md", "protected path"),
                   f("docs/ab.md", "*", "protected path"), f("", "*", "protected path"), f("", "", "protected path"),
                   f("", "", "x"), f("", "", "protected path")}));

  // A protected member that is not an array, text that is not JSON and a top-level array all
  // declare no surface, and the check stays silent instead of failing.
  for (const char* absent : {R"({"protected":{"glob":"*"}})", "{", "[]"}) {
    SCOPED_TRACE(absent);
    Records other;
    other.frozen_surface(absent);
    EXPECT_EQ(run_check(analyze_frozen_surfaces, other, q), Lines{});
  }
  EXPECT_EQ(run_check(analyze_frozen_surfaces, Records(), q), Lines{});
}

// ---- Check 8 ----------------------------------------------------------------

TEST(Provenance, CompletedCandidatesOnly) {
  // This constraint is emitted before the completion fact. In a full analysis the sorted answer
  // puts the fact first, so the two tests expect opposite orders.
  const std::string completed = "provenance.completed|constraint|completed work must use concrete provenance|c||"
                                "ratchet provenance before completing the work item";
  const std::string completion =
      "provenance.completion|fact|completion requires post-state validation and complete evidence|c||";
  struct Case {
    std::optional<std::string> status;
    std::optional<std::string> provenance;
    Lines expected;
  };
  // Status is compared with case, so "Completed" is not a completed candidate. A missing
  // provenance raises no constraint, but an empty text does, because it is a given value other
  // than "concrete".
  const Case cases[] = {
      {std::nullopt, "provisional", {}},
      {"active", "provisional", {}},
      {"Completed", "provisional", {}},
      {"completed", std::nullopt, {completion}},
      {"completed", "concrete", {completion}},
      {"completed", "provisional", {completed, completion}},
      {"completed", "", {completed, completion}},
  };
  for (const Case& c : cases) {
    AnalysisQuery q = query("c");
    q.status = c.status;
    q.provenance = c.provenance;
    // The empty record set shows that the result depends on the query alone.
    EXPECT_EQ(run_check(analyze_provenance, Records(), q), c.expected);
  }
}

// ---- Check 9 ----------------------------------------------------------------

TEST(RelatedWork, AffectedScopesOnly) {
  Records records;
  // Unlike the overlap check, this one ignores status: the completed item 1 and the deferred item
  // 4 can both be related.
  records.item("1", "completed", "core")
      .item("2", "active", "x", R"("affected_scopes":["docs","core"])")
      .item("3", "proposed", "x", R"("affected_scopes":["y"])")
      .item("4", "deferred", "docs");
  // The id fills both the basis and the related-records column, and the closing bar marks an empty
  // remediation.
  auto r = [](const std::string& id) {
    return "related.explicit-scope|suggestion|work item '" + id + "' is structurally related through an explicit scope|" +
           id + "|" + id + "|";
  };
  AnalysisQuery q = query("1");  // its own item is related too
  q.owner_scope = "core";
  // An owner scope by itself relates nothing, even though item 1 has the same owner.
  EXPECT_EQ(run_check(analyze_related_work, records, q), Lines{});
  q.affected_scopes = {"core"};
  // Item 1 matches by its owner scope and item 2 by an affected scope, so both sides of a stored
  // item are considered.
  EXPECT_EQ(run_check(analyze_related_work, records, q), (Lines{r("1"), r("2")}));
  // Naming a scope twice does not repeat the findings: items 2 and 4 are reported once each.
  q.affected_scopes = {"docs", "docs"};
  EXPECT_EQ(run_check(analyze_related_work, records, q), (Lines{r("2"), r("4")}));
}

}  // namespace
}  // namespace vantorel::analysis
