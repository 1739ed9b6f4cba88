// Check 19 over a research fixture that validates clean: one mutation per
// row, compared as the whole sorted list of findings of the validation run.
#include <gtest/gtest.h>

#include <functional>

#include "support/arrival_order.hpp"
#include "validation/research_fixture.hpp"

namespace vantorel::validation {
namespace {

using testing::day_from_today;
using testing::Finding;
using testing::findings;
using testing::kCapture;
using testing::kMetadata;
using testing::ResearchRepo;

// One mutation and the complete list of findings it must produce, so an unexpected extra finding
// fails the row just as a missing one does. Several findings on the same path stand in order of
// their message text, not of their code: "missing research fact source" comes before "research
// claim freshness", although its code sorts later. An empty expected list means the mutation must
// go unnoticed.
struct Row {
  std::string name;
  std::function<void(ResearchRepo&)> mutate;
  std::vector<Finding> expected;
};

// Each row gets its own ResearchRepo, so a mutation cannot leak into the next row. Severity is
// checked separately because a Finding holds only code, path and message; a downgrade to a warning
// would otherwise pass unseen.
void run_rows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResearchRepo repo;
    row.mutate(repo);
    const std::vector<types::Diagnostic> diagnostics = repo.validate();
    EXPECT_EQ(findings(diagnostics), row.expected);
    for (const types::Diagnostic& d : diagnostics) EXPECT_EQ(d.severity, types::Severity::Error) << d.code;
  }
}

constexpr const char* kAllDocuments =
    R"j(["research/figures.md", "research/findings.md", "research/freshness-policy.md", "research/paper.md",)j"
    R"j( "research/protocol.md", "research/threats.md"])j";

// The baseline for all the row tests: if the untouched fixture already gave a finding, every
// expected list below would be off by it, and the rows that expect nothing would fail for reasons
// of their own.
TEST(ResearchCheck, FixtureIsClean) {
  ResearchRepo repo;
  EXPECT_EQ(findings(repo.validate()), std::vector<Finding>{});
}

// Goes through the stages in order: no metadata needed, metadata missing, metadata with a wrong
// version, metadata that does not parse. It starts from GovernedRepo, which brings no research
// material, so each file that matters is written here.
TEST(ResearchCheck, PresenceAndVersionOfTheMetadata) {
  // Metadata is demanded only once both the paper and the protocol are there as files. A directory
  // called protocol.md does not count, which is why the last case writes the paper as well and
  // still expects silence.
  const std::vector<std::pair<std::string, std::function<void(const testing::GovernedRepo&)>>> silent = {
      {"no research directory", [](const testing::GovernedRepo&) {}},
      {"only the paper", [](const testing::GovernedRepo& r) { r.write("research/paper.md", "# Paper\n"); }},
      {"paper and an empty protocol directory",
       [](const testing::GovernedRepo& r) {
         r.write("research/paper.md", "# Paper\n");
         r.mkdir("research/protocol.md");
       }},
  };
  for (const auto& [name, mutate] : silent) {
    SCOPED_TRACE(name);
    testing::GovernedRepo repo;
    mutate(repo);
    EXPECT_EQ(findings(repo.validate()), std::vector<Finding>{});
  }

  // A document that is there but cannot be taken as text still makes the
  // material complete: one bad byte must not hide the metadata's absence.
  for (const char* protocol : {"# Protocol\n", "# Protocol \xff\n"}) {
    SCOPED_TRACE(protocol);
    // A new repository for each protocol text, so the second pass cannot succeed on the valid
    // protocol written by the first.
    testing::GovernedRepo bare;
    bare.write("research/paper.md", "# Paper\n");
    bare.write("research/protocol.md", protocol);
    EXPECT_EQ(findings(bare.validate()),
              (std::vector<Finding>{{"research.metadata-missing", kMetadata, "missing canonical research metadata"}}));
  }

  // This repository is kept for the rest of the test. Both documents stay in place while only the
  // metadata file is replaced, so the findings below come from its content alone.
  testing::GovernedRepo repo;
  repo.write("research/paper.md", "# Paper\n");
  repo.write("research/protocol.md", "# Protocol\n");

  // Only the JSON integer 1 is accepted. 1.0 and 1e0 have the same numeric value but are refused,
  // as is the string "1". The single finding also shows that a wrong version ends the check: the
  // fields these texts lack are not reported, whereas the next test gets five findings for the
  // same gaps once the version is right.
  for (const char* text : {"[1]", R"j({"version": "1"})j", R"j({"version": 1.0})j", R"j({"version": 2})j",
                           R"j({"version": 1e0})j", R"j({"version": -1})j", R"j({})j"}) {
    SCOPED_TRACE(text);
    repo.write(kMetadata, text);
    EXPECT_EQ(findings(repo.validate()), (std::vector<Finding>{{"research.metadata-version", kMetadata,
                                                                "canonical research metadata version must be 1"}}));
  }

  // The object is cut off after the comma, so this is a parse failure rather than a version
  // problem.
  repo.write(kMetadata, "{\"version\": 1,");
  const std::vector<types::Diagnostic> unreadable = repo.validate();
  // A fatal assertion, because the lines below index element 0 and must not run on an empty list.
  ASSERT_EQ(unreadable.size(), 1U);
  EXPECT_EQ(unreadable[0].code, "research.metadata-unreadable");
  EXPECT_EQ(unreadable[0].path, kMetadata);
  EXPECT_TRUE(unreadable[0].message.starts_with("cannot load canonical research metadata: ")) << unreadable[0].message;
  // The text after the prefix comes from the loader, so the test does not pin its wording; it only
  // requires that some reason follows.
  EXPECT_GT(unreadable[0].message.size(), std::string_view("cannot load canonical research metadata: ").size());
}

