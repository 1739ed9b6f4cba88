// Check 11: evidence-run records one rule per row, the timestamp parser, and
// the five-minute rule against the commit that recorded each run file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "repository/source_record.hpp"
#include "support/arrival_order.hpp"
#include "validation/record_rules.hpp"
#include "validation/shared.hpp"
#include "types/finding_bounds.hpp"
#include "validation/validation.hpp"
#include "validation/work_item_fixture.hpp"

namespace vantorel::validation {
namespace {

using testing::GovernedRepo;
using types::kMaxMessageBytes;
using testing::parse_value;
using testing::Seen;
using testing::set;
using testing::work_item;
using testing::write_item;

Seen run_error(std::string code, std::string message, std::string path) {
  return {std::move(code), std::move(path), std::move(message), "error"};
}

json::Value run(std::string_view id) {
  json::Value value = parse_value(
      R"({"id": "", "timestamp": "2026-01-02T10:00:00Z", "work_item": "001", "result": "passed",)"
      R"( "commands": [{"command": "make test", "exit_code": 0, "summary": "ok"}], "artifacts": ["out.log"],)"
      R"( "environment": {"os": "linux"}})");
  set(value, "id", std::string(id));
  return value;
}

// Check 11 after check 9 has recorded the fixture's work item 001.
std::vector<Seen> evidence_findings(const GovernedRepo& repo) {
  const auto loaded = testing::load(repo.root());
  ValidationContext context = load_validation_context(loaded);
  check_work_items(context, check_owners(context));
  context.diagnostics = {};
  check_evidence_runs(context);
  return testing::seen(vantorel::testing::in_arrival_order(context.diagnostics));
}

struct RunRow {
  std::string name;
  std::function<void(const GovernedRepo&)> arrange;
  std::vector<Seen> expected;
};

std::function<void(const GovernedRepo&)> run_with(std::function<void(json::Value&)> change) {
  return [change](const GovernedRepo& repo) {
    json::Value value = run("EV-7");
    change(value);
    repo.write("evidence/runs/EV-7.json", json::write_pretty(value));
  };
}

TEST(EvidenceRun, OneRulePerRow) {
  const std::string p = "evidence/runs/EV-7.json";
  const std::vector<RunRow> rows = {
      {"valid run", run_with([](json::Value&) {}), {}},
      {"not JSON",
       [](const GovernedRepo& repo) { repo.write("evidence/runs/EV-7.json", "{\"id\""); },
       {run_error("evidence.json-invalid", repository::parse_json_document("{\"id\"").error(), p)}},
      {"an array",
       [](const GovernedRepo& repo) { repo.write("evidence/runs/EV-7.json", "[{}]"); },
       {run_error("evidence.json-invalid", "expected a JSON object", p)}},
      {"missing members only, no schema",
       run_with([](json::Value& v) {
         v.as_object()->erase("environment");
         v.as_object()->erase("artifacts");
         set(v, "result", "nope");
       }),
       {run_error("evidence.fields-missing", "missing evidence fields: artifacts, environment", p)}},
      {"null is present; the schema reports its type",
       run_with([](json::Value& v) { set(v, "artifacts", nullptr); }),
       {run_error("schema.invalid", "schema artifacts: null is not of type 'array'", p)}},
      {"schema findings as the validator finds them (the answer sorts them), then the rules",
       run_with([](json::Value& v) {
         set(v, "result", "ok");
         set(v, "work_item", "42");
         set(v, "commands", parse_value(R"([{"command": "x"}])"));
       }),
       {run_error("schema.invalid", "schema work_item: '42' does not match '^[0-9]{3,}$'", p),
        run_error("schema.invalid", "schema result: 'ok' is not one of 'passed', 'failed' or 2 other candidates", p),
        run_error("schema.invalid", "schema commands/0: 'exit_code' is a required property", p),
        run_error("evidence.unknown-work-item", "unknown work_item '42'", p)}},
      {"id of another case",
       [](const GovernedRepo& repo) { repo.write("evidence/runs/ev-7.json", json::write_pretty(run("EV-7"))); },
       {run_error("evidence.id-filename-mismatch", "evidence id must match filename", "evidence/runs/ev-7.json")}},
      {"numeric id counts as the empty text",
       [](const GovernedRepo& repo) {
         json::Value value = run("");
         set(value, "id", 7);
         repo.write("evidence/runs/7.json", json::write_pretty(value));
       },
       {run_error("schema.invalid", "schema id: 7 is not of type 'string'", "evidence/runs/7.json"),
        run_error("evidence.id-filename-mismatch", "evidence id must match filename", "evidence/runs/7.json")}},
      {"dotted stem: up to the last dot",
       [](const GovernedRepo& repo) { repo.write("evidence/runs/EV.7.json", json::write_pretty(run("EV.7"))); },
       {}},
      {"three files with one id name the one before",
       [](const GovernedRepo& repo) {
         for (const char* name : {"a", "b", "c"})
           repo.write(std::string("evidence/runs/") + name + ".json", json::write_pretty(run("X")));
       },
       {run_error("evidence.id-filename-mismatch", "evidence id must match filename", "evidence/runs/a.json"),
        run_error("evidence.id-filename-mismatch", "evidence id must match filename", "evidence/runs/b.json"),
        run_error("evidence.duplicate-id", "duplicate evidence id also used by evidence/runs/a.json",
                  "evidence/runs/b.json"),
        run_error("evidence.id-filename-mismatch", "evidence id must match filename", "evidence/runs/c.json"),
        run_error("evidence.duplicate-id", "duplicate evidence id also used by evidence/runs/b.json",
                  "evidence/runs/c.json")}},
      {"bad timestamp",
       run_with([](json::Value& v) { set(v, "timestamp", "2026-01-02 10:00:00Z"); }),
       {run_error("evidence.timestamp-invalid", "timestamp must be ISO 8601", p)}},
      {"non-string timestamp",
       run_with([](json::Value& v) { set(v, "timestamp", 5); }),
       {run_error("schema.invalid", "schema timestamp: 5 is not of type 'string'", p),
        run_error("evidence.timestamp-invalid", "timestamp must be ISO 8601", p)}},
      {"basis other than git-recording",
       run_with([](json::Value& v) { set(v, "timestamp_basis", "git"); }),
       {run_error("evidence.timestamp-basis-invalid", "timestamp_basis must be 'git-recording' when present", p)}},
      {"basis of another type is ignored", run_with([](json::Value& v) { set(v, "timestamp_basis", 5); }), {}},
      {"git-recording without a git repository",
       run_with([](json::Value& v) { set(v, "timestamp_basis", "git-recording"); }),
       {}},
      {"non-string work item",
       run_with([](json::Value& v) { set(v, "work_item", parse_value("[1]")); }),
       {run_error("schema.invalid", "schema work_item: [1] is not of type 'string'", p),
        run_error("evidence.unknown-work-item", "unknown work_item ''", p)}},
  };
  for (const RunRow& row : rows) {
    SCOPED_TRACE(row.name);
    GovernedRepo repo;
    write_item(repo, work_item("001", "active"));
    row.arrange(repo);
    EXPECT_EQ(evidence_findings(repo), row.expected);
  }
}

TEST(EvidenceRun, Stems) {
  EXPECT_EQ(evidence_run_stem("/r/evidence/runs/EV-1.json"), "EV-1");
  EXPECT_EQ(evidence_run_stem("/r/evidence/runs/a.b.json"), "a.b");
  EXPECT_EQ(evidence_run_stem("/r/evidence/runs/.json"), "");
  EXPECT_EQ(evidence_run_stem("/r/evidence/runs/plain"), "plain");
  EXPECT_EQ(evidence_run_stem(std::string("/r/evidence/runs/\xff.json")), "");
}

TEST(EvidenceTimestamp, ValidForms) {
  const std::int64_t may_first_8h = days_from_civil(2024, 5, 1) * 86400 + 8 * 3600;
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2024-05-01T10:00:00+02:00", may_first_8h},
      {"2024-05-01T08:00:00.999Z", may_first_8h},
      {"2024-05-01T08:00:00Z", may_first_8h},
      {"2024-05-01T03:30:00-04:30", may_first_8h},
      {"2024-05-01T10:00:00+02x00", may_first_8h},     // byte 3 of the zone is not examined
      {"2024-05-01T10:00:00+02:00:59", may_first_8h},  // nor anything after byte 5
      {"2024-05-01T+8:00:00Z", may_first_8h},          // a sign is accepted by the reading
      {"2024-02-30T10:00:00Z", days_from_civil(2024, 3, 1) * 86400 + 10 * 3600},
      {"1970-01-01T00:00:00Z", 0},
      {"0000-01-01T00:00:00Z", days_from_civil(0, 1, 1) * 86400},
      {"9999-12-31T23:59:59-99:99", days_from_civil(9999, 12, 31) * 86400 + 86399 + 99 * 3600 + 99 * 60},
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_timestamp(text), seconds) << text;
}

TEST(EvidenceTimestamp, InvalidForms) {
  for (const char* text : {"2024-05-01T10:00:00",
                           "2024-05-01 10:00:00Z",
                           "2024-05-01T10:00Z",
                           "2024-05-01T10:00:00+2",
                           "2024-01-01T24:00:00Z",
                           "2024-01-01T23:59:60Z",
                           "2024-01-01T-1:00:00Z",
                           "2024-01-01T10:00:00z",
                           "2024-13-01T10:00:00Z",
                           "2024-1-01T10:00:00Z",
                           "2024-01-01t10:00:00Z",
                           "",
                           "T",
                           "2024-01-01T",
                           "2024-01-01TZ",
                           "2024-01-01T10:00:00:00Z",
                           "2024-01-01T10::00Z",
                           "2024-01-01T10:00:00+ab:00",
                           "2024-01-01T10:00:0xZ",
                           "2024-01-01T10:00:00.5+0100",
                           "2024-01-01T99999999999999999999:00:00Z"})
    EXPECT_FALSE(parse_timestamp(text).has_value()) << text;
}

// A repository committed by the test, its commit time fixed.
class CommittedRepo : public GovernedRepo {
 public:
  static constexpr std::int64_t kCommitTime = 1700000000;  // 2023-11-14T22:13:20Z