// The metadata file alone is enough to start the full check, without a paper or protocol. With
// nothing but a version in it, each of the five families reports its own missing object, so a
// failure in one family does not keep the others from running.
TEST(ResearchCheck, MetadataWithoutPaperIsJudgedInFull) {
  testing::GovernedRepo repo;
  repo.write(kMetadata, R"j({"version": 1})j");
  EXPECT_EQ(findings(repo.validate()),
            (std::vector<Finding>{
                {"research.benchmark-invalid", kMetadata, "metadata field 'benchmark' must be an object"},
                {"research.freshness-invalid", kMetadata, "metadata field 'claim_freshness' must be an object"},
                {"research.lifecycle-invalid", kMetadata, "metadata field 'lifecycle' must be an object"},
                {"research.trace-invalid", kMetadata, "metadata field 'proposed_state_trace' must be an object"},
                {"research.threats-invalid", kMetadata, "metadata field 'threats' must be an object"}}));
  // The families append in family order before the run sorts them.
  const repository::RepositoryContext loaded = testing::load(repo.root());
  // The dereference relies on the metadata having loaded, which holds because the text written
  // above is valid JSON.
  const json::Value metadata = *loaded.records().research_metadata->document();
  std::vector<std::string> codes;
  // Calls the check directly with a sink that notes codes as they arrive, bypassing the sort of a
  // validation run. Compare the two lists: sorted, benchmark comes first and trace precedes
  // threats; on arrival, freshness comes first and trace last.
  check_research_traces(loaded.records(), loaded.repository(), metadata, repo.root() / kMetadata, "2026-01-01",
                        [&](types::Diagnostic d) { codes.push_back(d.code); });
  EXPECT_EQ(codes, (std::vector<std::string>{"research.freshness-invalid", "research.lifecycle-invalid",
                                             "research.benchmark-invalid", "research.threats-invalid",
                                             "research.trace-invalid"}));
}

// Most dates are set relative to the current day so that the rows do not age. Rows that change
// only one date lean on the fixture for the other: moving verified_on to 21 days ago gives a
// 31-day window because the fixture's review_by lies 10 days ahead.
TEST(ResearchCheck, ClaimFreshness) {
  // Used both in the metadata and in the expected message. The row that captures it by reference
  // runs inside run_rows, while this variable is still alive.
  const std::string yesterday = day_from_today(-1);
  run_rows({
      {"not an object",
       [](ResearchRepo& r) { r.set("claim_freshness", "[]"); },
       {{"research.freshness-invalid", kMetadata, "metadata field 'claim_freshness' must be an object"}}},
      {"policy names a missing file",
       [](ResearchRepo& r) { r.set("claim_freshness.policy", R"j("research/nope.md")j"); },
       {{"research.freshness-policy-missing", kMetadata,
         "research claim freshness policy must name an existing file"}}},
      {"empty policy",
       [](ResearchRepo& r) { r.set("claim_freshness.policy", R"j("")j"); },
       {{"research.freshness-policy-missing", kMetadata,
         "research claim freshness policy must name an existing file"}}},
      {"policy climbing above the root",
       [](ResearchRepo& r) {
         // The target really exists outside the root, so the policy finding cannot be put down to
         // an absent file. An escaping reference yields two findings: the general path-escape one
         // and the one of the field that used it.
         r.write_at(r.outside() / "policy.md", "elsewhere\n");
         r.set("claim_freshness.policy", R"j("../outside/policy.md")j");
       },
       {{"research.freshness-policy-missing", kMetadata, "research claim freshness policy must name an existing file"},
        {"research.path-escape", kMetadata, "research reference escapes the repository: ../outside/policy.md"}}},
      {"policy naming a directory",
       [](ResearchRepo& r) { r.set("claim_freshness.policy", R"j("research/trace")j"); },
       {{"research.freshness-policy-missing", kMetadata,
         "research claim freshness policy must name an existing file"}}},
      {"window of exactly 30 days",
       [](ResearchRepo& r) {
         // From 20 days ago to 10 days ahead is exactly 30 days, so the limit is inclusive. The
         // next row moves the start back by one day and goes over it.
         r.set("claim_freshness.verified_on", "\"" + day_from_today(-20) + "\"");
         r.set("claim_freshness.review_by", "\"" + day_from_today(10) + "\"");
       },
       {}},
      {"window of 31 days",
       [](ResearchRepo& r) { r.set("claim_freshness.verified_on", "\"" + day_from_today(-21) + "\""); },
       {{"research.freshness-window-exceeded", kMetadata,
         "research claim review deadline exceeds the 30-day policy maximum"}}},
      {"review due today",
       [](ResearchRepo& r) { r.set("claim_freshness.review_by", "\"" + day_from_today(0) + "\""); },
       {}},
      {"review due yesterday",
       [&](ResearchRepo& r) { r.set("claim_freshness.review_by", "\"" + yesterday + "\""); },
       {{"research.freshness-expired", kMetadata,
         "research claim freshness expired on " + yesterday +
             "; re-verify the registered documents and advance the contract"}}},
      {"deadline before verification and before today",
       [](ResearchRepo& r) {
         // Verified yesterday, due three days ago: the deadline is both past and before the
         // verification date. The two rules are judged independently, so neither finding hides the
         // other. The window rule stays quiet because the span is negative.
         r.set("claim_freshness.verified_on", "\"" + day_from_today(-1) + "\"");
         r.set("claim_freshness.review_by", "\"" + day_from_today(-3) + "\"");
       },
       {{"research.freshness-expired", kMetadata,
         "research claim freshness expired on " + day_from_today(-3) +
             "; re-verify the registered documents and advance the contract"},
        {"research.freshness-order-invalid", kMetadata,
         "research claim review deadline precedes its verification date"}}},
      {"verification date missing",
       [](ResearchRepo& r) { r.drop("claim_freshness.verified_on"); },
       {{"research.freshness-date-invalid", kMetadata, "claim_freshness.verified_on must be an ISO date"}}},
      {"dates with one-digit month and with a time",
       [](ResearchRepo& r) {
         // Dates must have the exact YYYY-MM-DD shape: a one-digit month and a trailing time both
         // fail. Each field is reported by itself, and no expiry, order or window finding is added
         // for dates that could not be read.
         r.set("claim_freshness.verified_on", R"j("2026-2-01")j");
         r.set("claim_freshness.review_by", R"j("2026-02-01T00:00")j");
       },
       {{"research.freshness-date-invalid", kMetadata, "claim_freshness.review_by must be an ISO date"},
        {"research.freshness-date-invalid", kMetadata, "claim_freshness.verified_on must be an ISO date"}}},
      {"31 February runs on into March",
       [](ResearchRepo& r) {
         // 2099 is no leap year, so 31 February is counted as 3 March, and from there to 2 April
         // is 30 days. Had the day been clamped to 28 February, the window would be 33 days and
         // this row would report it. The far year keeps the deadline from expiring.
         r.set("claim_freshness.verified_on", R"j("2099-02-31")j");
         r.set("claim_freshness.review_by", R"j("2099-04-02")j");
       },
       {}},
      {"empty register",
       [](ResearchRepo& r) { r.set("claim_freshness.documents", "[]"); },
       {{"research.freshness-coverage-incomplete", kMetadata,
         "research claim freshness coverage is incomplete: missing research/figures.md, research/findings.md, "
         "research/freshness-policy.md, research/paper.md, research/protocol.md, research/threats.md"}}},
      {"duplicate, dotted and nested entries",
       [](ResearchRepo& r) {
         // Entries are compared as written. "./research/paper.md" is therefore unexpected while
         // research/paper.md is missing, and a document below research/trace is not part of the
         // required set. The second figures.md gives only the duplicate finding and does not show
         // up as unexpected.
         r.set("claim_freshness.documents",
               R"j(["research/threats.md", "research/figures.md", "research/findings.md", "research/figures.md",)j"
               R"j( "research/freshness-policy.md", "./research/paper.md", "research/protocol.md",)j"
               R"j( "research/trace/rollout.md"])j");
       },
       {{"research.freshness-documents-duplicate", kMetadata, "claim_freshness.documents must not contain duplicates"},
        {"research.freshness-coverage-incomplete", kMetadata,
         "research claim freshness coverage is incomplete: missing research/paper.md; unexpected ./research/paper.md, "
         "research/trace/rollout.md"}}},
      {"a number in the register",
       [](ResearchRepo& r) { r.set("claim_freshness.documents", R"j(["research/paper.md", 3])j"); },
       {{"research.freshness-documents-invalid", kMetadata, "claim_freshness.documents must be a list of paths"}}},
      {"upper-case extension is not a research document",
       [](ResearchRepo& r) { r.write("research/NOTES.MD", "x\n"); },
       {}},
      {"unregistered research document",
       [](ResearchRepo& r) { r.write("research/notes.md", "x\n"); },
       {{"research.freshness-coverage-incomplete", kMetadata,
         "research claim freshness coverage is incomplete: missing research/notes.md"}}},
  });
}

// Covers three parts of the lifecycle data: the list of states, the documents that spell the set
// out, and the figures that must show the states. Facts read from a document are reported on that
// document; faults of the metadata, including a named file that does not exist, are reported on
// the metadata.
TEST(ResearchCheck, LifecycleTrace) {
  const std::string expected = "expected proposed, active, blocked, deferred, completed; observed ";
  run_rows({
      {"not an object",
       [](ResearchRepo& r) { r.set("lifecycle", "true"); },
       {{"research.lifecycle-invalid", kMetadata, "metadata field 'lifecycle' must be an object"}}},
      {"states in another order hide the documents",
       [](ResearchRepo& r) {
         // The states must match in order, not just as a set. An empty set_documents would bring a
         // finding of its own, as a later row shows; that none appears here proves that a states
         // mismatch ends the family before the documents are looked at.
         r.set("lifecycle.states", R"j(["active", "proposed", "blocked", "deferred", "completed"])j");
         r.set("lifecycle.set_documents", "[]");
       },
       {{"research.lifecycle-states-mismatch", kMetadata,
         "canonical lifecycle states must match vantorel/repo_model.py: proposed, active, blocked, deferred, "
         "completed"}}},
      {"a sixth state",
       [](ResearchRepo& r) {
         // The five known states are all there in the right order, so only the extra entry at the
         // end can cause the mismatch.
         r.set("lifecycle.states", R"j(["proposed", "active", "blocked", "deferred", "completed", "archived"])j");
       },
       {{"research.lifecycle-states-mismatch", kMetadata,
         "canonical lifecycle states must match vantorel/repo_model.py: proposed, active, blocked, deferred, "
         "completed"}}},
      {"set ending with a comma",
       [](ResearchRepo& r) {
         // The comma at the end splits off a sixth, empty state, which is why the observed list in
         // the message ends in a comma and a blank. The second line has to stay: the write
         // replaces the whole paper, and without the task count the benchmark family would add a
         // finding.
         r.write("research/paper.md",
                 "States: proposed, active, blocked, deferred, completed,\nVantorelBench has 42 tasks.\n");
       },
       {{"research.lifecycle-set-mismatch", "research/paper.md",
         "lifecycle states contradict metadata: " + expected + "proposed, active, blocked, deferred, completed, "}}},
      {"set pattern that does not match",
       [](ResearchRepo& r) {
         // A valid pattern that finds nothing means the fact is missing from the document, so the
         // finding names the paper and not the metadata.
         r.set("lifecycle.set_documents", R"j([{"path": "research/paper.md", "pattern": "Lifecycle: (.*)"}])j");
       },
       {{"research.lifecycle-set-missing", "research/paper.md", "canonical lifecycle set is missing"}}},
      {"set pattern whose group does not take part",
       [](ResearchRepo& r) {
         // The pattern matches through its first branch, so group 1 takes no part. That counts as
         // a missing fact, not as an empty set of states that contradicts the metadata.
         r.set("lifecycle.set_documents", R"j([{"path": "research/paper.md", "pattern": "States|(Lifecycle)"}])j");
       },
       {{"research.lifecycle-set-missing", "research/paper.md", "canonical lifecycle set is missing"}}},
      {"set pattern with a look-ahead",
       [](ResearchRepo& r) {
         // Look-ahead is not accepted by the pattern engine. The fault lies in the metadata, so
         // the finding goes there and only mentions the document in its message.
         r.set("lifecycle.set_documents", R"j([{"path": "research/paper.md", "pattern": "(?=States)(.*)"}])j");
       },
       {{"research.pattern-invalid", kMetadata, "lifecycle set_documents pattern is invalid: research/paper.md"}}},
      {"set entry without pattern, and a string entry",
       [](ResearchRepo& r) {
         // Each bad entry gets its own finding even though the two texts are identical; equal
         // findings are not merged.
         r.set("lifecycle.set_documents", R"j([{"path": "research/paper.md"}, "research/paper.md"])j");
       },
       {{"research.lifecycle-set-documents-invalid", kMetadata,
         "lifecycle set_documents entries require path and pattern"},
        {"research.lifecycle-set-documents-invalid", kMetadata,
         "lifecycle set_documents entries require path and pattern"}}},
      {"no set documents and no figure documents",
       [](ResearchRepo& r) {
         // An empty list and an absent field are treated alike. The message gives the bare field
         // name without the "lifecycle." in front.
         r.set("lifecycle.set_documents", "[]");
         r.drop("lifecycle.figure_documents");
       },
       {{"research.field-invalid", kMetadata, "metadata field 'figure_documents' must be a non-empty list"},
        {"research.field-invalid", kMetadata, "metadata field 'set_documents' must be a non-empty list"}}},
      {"set document missing",
       [](ResearchRepo& r) {
         r.set("lifecycle.set_documents", R"j([{"path": "research/gone.md", "pattern": "(.*)"}])j");
       },
       {{"research.source-missing", kMetadata, "missing research fact source: research/gone.md"}}},
      {"level-3 heading is no section",
       [](ResearchRepo& r) {
         // The fence holds all five states, so nothing but the heading level can make this fail.
         // With "##" the section would be found and the figure would be complete.
         r.write("research/trace/lifecycle.md",
                 "### Lifecycle\n```\nproposed active blocked deferred completed\n```\n");
         r.set("lifecycle.figure_documents", R"j([{"path": "research/trace/lifecycle.md", "section": "Lifecycle"}])j");
       },
       {{"research.lifecycle-figure-section-missing", "research/trace/lifecycle.md",
         "missing lifecycle section 'Lifecycle'"}}},
      {"Figure 30 is not Figure 3",
       [](ResearchRepo& r) {
         // "Figure 3" is a prefix of "Figure 30", so a plain prefix comparison would accept this
         // section and, with all five states in it, report nothing.
         r.write("research/trace/lifecycle.md", "## Figure 30\nproposed active blocked deferred completed\n");
         r.set("lifecycle.figure_documents", R"j([{"path": "research/trace/lifecycle.md", "section": "Figure 3"}])j");
       },
       {{"research.lifecycle-figure-section-missing", "research/trace/lifecycle.md",
         "missing lifecycle section 'Figure 3'"}}},
      {"section without a fence is the figure; the next level-2 heading ends it",
       [](ResearchRepo& r) {
         // Three things at once: a tab may follow the hashes, the title may go on after the
         // section name, and without a fence the section's whole text is the figure. "## Other"
         // ends it, so deferred and completed below that heading are not counted.
         r.write("research/trace/lifecycle.md",
                 "##\tFigure 3: states\nproposed active blocked\n## Other\ndeferred completed\n");
         r.set("lifecycle.figure_documents", R"j([{"path": "research/trace/lifecycle.md", "section": "Figure 3"}])j");
       },
       {{"research.lifecycle-figure-mismatch", "research/trace/lifecycle.md",
         "lifecycle figure contradicts metadata; missing state(s): deferred, completed"}}},
      {"in-progress instead of active, and reactive does not count",
       [](ResearchRepo& r) {
         // With a fence present, only the text inside it counts, so the "active" after the closing
         // fence does not help. "reactive" is not taken for "active" because states are matched as
         // whole words. Figure 3 with its release is kept so that the provenance check stays
         // quiet.
         r.write("research/figures.md",
                 "## Figure 1: Lifecycle\n\n```text\nproposed -> in-progress -> completed\nreactive -> blocked\n"
                 "in-progress -> deferred\n```\nactive\n\n## Figure 3: Provenance\n\nShipped in Vantorel 2.2.\n");
       },
       {{"research.lifecycle-figure-mismatch", "research/figures.md",
         "lifecycle figure contradicts metadata; missing state(s): active"}}},
      {"release with a leading v",
       [](ResearchRepo& r) { r.set("lifecycle.provenance_typing_release", R"j("v2.2.0")j"); },
       {{"research.provenance-release-invalid", kMetadata, "lifecycle provenance_typing_release must be semantic"}}},
      {"release of two parts",
       [](ResearchRepo& r) { r.set("lifecycle.provenance_typing_release", R"j("2.2")j"); },
       {{"research.provenance-release-invalid", kMetadata, "lifecycle provenance_typing_release must be semantic"}}},
      {"provenance figure mentioning a future escape",
       [](ResearchRepo& r) {
         // The section does name Vantorel 2.2, so mentioning the future escape is enough by itself
         // to fail it.
         r.write("research/figures.md",
                 "## Figure 1: Lifecycle\n```\nproposed active blocked deferred completed\n```\n"
                 "## Figure 3: Provenance\nShipped in Vantorel 2.2, with a Future Escape hatch.\n");
       },
       {{"research.provenance-figure-regressed", "research/figures.md",
         "provenance figure must describe provenance typing as shipped in Vantorel 2.2, not future work"}}},
      {"no Figure 3 section",
       [](ResearchRepo& r) {
         // "Vantorel 2.2" stands in the file but under Figure 1, so it does not count. A missing
         // Figure 3 section gets the same finding as one with the wrong content.
         r.write("research/figures.md",
                 "## Figure 1: Lifecycle\n```\nproposed active blocked deferred completed\n```\nVantorel 2.2\n");
       },
       {{"research.provenance-figure-regressed", "research/figures.md",
         "provenance figure must describe provenance typing as shipped in Vantorel 2.2, not future work"}}},
      {"figures document gone",
       [](ResearchRepo& r) { r.remove("research/figures.md"); },
       {{"research.source-missing", kMetadata, "missing research fact source: research/figures.md"},
        {"research.freshness-coverage-incomplete", kMetadata,
         "research claim freshness coverage is incomplete: unexpected research/figures.md"}}},
  });
}