  void commit() const {
    vantorel::testing::init_repo(root());
    ::setenv("GIT_COMMITTER_DATE", "@1700000000 +0000", 1);
    ::setenv("GIT_AUTHOR_DATE", "@1600000000 +0000", 1);
    vantorel::testing::commit_all(root(), "Record runs");
    ::unsetenv("GIT_COMMITTER_DATE");
    ::unsetenv("GIT_AUTHOR_DATE");
  }
  std::string head() const {
    std::string hash = vantorel::testing::git(root(), "rev-parse HEAD");
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    return hash;
  }
};

TEST(EvidenceRun, FiveMinutesAfterTheRecordingCommit) {
  CommittedRepo repo;
  write_item(repo, work_item("001", "active"));
  auto recorded = [&](const char* id, const char* timestamp) {
    json::Value value = run(id);
    set(value, "timestamp", timestamp);
    set(value, "timestamp_basis", "git-recording");
    repo.write(std::string("evidence/runs/") + id + ".json", json::write_pretty(value));
  };
  recorded("EV-1", "2023-11-14T22:18:20Z");       // commit time + 300: allowed
  recorded("EV-2", "2023-11-15T00:18:21+02:00");  // commit time + 301
  recorded("EV-3", "2023-11-14T20:00:00Z");       // long before
  {
    json::Value value = run("EV-4");
    set(value, "timestamp", "2099-01-01T00:00:00Z");
    set(value, "timestamp_basis", "wall-clock");
    repo.write("evidence/runs/EV-4.json", json::write_pretty(value));
  }
  repo.commit();
  recorded("EV-5", "2099-01-01T00:00:00Z");  // never committed: nothing to compare with
  const std::int64_t late = CommittedRepo::kCommitTime + 301;
  EXPECT_EQ(evidence_findings(repo),
            (std::vector<Seen>{
                run_error("evidence.timestamp-after-recording",
                          "timestamp " + std::to_string(late) + " is later than its recording commit " + repo.head() +
                              " by more than 5 minutes; evidence timestamps must describe execution no later than the "
                              "recording commit plus the allowed clock-skew tolerance",
                          "evidence/runs/EV-2.json"),
                run_error("evidence.timestamp-basis-invalid", "timestamp_basis must be 'git-recording' when present",
                          "evidence/runs/EV-4.json")}));
}

// Most CI services check out one commit: git's log then shows it adding
// every run. A run a month later than the commit that really recorded it
// fails on the whole history; where the history is cut (a shallow clone, a
// graft) its recording cannot be told, which is an error too, never a
// pass. A run later than the commit where the history is cut is late
// whatever older commit recorded it. A replacement changes nothing.
TEST(EvidenceRun, ACutHistoryNeverPassesWhatTheWholeHistoryFails) {
  CommittedRepo repo;
  write_item(repo, work_item("001", "active"));
  constexpr std::int64_t kDay = 86400;
  const auto recorded = [&](const char* id, const char* timestamp) {
    json::Value value = run(id);
    set(value, "timestamp", timestamp);
    set(value, "timestamp_basis", "git-recording");
    repo.write(std::string("evidence/runs/") + id + ".json", json::write_pretty(value));
  };
  recorded("EV-1", "2023-12-14T22:13:20Z");  // 30 days after its recording commit
  recorded("EV-2", "2024-02-12T22:13:20Z");  // 90 days after
  recorded("EV-3", "2023-11-14T21:00:00Z");  // before
  repo.commit();
  const std::string recording = repo.head();
  repo.write("b.txt", "later\n");
  ::setenv("GIT_COMMITTER_DATE", ("@" + std::to_string(CommittedRepo::kCommitTime + 60 * kDay) + " +0000").c_str(), 1);
  vantorel::testing::commit_all(repo.root(), "Later");
  ::unsetenv("GIT_COMMITTER_DATE");
  const std::string later = repo.head();
  const auto late = [](std::int64_t timestamp, const std::string& commit, const char* path) {
    return run_error("evidence.timestamp-after-recording",
                     "timestamp " + std::to_string(timestamp) + " is later than its recording commit " + commit +
                         " by more than 5 minutes; evidence timestamps must describe execution no later than the "
                         "recording commit plus the allowed clock-skew tolerance",
                     path);
  };
  const std::vector<Seen> whole = {late(CommittedRepo::kCommitTime + 30 * kDay, recording, "evidence/runs/EV-1.json"),
                                   late(CommittedRepo::kCommitTime + 90 * kDay, recording, "evidence/runs/EV-2.json")};
  EXPECT_EQ(evidence_findings(repo), whole);
  vantorel::testing::git(repo.root(), "replace --graft HEAD");
  EXPECT_EQ(evidence_findings(repo), whole);
  vantorel::testing::git(repo.root(), "replace -d HEAD");

  const auto cut = [&](const std::string& why) {
    return std::vector<Seen>{
        late(CommittedRepo::kCommitTime + 90 * kDay, later, "evidence/runs/EV-2.json"),
        run_error("evidence.recording-unknown",
                  "timestamp_basis 'git-recording' of this run and 1 other run cannot be checked against the recording "
                  "commit: " +
                      why,
                  "evidence/runs/EV-1.json")};
  };
  repo.write(".git/info/grafts", later + "\n");
  EXPECT_EQ(evidence_findings(repo),
            cut("git's history is grafted: it shows commit " + later +
                ", which holds the run, without the parents its object names (a graft in .git/info/grafts), so the "
                "commit that recorded it is hidden; remove the graft (`git replace --convert-graft-file` turns "
                "grafts into replacements, which this check does not follow), then send the request again"));
  std::filesystem::remove(repo.root() / ".git" / "info" / "grafts");

  // The same repository, cloned one commit deep in its place.
  std::filesystem::rename(repo.root(), repo.outside() / "full");
  vantorel::testing::git(repo.outside(), "clone -q --depth 1 " +
                                             vantorel::testing::shell_quote("file://" + (repo.outside() / "full").string()) +
                                             " " + vantorel::testing::shell_quote(repo.root().string()));
  EXPECT_EQ(evidence_findings(repo),
            cut("git's history is shallow: it begins at commit " + later +
                ", which holds the run, so the commit that recorded it is not there; fetch the whole history "
                "(`git fetch --unshallow` in the root, or a CI checkout with full depth), then send the request "
                "again"));
}

// The findings of the evidence-run check over the loaded repository with
// these git facts (work item 001 known).
std::vector<Seen> evidence_findings_with(const GovernedRepo& repo, const repository::GitFacts& facts) {
  const auto loaded = testing::load(repo.root());
  ValidationContext context{facts,
                            loaded.records(),
                            loaded.repository(),
                            schema::schema_authority_new(repo.root()),
                            schema::SchemaCache(),
                            {},
                            {},
                            {loaded.records(), types::RecordKind::EvidenceRun},
                            {loaded.records(), types::RecordKind::WorkItem},
                            std::nullopt,
                            {}};
  context.work_item_ids.insert("001");
  check_evidence_runs(context);
  return testing::seen(vantorel::testing::in_arrival_order(context.diagnostics));
}

TEST(EvidenceRun, CommitTimeAtTheIntegerLimitDoesNotOverflow) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  json::Value value = run("EV-1");
  set(value, "timestamp_basis", "git-recording");
  repo.write("evidence/runs/EV-1.json", json::write_pretty(value));
  // Git facts of a hostile history: one recording at the largest time, one at the smallest.
  repository::EvidenceRecordings recordings;
  recordings["evidence/runs/EV-1.json"] = {INT64_MAX, "a"};
  const repository::GitFacts facts(repository::TrackedPathsState::Known, {}, std::nullopt, {}, recordings);
  EXPECT_EQ(evidence_findings_with(repo, facts), std::vector<Seen>{});