// Study keys are ordered by number, so S10 is last after S1 and S2, and the hypotheses of the
// first and last study give the range, here H1 to H3. Ordered as text, S2 would be last and the
// range would wrongly end at H2. If the last value is not text, no range is judged, but the
// mapping still is.
TEST(ResearchCheck, BenchmarkTrace) {
  // The expected end comes from the changed metadata, where S10 maps to H4; the observed end is
  // what the fixture's protocol says. The escaped bytes are an en dash in UTF-8.
  const std::string range =
      "benchmark hypothesis range contradicts metadata: expected H1\xE2\x80\x93H4; observed "
      "H1\xE2\x80\x93H3";
  run_rows({
      {"not an object",
       [](ResearchRepo& r) { r.set("benchmark", "1"); },
       {{"research.benchmark-invalid", kMetadata, "metadata field 'benchmark' must be an object"}}},
      {"no vantorelbench object",
       [](ResearchRepo& r) { r.drop("benchmark.vantorelbench"); },
       {{"research.benchmark-vantorelbench-invalid", kMetadata,
         "metadata field 'benchmark.vantorelbench' must be an object"}}},
      {"task count with a fraction",
       [](ResearchRepo& r) { r.set("benchmark.vantorelbench.task_count", "42.0"); },
       {{"research.benchmark-task-count-invalid", kMetadata, "benchmark.vantorelbench.task_count must be an integer"}}},
      {"task count as a string",
       [](ResearchRepo& r) { r.set("benchmark.vantorelbench.task_count", R"j("42")j"); },
       {{"research.benchmark-task-count-invalid", kMetadata, "benchmark.vantorelbench.task_count must be an integer"}}},
      {"negative task count",
       [](ResearchRepo& r) { r.set("benchmark.vantorelbench.task_count", "-42"); },
       {{"research.benchmark-task-count-invalid", kMetadata, "benchmark.vantorelbench.task_count must be an integer"}}},
      {"document states another count",
       [](ResearchRepo& r) { r.set("benchmark.vantorelbench.task_count", "43"); },
       {{"research.benchmark-task-count-mismatch", "research/paper.md",
         "VantorelBench task count contradicts metadata: expected 43; observed 42"}}},
      {"pattern without a group",
       [](ResearchRepo& r) {
         // The pattern matches the sentence but captures nothing, so there is no number to compare
         // and the fact counts as missing. The doubled backslash is for JSON: the raw literal
         // keeps both, and parsing leaves \d for the pattern.
         r.set("benchmark.vantorelbench.documents",
               R"j([{"path": "research/paper.md", "pattern": "VantorelBench has \\d+ tasks"}])j");
       },
       {{"research.benchmark-task-count-missing", "research/paper.md", "VantorelBench task-count fact is missing"}}},
      {"count too large for a number",
       [](ResearchRepo& r) {
         // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615. A count
         // that cannot be converted is treated as missing instead of being wrapped or cut to some
         // other number. The states line is kept for the lifecycle family, which reads the same
         // paper.
         r.write(
             "research/paper.md",
             "States: proposed, active, blocked, deferred, completed\nVantorelBench has 99999999999999999999 tasks.\n");
       },
       {{"research.benchmark-task-count-missing", "research/paper.md", "VantorelBench task-count fact is missing"}}},
      {"pattern with a look-ahead",
       [](ResearchRepo& r) {
         r.set("benchmark.vantorelbench.documents",
               R"j([{"path": "research/paper.md", "pattern": "has (\\d+)(?= tasks)"}])j");
       },
       {{"research.pattern-invalid", kMetadata, "VantorelBench documents pattern is invalid: research/paper.md"}}},
      {"documents entry without path",
       [](ResearchRepo& r) { r.set("benchmark.vantorelbench.documents", R"j([{}])j"); },
       {{"research.benchmark-documents-invalid", kMetadata,
         "VantorelBench documents entries require path and pattern"}}},
      {"source missing",
       [](ResearchRepo& r) { r.drop("benchmark.vantorelbench.source"); },
       {{"research.benchmark-source-missing", kMetadata,
         "benchmark VantorelBench count source must name an existing artifact"}}},
      {"source escaping",
       [](ResearchRepo& r) { r.set("benchmark.vantorelbench.source", R"j("../bench.json")j"); },
       {{"research.benchmark-source-missing", kMetadata,
         "benchmark VantorelBench count source must name an existing artifact"},
        {"research.path-escape", kMetadata, "research reference escapes the repository: ../bench.json"}}},
      {"study order is numeric and stable",
       [](ResearchRepo& r) { r.set("benchmark.study_hypotheses", R"j({"S10": "H3", "S1": "H1", "S2": "H2"})j"); },
       {}},
      {"last study with a number value",
       [](ResearchRepo& r) { r.set("benchmark.study_hypotheses", R"j({"S1": "H1", "S2": "H2", "S10": 3})j"); },
       {{"research.benchmark-mapping-mismatch", "research/protocol.md",
         "study-to-hypothesis mapping contradicts metadata"}}},
      {"range and map of another last hypothesis",
       [](ResearchRepo& r) { r.set("benchmark.study_hypotheses", R"j({"S1": "H1", "S2": "H2", "S10": "H4"})j"); },
       {{"research.benchmark-range-mismatch", "research/protocol.md", range},
        {"research.benchmark-mapping-mismatch", "research/protocol.md",
         "study-to-hypothesis mapping contradicts metadata"}}},
      {"range pattern with one group",
       [](ResearchRepo& r) {
         // A range needs both ends from the match. With one group there is no second end, so the
         // range counts as missing even though the text was found.
         r.set("benchmark.range_documents", R"j([{"path": "research/protocol.md", "pattern": "hypotheses H(\\d+)"}])j");
       },
       {{"research.benchmark-range-missing", "research/protocol.md", "benchmark hypothesis range is missing"}}},
      {"range pattern invalid",
       [](ResearchRepo& r) {
         // A back-reference is refused like a look-ahead, and again the finding lands on the
         // metadata.
         r.set("benchmark.range_documents", R"j([{"path": "research/protocol.md", "pattern": "(H\\d+)\\1"}])j");
       },
       {{"research.pattern-invalid", kMetadata, "benchmark range_documents pattern is invalid: research/protocol.md"}}},
      {"range entry that is a string",
       [](ResearchRepo& r) { r.set("benchmark.range_documents", R"j(["research/protocol.md"])j"); },
       {{"research.benchmark-range-documents-invalid", kMetadata,
         "benchmark range_documents entries require path and pattern"}}},
      {"empty study map",
       [](ResearchRepo& r) { r.set("benchmark.study_hypotheses", "{}"); },
       {{"research.benchmark-study-hypotheses-invalid", kMetadata,
         "benchmark.study_hypotheses must be a non-empty object"}}},
      {"mapping entry that is a number",
       [](ResearchRepo& r) { r.set("benchmark.mapping_documents", "[7]"); },
       {{"research.benchmark-mapping-documents-invalid", kMetadata,
         "benchmark mapping_documents entries must be paths"}}},
      {"headings without arrow fall back to the table",
       [](ResearchRepo& r) {
         // Headings without an arrow or dash are ignored, so the table is read: S1 to H1, S2 to
         // H2, S10 to H3, as the metadata says. If the second heading counted, S2 would become H9
         // and the row would fail. Blanks around the table cells are optional.
         r.write("research/trace/map.md", "### S1 H1\n### S2 H9\n| S1 | H1 |\n|S2|H2|\n| S10 | H3 |\n");
         r.set("benchmark.mapping_documents", R"j(["research/trace/map.md"])j");
       },
       {}},
      {"headings win over the table; the last heading of a study wins",
       [](ResearchRepo& r) {
         // An arrow, one dash and two dashes all separate study and hypothesis. S1 appears in two
         // headings and the later one sets it to H2, which contradicts the declared H1. Taking the
         // first heading, or letting the table row override, would give H1 and hide the mismatch.
         r.write("research/trace/map.md",
                 "### S1 \xE2\x86\x92 H1\n### S2 - H2\n### S10 -- H3\n### S1 - H2\n| S1 | H1 |\n");
         r.set("benchmark.mapping_documents", R"j(["research/trace/map.md"])j");
       },
       {{"research.benchmark-mapping-mismatch", "research/trace/map.md",
         "study-to-hypothesis mapping contradicts metadata"}}},
      {"declared value in lower case",
       [](ResearchRepo& r) { r.set("benchmark.study_hypotheses", R"j({"S1": "h1", "S2": "H2", "S10": "H3"})j"); },
       {{"research.benchmark-mapping-mismatch", "research/protocol.md",
         "study-to-hypothesis mapping contradicts metadata"}}},
  });
}

// The families' searches share one budget. A search it does not cover
// counts as one that found nothing, so every check a search decides reports
// a problem, even one that two empty answers would pass (a map with no
// hypothesis text against a document that states none); and a hostile
// pattern early on leaves the later searches nothing.
TEST(ResearchCheck, SearchesShareOneBudget) {
  ResearchRepo repo;
  // The value is a number, so the map has no hypothesis text. No range can be built from it
  // either, which is why no range finding appears in any of the runs below.
  repo.set("benchmark.study_hypotheses", R"j({"S1": 1})j");
  repo.set("benchmark.mapping_documents", R"j(["research/threats.md"])j");
  // The closing b keeps the hostile pattern from ever matching. Each of its 14 repetitions can
  // match an "a" in two ways, which makes 16384 paths per starting point; over the 287 possible
  // starts in 300 letters that is about 4.7 million, far more than the million steps allowed
  // below.
  repo.write("research/trace/a.md", std::string(300, 'a') + "b\n");
  const std::string good = R"j({"path": "research/paper.md", "pattern": "VantorelBench has (\\d+) tasks"})j";
  const std::string hostile = R"j({"path": "research/trace/a.md", "pattern": "(?:a|a){14}$"})j";

  // Loads the repository again on every call, because the metadata is changed between calls, and
  // starts each run with a budget of its own. The findings are kept in arrival order, unsorted, so
  // the lists below also show which search ran before which.
  auto traced = [&](std::uint64_t steps) {
    const repository::RepositoryContext loaded = testing::load(repo.root());
    schema::SearchBudget budget(steps);
    std::vector<std::pair<std::string, std::string>> out;
    check_research_traces(
        loaded.records(), loaded.repository(), *loaded.records().research_metadata->document(),
        repo.root() / kMetadata, day_from_today(0),
        [&](types::Diagnostic d) { out.emplace_back(d.code, d.path.value_or("")); }, &budget);
    return out;
  };
  using Seen = std::vector<std::pair<std::string, std::string>>;
  // With the ordinary allowance the odd map passes, so the mapping finding in the next run comes
  // from the budget alone.
  EXPECT_EQ(traced(kRepositorySearchSteps), Seen{});
  // With no steps at all, each check that a search decides reports a problem. Freshness and the
  // proposed-state trace add nothing here, as their results do not hang on this budget.
  EXPECT_EQ(traced(0), (Seen{{"research.lifecycle-set-missing", "research/paper.md"},
                             {"research.lifecycle-figure-mismatch", "research/figures.md"},
                             {"research.benchmark-task-count-missing", "research/paper.md"},
                             {"research.benchmark-mapping-mismatch", "research/threats.md"},
                             {"research.threat-identifier-mismatch", "research/threats.md"}}));

  // The control run: two copies of the harmless pattern fit well within a million steps, so the
  // failures that follow are caused by the hostile pattern and not by a budget that is too small.
  repo.set("benchmark.vantorelbench.documents", "[" + good + ", " + good + "]");
  EXPECT_EQ(traced(1'000'000), Seen{});
  // The lifecycle searches run before the hostile pattern and still succeed, so they are absent
  // from the list. Everything after it fails, including the harmless pattern on the paper that
  // passed a moment ago.
  repo.set("benchmark.vantorelbench.documents", "[" + hostile + ", " + good + "]");
  EXPECT_EQ(traced(1'000'000), (Seen{{"research.benchmark-task-count-missing", "research/trace/a.md"},
                                     {"research.benchmark-task-count-missing", "research/paper.md"},
                                     {"research.benchmark-mapping-mismatch", "research/threats.md"},
                                     {"research.threat-identifier-mismatch", "research/threats.md"}}));
}