  recordings["evidence/runs/EV-1.json"] = {INT64_MIN, "b"};
  const repository::GitFacts early(repository::TrackedPathsState::Known, {}, std::nullopt, {}, recordings);
  const std::vector<Seen> found = evidence_findings_with(repo, early);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::get<0>(found[0]), "evidence.timestamp-after-recording");
}

// A run HEAD holds was added by some commit: where git's log shows none,
// the comparison cannot be made, and that is an error, never a pass. A run
// not committed yet has nothing to be compared with.
TEST(EvidenceRun, ACommittedRunWhoseRecordingIsNotFoundIsAnError) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  for (const char* id : {"EV-1", "EV-2", "EV-3", "EV-4"}) {
    json::Value value = run(id);
    set(value, "timestamp_basis", "git-recording");
    repo.write(std::string("evidence/runs/") + id + ".json", json::write_pretty(value));
  }
  const repository::GitFacts facts = repository::GitFacts::with_deferred_evidence(
      repository::TrackedPathsState::Known, {}, std::nullopt, {}, [] {
        repository::EvidenceFacts told;
        told.recordings["evidence/runs/EV-3.json"] = {INT64_MAX, "c"};
        told.committed = {"evidence/runs/EV-1.json", "evidence/runs/EV-3.json", "evidence/runs/EV-4.json"};
        return told;
      });
  EXPECT_EQ(evidence_findings_with(repo, facts),
            (std::vector<Seen>{
                run_error("evidence.recording-unknown",
                          "timestamp_basis 'git-recording' of this run and 1 other run cannot be checked against the "
                          "recording commit: HEAD holds it, but git's log shows no commit that adds it at this path (a "
                          "grafted history hides it); send the request again once `git log --diff-filter=A -- "
                          "<path>` in the root shows that commit",
                          "evidence/runs/EV-1.json")}));
}