// Identifiers are judged first and the documents second. A malformed or absent list ends the
// family, while a duplicate is reported and the documents are still compared.
TEST(ResearchCheck, ThreatTrace) {
  run_rows({
      {"not an object",
       [](ResearchRepo& r) { r.set("threats", "null"); },
       {{"research.threats-invalid", kMetadata, "metadata field 'threats' must be an object"}}},
      {"no identifiers stops before the documents",
       [](ResearchRepo& r) {
         // Both lists are emptied, yet only the identifiers are reported, which shows that the
         // documents were never reached.
         r.set("threats.identifiers", "[]");
         r.set("threats.documents", "[]");
       },
       {{"research.field-invalid", kMetadata, "metadata field 'identifiers' must be a non-empty list"}}},
      {"identifiers that are numbers", [](ResearchRepo& r) { r.set("threats.identifiers", "[1, 2]"); }, {}},
      {"identifier with a leading zero",
       [](ResearchRepo& r) { r.set("threats.identifiers", R"j(["T1", "T01"])j"); },
       {{"research.threat-identifier-invalid", kMetadata, "threat identifiers must use T<number> form"}}},
      {"duplicate identifiers, then the documents",
       [](ResearchRepo& r) { r.set("threats.identifiers", R"j(["T1", "T1"])j"); },
       {{"research.threat-identifier-duplicate", kMetadata, "canonical threat identifiers must be unique"},
        {"research.threat-identifier-mismatch", "research/threats.md",
         "threat identifiers contradict metadata: unexpected T2"}}},
      {"duplicate identifiers missing from the document",
       [](ResearchRepo& r) {
         // The comparison keeps the duplicates, so T1 is listed as missing twice, once for each
         // entry in the metadata.
         r.set("threats.identifiers", R"j(["T1", "T1"])j");
         r.write("research/threats.md", "## T2: x\n");
       },
       {{"research.threat-identifier-duplicate", kMetadata, "canonical threat identifiers must be unique"},
        {"research.threat-identifier-mismatch", "research/threats.md",
         "threat identifiers contradict metadata: missing T1, T1; unexpected T2"}}},
      {"repeated, missing and unexpected",
       [](ResearchRepo& r) { r.write("research/threats.md", "## T2: a\n## T9: b\n### T9 - c\n"); },
       {{"research.threat-identifier-mismatch", "research/threats.md",
         "threat identifiers contradict metadata: repeated T9; missing T1; unexpected T9, T9"}}},
      {"repeated identifiers in byte order",
       [](ResearchRepo& r) {
         // Both identifiers occur twice, so only the repeated part appears. They are sorted as
         // text, where "T10" precedes "T9" because 1 comes before 9, unlike the numeric order used
         // for studies. The em dash in the last heading counts as a separator.
         r.set("threats.identifiers", R"j(["T9", "T10"])j");
         r.write("research/threats.md", "## T9: a\n## T10: b\n## T9: c\n## T10 \xE2\x80\x94 d\n");
       },
       {{"research.threat-identifier-mismatch", "research/threats.md",
         "threat identifiers contradict metadata: repeated T10, T9"}}},
      {"four hashes and a heading without separator do not count",
       [](ResearchRepo& r) {
         // Headings of level 2 and 3 count when a separator follows the identifier. T3 appears
         // only with four hashes and with a plain word after it, so it is missing, and neither
         // line makes it repeated or unexpected.
         r.set("threats.identifiers", R"j(["T1", "T2", "T3"])j");
         r.write("research/threats.md", "## T1: a\n### T2 - b\n#### T3: c\n## T3 word\n");
       },
       {{"research.threat-identifier-mismatch", "research/threats.md",
         "threat identifiers contradict metadata: missing T3"}}},
      {"document entries that are not paths or are missing",
       [](ResearchRepo& r) { r.set("threats.documents", R"j([5, "research/gone.md", "research/threats.md"])j"); },
       {{"research.source-missing", kMetadata, "missing research fact source: research/gone.md"},
        {"research.threat-documents-invalid", kMetadata, "threat documents entries must be paths"}}},
  });
}