TEST(EvidenceRun, WholeRunKnowsTheWorkItems) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  repo.write("evidence/runs/EV-1.json", json::write_pretty(run("EV-1")));
  json::Value orphan = run("EV-2");
  set(orphan, "work_item", "042");
  repo.write("evidence/runs/EV-2.json", json::write_pretty(orphan));
  ASSERT_TRUE(repo.regenerate_dashboard());
  EXPECT_EQ(testing::findings(repo.validate()),
            (std::vector<testing::Finding>{
                {"evidence.unknown-work-item", "evidence/runs/EV-2.json", "unknown work_item '042'"}}));
}

// A value quoted in a finding is kept to a bounded length: a run naming an
// unknown work item by a long text is reported with the text's start and
// the count of bytes cut.
TEST(EvidenceRun, ALongValueIsCutInItsFinding) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  json::Value orphan = run("EV-2");
  const std::string long_id(3 * kMaxMessageBytes, '4');
  set(orphan, "work_item", long_id);
  repo.write("evidence/runs/EV-2.json", json::write_pretty(orphan));
  ASSERT_TRUE(repo.regenerate_dashboard());
  const std::string whole = "unknown work_item '" + long_id + "'";
  EXPECT_EQ(testing::findings(repo.validate()),
            (std::vector<testing::Finding>{
                {"evidence.unknown-work-item", "evidence/runs/EV-2.json",
                 whole.substr(0, kMaxMessageBytes) + "\u2026(" + std::to_string(whole.size() - kMaxMessageBytes) +
                     " bytes cut)"}}));
}

// A run whose `commands` are 30,000 zeros, one schema error each: the run
// holds no more findings than an answer lists, the first in its order, and
// counts them all.
TEST(FindingLists, ARecordOfManyFindingsHoldsWhatIsListed) {
  GovernedRepo repo;
  write_item(repo, work_item("001", "active"));
  json::Value value = run("EV-7");
  std::string zeros = "[0";
  for (int i = 1; i < 30000; ++i) zeros += ",0";
  set(value, "commands", parse_value(zeros + "]"));
  repo.write("evidence/runs/EV-7.json", json::write_compact(value));
  ASSERT_TRUE(repo.regenerate_dashboard());
  types::ValidationFindings findings = validate_repository(testing::load(repo.root()));
  EXPECT_EQ(findings.count(types::Severity::Error), 30000u);
  const std::vector<types::Diagnostic> listed = std::move(findings).listed();
  ASSERT_EQ(listed.size(), types::kMaxListedFindings + 1);
  EXPECT_EQ(listed.front().message, "schema commands/0: 0 is not of type 'object'");
  EXPECT_EQ(listed.back().message,
            "20000 more diagnostics are not listed: an answer lists at most 10000; error_count and warning_count "
            "count them all");
}

types::ValidationFindings held(const std::vector<types::Diagnostic>& findings,
                               std::size_t max_count = types::kMaxListedFindings) {
  types::ValidationFindings out(max_count);
  for (const types::Diagnostic& d : findings) out.add(d);
  return out;
}