// The finding and the capture number are fixed by the check itself; the other targets must exist
// as files. Absent fields differ: without a work_item the missing target is reported with an empty
// name, while without a release_commit there is simply one token less to look for.
TEST(ResearchCheck, ProposedStateTrace) {
  run_rows({
      {"not an object",
       [](ResearchRepo& r) { r.set("proposed_state_trace", R"j("F-014")j"); },
       {{"research.trace-invalid", kMetadata, "metadata field 'proposed_state_trace' must be an object"}}},
      {"finding written F-14",
       [](ResearchRepo& r) { r.set("proposed_state_trace.finding", R"j("F-14")j"); },
       {{"research.trace-target-invalid", kMetadata, "proposed-state trace must identify F-014 and capture 013"}}},
      {"capture not a string",
       [](ResearchRepo& r) { r.set("proposed_state_trace.capture", "13"); },
       {{"research.trace-target-invalid", kMetadata, "proposed-state trace must identify F-014 and capture 013"}}},
      {"decisions holding a number only", [](ResearchRepo& r) { r.set("proposed_state_trace.decisions", "[1]"); }, {}},
      {"decisions empty, the other targets still judged",
       [](ResearchRepo& r) {
         // An empty decision list does not end the family: the rollout target is broken as well to
         // show that the remaining targets are still judged.
         r.set("proposed_state_trace.decisions", "[]");
         r.set("proposed_state_trace.rollout_evidence", R"j("research/trace/gone.md")j");
       },
       {{"research.trace-decisions-invalid", kMetadata, "proposed-state trace decisions must be a non-empty list"},
        {"research.trace-target-missing", kMetadata,
         "proposed-state trace target does not exist: research/trace/gone.md"}}},
      {"work item absent",
       [](ResearchRepo& r) { r.drop("proposed_state_trace.work_item"); },
       {{"research.trace-target-missing", kMetadata, "proposed-state trace target does not exist: "}}},
      {"target naming a directory",
       [](ResearchRepo& r) { r.set("proposed_state_trace.work_item", R"j("research/trace")j"); },
       {{"research.trace-target-missing", kMetadata, "proposed-state trace target does not exist: research/trace"}}},
      {"capture lacking 0024 and the release tag",
       [](ResearchRepo& r) {
         // The other words are there to satisfy the remaining tokens, so exactly two are left
         // over, and they share one finding. The "2-2-0" inside the rollout name does not stand in
         // for v2.2.0.
         r.write(kCapture,
                 "0023 025 20260629-proposed-lifecycle-state 1a2b3c4 5d6e7f8 "
                 "20260718-vantorel-2-2-0-adopter-rollout\n");
       },
       {{"research.trace-capture-token-missing", kCapture,
         "proposed-state capture is missing trace token(s): 0024, v2.2.0"}}},
      {"release commit absent is no token", [](ResearchRepo& r) { r.drop("proposed_state_trace.release_commit"); }, {}},
      {"register linking another capture",
       [](ResearchRepo& r) { r.write("research/findings.md", "| F-014 | captures/014-other.md |\n"); },
       {{"research.trace-findings-link-missing", "research/findings.md",
         "F-014 must link capture 013 in the findings register"}}},
      {"register row marker without blanks",
       [](ResearchRepo& r) {
         // The link to the capture is right, but the register row is looked up by its marker with
         // blanks around the identifier, so "|F-014|" is not recognised and the link counts as
         // missing.
         r.write("research/findings.md", "|F-014| captures/013-proposed-lifecycle-adoption-pressure.md |\n");
       },
       {{"research.trace-findings-link-missing", "research/findings.md",
         "F-014 must link capture 013 in the findings register"}}},
      {"capture climbing above the root",
       [](ResearchRepo& r) {
         // This file exists but contains none of the trace tokens. If it were read despite lying
         // outside the root, a token finding would join the list; its absence shows that an
         // escaping capture is never opened.
         r.write_at(r.outside() / "capture.md", "nothing\n");
         r.set("proposed_state_trace.capture", R"j("../outside/capture.md")j");
       },
       {{"research.trace-target-missing", kMetadata,
         "proposed-state trace target does not exist: ../outside/capture.md"},
        {"research.path-escape", kMetadata, "research reference escapes the repository: ../outside/capture.md"}}},
  });
}