// The message of a failed post-state validation: the errors' messages first,
// then the warnings', then the infos', whole while they fit; past the bound
// as many whole ones as fit, and how many more there are by the true counts.
TEST(FindingLists, NamedWithinABoundErrorsFirst) {
  auto finding = [](types::Severity severity, std::string message) {
    return types::Diagnostic::make(severity, "x.y", std::move(message));
  };
  using types::Severity;
  const std::string w(30, 'w');
  // A warning that the answer lists before the error is named after it.
  const std::vector<types::Diagnostic> few = {finding(Severity::Warning, "careful"),
                                              finding(Severity::Error, "unknown"), finding(Severity::Info, "note")};
  EXPECT_EQ(named_findings(held(few)), "unknown; careful; note");
  EXPECT_EQ(named_findings(held(few), 22), "unknown; careful; note");

  std::vector<types::Diagnostic> many;
  for (int i = 0; i < 10; ++i) many.push_back(finding(Severity::Warning, w));
  many.push_back(finding(Severity::Error, "first error"));
  many.push_back(finding(Severity::Info, "note"));
  many.push_back(finding(Severity::Error, "second error"));
  const std::string named = named_findings(held(many), 128 + 100);
  EXPECT_EQ(named, "first error; second error; " + w + "; " + w +
                       "; and 9 more findings not named here, 0 of them errors");
  EXPECT_LE(named.size(), 228u);
  // The whole list fits: every message, the errors first.
  std::string whole = "first error; second error";
  for (int i = 0; i < 10; ++i) whole += "; " + w;
  EXPECT_EQ(named_findings(held(many)), whole + "; note");
  // Errors beyond the room are counted.
  EXPECT_EQ(named_findings(held(many), 128 + 11),
            "first error; and 12 more findings not named here, 1 of them errors");
  const std::string e(100, 'e');
  EXPECT_EQ(named_findings(held({finding(Severity::Error, e), finding(Severity::Error, e), finding(Severity::Error, e)}),
                           128 + 150),
            e + "; and 2 more findings not named here, 2 of them errors");
  EXPECT_EQ(named_findings(held({finding(Severity::Error, e), finding(Severity::Warning, "w")}), 128 + 1), e + "; w");
  // Those not held are counted too, errors among them, though the held ones
  // fit.
  EXPECT_EQ(named_findings(held(many, 3)),
            "first error; second error; " + w + "; and 10 more findings not named here, 0 of them errors");
  EXPECT_EQ(named_findings(held({finding(Severity::Warning, "w"), finding(Severity::Error, "b"),
                                 finding(Severity::Error, "a")},
                                1)),
            "a; and 2 more findings not named here, 1 of them errors");
}

}  // namespace
}  // namespace vantorel::validation