// The day used for expiry can be set on the context, so this test works with fixed dates and gives
// the same result whenever it runs.
TEST(ResearchCheck, FixedTodayDecidesExpiry) {
  ResearchRepo repo;
  // 1 March to 31 March is exactly 30 days, so the window rule stays quiet and only expiry can
  // make a difference.
  repo.set("claim_freshness.verified_on", R"j("2026-03-01")j");
  repo.set("claim_freshness.review_by", R"j("2026-03-31")j");
  // Loaded once, after both dates are set; a change to the repository after this point would not
  // reach the runs below.
  const repository::RepositoryContext loaded = testing::load(repo.root());
  const auto run = [&](std::optional<std::string> today) {
    // A new context for each run, so diagnostics do not pile up from one call to the next. The day
    // must be set before check_research is called, as that is where it is compared.
    ValidationContext context = load_validation_context(loaded);
    context.today = std::move(today);
    check_research(context);
    return findings(vantorel::testing::in_arrival_order(context.diagnostics));
  };
  // The deadline day itself is still in time; the day after is the first that counts as expired.
  EXPECT_EQ(run("2026-03-31"), std::vector<Finding>{});
  EXPECT_EQ(run("2026-04-01"),
            (std::vector<Finding>{{"research.freshness-expired", kMetadata,
                                   "research claim freshness expired on 2026-03-31; re-verify the registered "
                                   "documents and advance the contract"}}));
  // A day that cannot be read as a date gives no expiry finding and no complaint about the value
  // itself.
  EXPECT_EQ(run("not a date"), std::vector<Finding>{});
}

}  // namespace
}  // namespace vantorel::validation
