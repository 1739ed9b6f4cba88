// Check 11: evidence-run records one rule per row, the timestamp parser, and
// the five-minute rule against the commit that recorded each run file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "repository/git_history.hpp"
#include "repository/source_record.hpp"
#include "support/arrival_order.hpp"
#include "support/history_fixture.hpp"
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

// Work item 001, and the run `id` whose timestamp is compared with the
// commit that recorded it.
void write_recorded_run(const GovernedRepo& repo, std::string_view id) {
  write_item(repo, work_item("001", "active"));
  json::Value value = run(id);
  set(value, "timestamp_basis", "git-recording");
  repo.write("evidence/runs/" + std::string(id) + ".json", json::write_pretty(value));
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
      {"2024-05-01T10:00:00.5+02:00", may_first_8h},
      {"2024-05-01T08:00:00.000000001Z", may_first_8h},
      {"2024-05-01T21:59:00+13:59", may_first_8h},  // the end hour a zone may hold is 23
      {"2024-02-30T10:00:00Z", days_from_civil(2024, 3, 1) * 86400 + 10 * 3600},
      // A day past its month's end runs on into the next month.
      {"2026-02-30T10:00:00Z", days_from_civil(2026, 3, 2) * 86400 + 10 * 3600},
      {"1970-01-01T00:00:00Z", 0},
      {"0000-01-01T00:00:00Z", days_from_civil(0, 1, 1) * 86400},
      {"9999-12-31T23:59:59-23:59", days_from_civil(9999, 12, 31) * 86400 + 86399 + 23 * 3600 + 59 * 60},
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
                           "2024-01-01T10:60:00Z",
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
                           "2024-01-01T99999999999999999999:00:00Z",
                           // An offset is exactly "+hh:mm" or "-hh:mm", an hour up to 23.
                           "2026-11-20T10:30:00+99:00",
                           "2026-11-20T10:30:00+24:00",
                           "2026-11-20T10:30:00+01:60",
                           "2026-11-20T10:30:00+01:00junk",
                           "2026-11-20T10:30:00+01X00",
                           "2026-11-20T10:30:00+01:00:59",
                           "2026-11-20T10:30:00+-1:00",
                           "2026-11-20T10:30:00ZZ",
                           // Each clock part is two digits, without a sign.
                           "2026-11-20T+10:30:00Z",
                           "2026-11-20T+8:00:00Z",
                           "2026-11-20T1:30:00Z",
                           "2026-11-20T10:3:00Z",
                           "2026-11-20T10:30:0Z",
                           "2026-11-20T10:30:+0Z",
                           "2026-11-20T 10:30:00Z",
                           // A fraction is "." and one or more digits.
                           "2026-11-20T10:30:00.abcZ",
                           "2026-11-20T10:30:00.Z",
                           "2026-11-20T10:30:00.5.5Z",
                           "2026-11-20T10:30:00,5Z"})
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

// A run recorded at 10:00 (by `recorded`), removed at 11:00 and recorded
// again at 12:00, with a timestamp of 11:30: late on the whole history,
// whose oldest commit that adds it is the 10:00 one. EV-3 was committed
// with the base, long after its timestamp.
struct LateRunRepo {
  GovernedRepo repo;
  vantorel::testing::RerecordedRun history;
  static constexpr std::int64_t kLate = vantorel::testing::RerecordedRun::kBaseTime + 5400 + 3600;

  LateRunRepo() {
    write_item(repo, work_item("001", "active"));
    json::Value on_time = run("EV-3");
    set(on_time, "timestamp", "2023-11-14T22:00:00Z");
    set(on_time, "timestamp_basis", "git-recording");
    repo.write("evidence/runs/EV-3.json", json::write_pretty(on_time));
    json::Value late = run("EV-1");
    set(late, "timestamp", "2023-11-15T00:43:20Z");  // 11:30 in the history's hours
    set(late, "timestamp_basis", "git-recording");
    history = vantorel::testing::record_run_twice(repo.root(), "evidence/runs/EV-1.json", json::write_pretty(late));
  }
  // The whole history's verdict.
  std::vector<Seen> whole() const {
    return {run_error("evidence.timestamp-after-recording",
                      "timestamp " + std::to_string(kLate) + " is later than its recording commit " +
                          history.recorded +
                          " by more than 5 minutes; evidence timestamps must describe execution no later than the "
                          "recording commit plus the allowed clock-skew tolerance",
                      "evidence/runs/EV-1.json")};
  }
  // The verdict where the history cannot tell: one error for both runs.
  static std::vector<Seen> unknown(const std::string& why) {
    return {run_error("evidence.recording-unknown",
                      "timestamp_basis 'git-recording' of this run and 1 other run cannot be checked against the "
                      "recording commit: " +
                          why,
                      "evidence/runs/EV-1.json")};
  }
  static std::string shallow() {
    return "git's history is shallow: the clone holds no commit before its boundary, and one of those may have "
           "recorded the run; fetch the whole history (`git fetch --unshallow` in the root, or a CI checkout with "
           "full depth), then send the request again";
  }
  static std::string grafted(const std::filesystem::path& root) {
    return "git's history is grafted: " + (root / ".git" / "info" / "grafts").string() +
           " gives commits other parents than their objects name, so which commit recorded the run cannot be told; "
           "remove that file (`git replace --convert-graft-file` turns its grafts into replacement refs, which this "
           "check does not follow), then send the request again";
  }
  // A clone of the repository `depth` commits deep, beside it.
  std::filesystem::path clone(int depth) const {
    const std::filesystem::path into = repo.outside() / ("depth-" + std::to_string(depth));
    vantorel::testing::git(repo.outside(), "clone -q --depth " + std::to_string(depth) + " " +
                                               vantorel::testing::shell_quote("file://" + repo.root().string()) + " " +
                                               vantorel::testing::shell_quote(into.string()));
    return into;
  }
  // A copy of the repository whose grafts file gives HEAD the base as its parent.
  std::filesystem::path grafted_copy() const {
    const std::filesystem::path into = repo.outside() / "grafted";
    std::filesystem::copy(repo.root(), into, std::filesystem::copy_options::recursive);
    repo.write_at(into / ".git" / "info" / "grafts", history.again + " " + history.base + "\n");
    return into;
  }
};

// Check 11 at `root` after check 9 has recorded its work items.
std::vector<Seen> evidence_findings_at(const std::filesystem::path& root) {
  const auto loaded = testing::load(root);
  ValidationContext context = load_validation_context(loaded);
  check_work_items(context, check_owners(context));
  context.diagnostics = {};
  check_evidence_runs(context);
  return testing::seen(vantorel::testing::in_arrival_order(context.diagnostics));
}

// Most CI services check out one commit. A shallow clone of any depth, or a
// graft, cannot tell which commit recorded a run, so every git-recording run
// is "evidence.recording-unknown" there (one error, never a pass), with the
// way out; the whole history judges it as always, whatever a replacement
// shows.
TEST(EvidenceRun, AHistoryThatIsNotWholeNeverPassesWhatTheWholeHistoryFails) {
  const LateRunRepo late;
  EXPECT_EQ(evidence_findings_at(late.repo.root()), late.whole());
  // Its boundary the commit that removed the run: the history shows the run
  // added at 12:00 by a commit whose parent is there.
  EXPECT_EQ(evidence_findings_at(late.clone(2)), LateRunRepo::unknown(LateRunRepo::shallow()));
  // Its boundary the commit that holds the run; an on-time run is no
  // better known than a late one.
  EXPECT_EQ(evidence_findings_at(late.clone(1)), LateRunRepo::unknown(LateRunRepo::shallow()));
  const std::filesystem::path grafted = late.grafted_copy();
  EXPECT_EQ(evidence_findings_at(grafted), LateRunRepo::unknown(LateRunRepo::grafted(grafted)));
  vantorel::testing::git(late.repo.root(), "replace --graft HEAD " + late.history.base);
  EXPECT_EQ(evidence_findings_at(late.repo.root()), late.whole());
}

// No setting of git's changes a verdict, wherever it is set: the history is
// read through plumbing that prints the same whatever the configuration.
TEST(EvidenceRun, NoSettingChangesAVerdict) {
  const LateRunRepo late;
  const std::filesystem::path shallow = late.clone(1);
  const std::filesystem::path grafted = late.grafted_copy();
  const std::filesystem::path root = late.repo.root();
  // A replacement that shows the run recorded at 12:00, which a setting
  // asking for replacements would follow.
  vantorel::testing::git(root, "replace --graft HEAD " + late.history.base);
  late.repo.write_at(late.repo.outside() / "order", "evidence/runs/EV-3.json\n");
  const std::string order = (late.repo.outside() / "order").string();
  using Settings = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Settings>> groups = {
      {"colour",
       {{"color.ui", "always"}, {"color.diff", "always"}, {"color.branch", "always"}, {"color.decorate.HEAD", "red"}}},
      {"encoding", {{"i18n.logOutputEncoding", "UTF-16"}, {"i18n.commitEncoding", "UTF-16"}}},
      {"log",
       {{"log.showRoot", "false"}, {"log.follow", "true"}, {"log.diffMerges", "separate"}, {"log.decorate", "full"},
        {"log.abbrevCommit", "true"}, {"log.date", "relative"}, {"log.showSignature", "true"},
        {"log.excludeDecoration", "*"}}},
      {"format",
       {{"format.pretty", "oneline"}, {"format.subjectPrefix", "X"}, {"format.signOff", "true"},
        {"format.notes", "true"}}},
      {"diff",
       {{"diff.renames", "copies"}, {"diff.noprefix", "true"}, {"diff.relative", "true"},
        {"diff.mnemonicPrefix", "true"}, {"diff.orderFile", order}, {"diff.external", "false"},
        {"diff.algorithm", "patience"}, {"diff.suppressBlankEmpty", "true"}, {"diff.dirstat", "files"}}},
      {"core",
       {{"core.commitGraph", "true"}, {"core.quotePath", "true"}, {"core.abbrev", "7"},
        {"core.useReplaceRefs", "true"}, {"core.pager", "false"}}},
  };
  const std::vector<std::pair<std::filesystem::path, std::vector<Seen>>> verdicts = {
      {root, late.whole()},
      {shallow, LateRunRepo::unknown(LateRunRepo::shallow())},
      {grafted, LateRunRepo::unknown(LateRunRepo::grafted(grafted))}};
  for (const auto& [group, settings] : groups) {
    std::string file;
    std::vector<std::pair<std::string, std::optional<std::string>>> counted = {
        {"GIT_CONFIG_COUNT", std::to_string(settings.size())}};
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const auto& [key, value] = settings[i];
      const std::size_t dot = key.rfind('.');
      file += "[" + key.substr(0, key.find('.')) +
              (dot != key.find('.') ? " \"" + key.substr(key.find('.') + 1, dot - key.find('.') - 1) + "\"" : "") +
              "]\n\t" + key.substr(dot + 1) + " = " + value + "\n";
      counted.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), key);
      counted.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), value);
    }
    late.repo.write_at(late.repo.outside() / "settings", file);
    const std::string settings_file = (late.repo.outside() / "settings").string();
    for (const auto& [at, verdict] : verdicts) {
      SCOPED_TRACE(group + " at " + at.string());
      {
        SCOPED_TRACE("in the repository's configuration");
        const std::filesystem::path config = at / ".git" / "config";
        std::filesystem::copy_file(config, late.repo.outside() / "config.saved",
                                   std::filesystem::copy_options::overwrite_existing);
        // As `git config include.path` writes it, without a git to start.
        std::string quoted;
        for (const char c : settings_file) {
          if (c == '"' || c == '\\') quoted += '\\';
          quoted += c;
        }
        std::ofstream(config, std::ios::app) << "[include]\n\tpath = \"" << quoted << "\"\n";
        EXPECT_EQ(evidence_findings_at(at), verdict);
        std::filesystem::copy_file(late.repo.outside() / "config.saved", config,
                                   std::filesystem::copy_options::overwrite_existing);
      }
      {
        SCOPED_TRACE("in the caller's global file");
        const vantorel::testing::ScopedEnvironment global({{"GIT_CONFIG_GLOBAL", settings_file}});
        EXPECT_EQ(evidence_findings_at(at), verdict);
      }
      {
        SCOPED_TRACE("in the caller's GIT_CONFIG_*");
        const vantorel::testing::ScopedEnvironment environment(counted);
        EXPECT_EQ(evidence_findings_at(at), verdict);
      }
    }
  }
}

// git's children get an environment the engine builds: no variable of the
// caller's, of those git documents and those it reads besides, changes a
// verdict, on the whole history or on one that is not whole.
TEST(EvidenceRun, NoVariableOfTheCallersSteersAVerdict) {
  const LateRunRepo late;
  const std::filesystem::path root = late.repo.root();
  const std::filesystem::path shallow = late.clone(1);
  const std::filesystem::path grafted = late.grafted_copy();
  const std::filesystem::path outside = late.repo.outside();
  // Another repository, whose history records nothing.
  const std::filesystem::path other = outside / "other";
  vantorel::testing::init_repo(other);
  late.repo.write_at(other / "a.txt", "x\n");
  vantorel::testing::commit_all(other, "other");
  late.repo.write_at(outside / "regraft", late.history.again + " " + late.history.base + "\n");
  late.repo.write_at(outside / "empty", "");
  late.repo.write_at(outside / "boundary", late.history.removed + "\n");
  // A replacement under a ref base of the caller's choosing.
  {
    const vantorel::testing::ScopedEnvironment base({{"GIT_REPLACE_REF_BASE", std::string("refs/hostile/")}});
    vantorel::testing::git(root, "replace --graft " + late.history.again + " " + late.history.base);
  }
  const std::string objects = (other / ".git" / "objects").string();
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"GIT_DIR", (other / ".git").string()},
      {"GIT_WORK_TREE", other.string()},
      {"GIT_INDEX_FILE", (other / ".git" / "index").string()},
      {"GIT_OBJECT_DIRECTORY", objects},
      {"GIT_ALTERNATE_OBJECT_DIRECTORIES", objects},
      {"GIT_COMMON_DIR", (other / ".git").string()},
      {"GIT_NAMESPACE", "hostile"},
      {"GIT_CEILING_DIRECTORIES", outside.string()},
      {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "0"},
      {"GIT_DEFAULT_HASH", "sha256"},
      {"GIT_INDEX_VERSION", "4"},
      {"GIT_GRAFT_FILE", (outside / "regraft").string()},
      {"GIT_GRAFT_FILE", (outside / "empty").string()},
      {"GIT_SHALLOW_FILE", (outside / "boundary").string()},
      {"GIT_SHALLOW_FILE", (outside / "empty").string()},
      {"GIT_REPLACE_REF_BASE", "refs/hostile/"},
      {"GIT_NO_REPLACE_OBJECTS", "0"},
      {"GIT_EXEC_PATH", (outside / "nowhere").string()},
      {"GIT_TRACE", "1"},
      {"GIT_TRACE_SETUP", "1"},
      {"GIT_TRACE_PERFORMANCE", "1"},
      {"GIT_TRACE2", "1"},
      {"GIT_TRACE2_EVENT", "1"},
      {"GIT_TRACE_REDACT", "0"},
      {"GIT_PAGER", "false"},
      {"GIT_EDITOR", "false"},
      {"GIT_SEQUENCE_EDITOR", "false"},
      {"GIT_EXTERNAL_DIFF", "false"},
      {"GIT_DIFF_OPTS", "--unified=0"},
      {"GIT_DIFF_PATH_COUNTER", "9"},
      {"GIT_LITERAL_PATHSPECS", "1"},
      {"GIT_GLOB_PATHSPECS", "1"},
      {"GIT_NOGLOB_PATHSPECS", "1"},
      {"GIT_ICASE_PATHSPECS", "1"},
      {"GIT_REF_PARANOIA", "0"},
      {"GIT_ALLOW_PROTOCOL", "file:ext"},
      {"GIT_PROTOCOL_FROM_USER", "1"},
      {"GIT_OPTIONAL_LOCKS", "1"},
      {"GIT_TERMINAL_PROMPT", "1"},
      {"GIT_ASKPASS", "false"},
      {"GIT_SSH_COMMAND", "false"},
      {"GIT_CONFIG", (outside / "empty").string()},
      {"GIT_QUARANTINE_PATH", (outside / "nowhere").string()},
      {"GIT_PREFIX", "elsewhere/"},
      {"GIT_COMMITTER_DATE", "@0 +0000"},
      {"GIT_MERGE_VERBOSITY", "5"},
      {"GIT_REFLOG_ACTION", "hostile"},
      {"GIT_FLUSH", "0"},
      {"GIT_PROGRESS_DELAY", "0"},
      {"GIT_NO_LAZY_FETCH", "0"},
      {"GIT_ATTR_SOURCE", "HEAD~3"},
      {"GIT_ADVICE", "1"},
      {"GIT_COMMIT_GRAPH_PARANOIA", "0"},
      {"GIT_TEST_ASSUME_DIFFERENT_OWNER", "1"},
      {"LANGUAGE", "de"},
      {"LC_ALL", "de_DE.UTF-8"},
  };
  const std::vector<std::pair<std::filesystem::path, std::vector<Seen>>> verdicts = {
      {root, late.whole()},
      {shallow, LateRunRepo::unknown(LateRunRepo::shallow())},
      {grafted, LateRunRepo::unknown(LateRunRepo::grafted(grafted))}};
  // Those that say where git's repository and its history are, on the three
  // histories; the others, which could only steer how git reads it, on the
  // whole one.
  const std::set<std::string> locating = {"GIT_DIR",        "GIT_WORK_TREE",          "GIT_COMMON_DIR",
                                          "GIT_GRAFT_FILE", "GIT_SHALLOW_FILE",       "GIT_OBJECT_DIRECTORY",
                                          "GIT_CEILING_DIRECTORIES", "GIT_REPLACE_REF_BASE",
                                          "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_TEST_ASSUME_DIFFERENT_OWNER"};
  for (const auto& [name, value] : variables) {
    for (const auto& [at, verdict] : verdicts) {
      if (at != root && locating.count(name) == 0) continue;
      SCOPED_TRACE(name + "=" + value + " at " + at.string());
      const vantorel::testing::ScopedEnvironment caller({{name, std::optional<std::string>(value)}});
      EXPECT_EQ(evidence_findings_at(at), verdict);
    }
  }
}

// A commit whose committer line gives no time that can be read (git's log
// prints it empty) is said as such, its name the one it has: no other field
// takes the time's place.
TEST(EvidenceRun, ARecordingCommitWithoutATimeIsSaidSo) {
  GovernedRepo repo;
  write_recorded_run(repo, "EV-1");
  vantorel::testing::init_repo(repo.root());
  vantorel::testing::git(repo.root(), "add -A");
  std::string tree = vantorel::testing::git(repo.root(), "write-tree");
  tree.pop_back();
  repo.write_at(repo.outside() / "commit",
                "tree " + tree + "\nauthor a <a@b> 1700000000 +0000\ncommitter a <a@b>  +0000\n\nno time\n");
  std::string commit = vantorel::testing::git(
      repo.root(), "hash-object --literally -t commit -w " +
                       vantorel::testing::shell_quote((repo.outside() / "commit").string()));
  commit.pop_back();
  vantorel::testing::git(repo.root(), "update-ref refs/heads/main " + commit);
  EXPECT_EQ(evidence_findings(repo),
            (std::vector<Seen>{run_error(
                "evidence.recording-unknown",
                "timestamp_basis 'git-recording' of this run cannot be checked against the recording commit: commit " +
                    commit + ", which adds it, gives no committer time that can be read (`git cat-file -p " + commit +
                    "` in the root shows its committer line); record the run again under a new id and file name in "
                    "a new commit (every commit that adds a file at its path takes part in its recording), then send "
                    "the request again",
                "evidence/runs/EV-1.json")}));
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
  write_recorded_run(repo, "EV-1");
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
                          "recording commit: HEAD holds it, but no commit of git's history adds it at this path; send "
                          "the request again once `git log --full-history --diff-merges=first-parent --no-renames "
                          "--diff-filter=AT --raw -- <path>` in the root shows that commit",
                          "evidence/runs/EV-1.json")}));
}

using vantorel::testing::commit_at;
using vantorel::testing::commit_literally;
using vantorel::testing::day_time;
using vantorel::testing::git_args_at;

// A git-recording run `id` stamped hh:mm of the day, in the directory `dir`.
void write_run_at(const std::filesystem::path& dir, std::string_view id, int hour, int minute) {
  json::Value value = run(id);
  set(value, "timestamp", vantorel::testing::stamp_at(hour, minute));
  set(value, "timestamp_basis", "git-recording");
  GovernedRepo::write_at(dir / (std::string(id) + ".json"), json::write_pretty(value));
}

Seen late_against(int hour, int minute, const std::string& commit, const std::string& path) {
  return run_error("evidence.timestamp-after-recording",
                   "timestamp " + std::to_string(day_time(hour, minute)) + " is later than its recording commit " +
                       commit +
                       " by more than 5 minutes; evidence timestamps must describe execution no later than the "
                       "recording commit plus the allowed clock-skew tolerance",
                   path);
}

Seen unknown_for(const std::string& why, const std::string& path, std::size_t others = 0) {
  const std::string which = others == 0 ? std::string("this run")
                                        : "this run and " + std::to_string(others) + " other run" +
                                              (others == 1 ? "" : "s");
  return run_error("evidence.recording-unknown",
                   "timestamp_basis 'git-recording' of " + which + " cannot be checked against the recording commit: " +
                       why,
                   path);
}

const std::string kRunsRemedy =
    "keep the runs as files of the directory evidence/runs of this repository itself, with no symbolic link, "
    "submodule or repository of its own on the way, commit them there, then send the request again";

// Makes at `repo` a repository whose base commit (09:00) holds the records
// and work item 001, and no run (and whatever else was written there
// before). git starts no `maintenance run --auto` after its commits and
// merges: a process for nothing on histories this small.
void make_base(const GovernedRepo& repo) {
  write_item(repo, work_item("001", "active"));
  vantorel::testing::init_repo(repo.root());
  vantorel::testing::git_args(repo.root(), {"config", "maintenance.auto", "false"});
  commit_at(repo.root(), 9, 0, "base");
}

// The base that most rows start from, made once and copied into each row's
// repository: the rows' work trees are the same governed fixture, so the
// copied git directory's index and HEAD match them as a commit of their own
// would (its name is the same: same files, same time).
class SharedBase {
 public:
  SharedBase() { make_base(made_); }
  void copy_into(const GovernedRepo& repo) const {
    write_item(repo, work_item("001", "active"));
    std::filesystem::copy(made_.root() / ".git", repo.root() / ".git", std::filesystem::copy_options::recursive);
  }

 private:
  GovernedRepo made_;
};

// A git-recording run is judged only where every step of its proof holds:
// HEAD names a commit; every line of HEAD's history is walked, so of the
// commits that add the run at its path the one made first is its
// recording, whichever parent a merge lists first; the run read is the
// regular file HEAD's tree holds at its path, reached through directories
// of this repository (no link, no submodule, in HEAD or in the work tree);
// the committer time is the one git reads. Where a step cannot be made, the
// run's recording is unknown, with the reason; never a pass.
TEST(EvidenceRun, PassesOnlyWhereEveryStepOfItsProofHolds) {
  struct Row {
    std::string name;
    // Arranges the repository; the root to judge and the findings expected.
    std::function<std::pair<std::filesystem::path, std::vector<Seen>>(const GovernedRepo&)> arrange;
    // The caller's variables while it is judged.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
  };
  const std::string runs = "evidence/runs/";
  // A repository whose base commit (09:00) holds the records and work item
  // 001, and no run.
  const SharedBase shared_base;
  const auto commit_base = [&](const GovernedRepo& repo) { shared_base.copy_into(repo); };
  // A user's own git configuration that holds a setting git deprecated,
  // which it warns of on every command.
  const GovernedRepo user;
  const std::filesystem::path user_config = user.outside() / "gitconfig";
  GovernedRepo::write_at(user_config, "[core]\n\tfsyncObjectFiles = true\n");
  // EV-002 (stamped 10:30, or 10:00 on time) recorded at 10:00, with a
  // setting git deprecated in the repository's configuration (or none
  // there): git's warning on every command changes no verdict.
  const auto recorded_with_deprecated_setting = [&](bool late, bool in_repository) {
    return [&, late, in_repository](const GovernedRepo& repo) {
      commit_base(repo);
      write_run_at(repo.root() / runs, "EV-002", 10, late ? 30 : 0);
      const std::string recorded = commit_at(repo.root(), 10, 0, "record EV-002");
      if (in_repository) vantorel::testing::git(repo.root(), "config core.fsyncObjectFiles true");
      std::vector<Seen> expected;
      if (late) expected.push_back(late_against(10, 30, recorded, runs + "EV-002.json"));
      return std::make_pair(repo.root(), expected);
    };
  };
  // A side branch records EV-002 (stamped 10:30) at 10:00; main takes the
  // same file by cherry-pick at 12:00 and then joins the side branch, its
  // first parent main's own line (or, with `side_first`, the side's).
  // With `filler`, the base holds that many files beside the runs: more
  // than git's walk limited to the runs suits, so every commit is compared.
  const auto merged_after_cherry_pick = [&](bool side_first, std::size_t filler = 0) {
    return [&, side_first, filler](const GovernedRepo& repo) {
      for (std::size_t i = 0; i < filler; ++i) repo.write(runs + "note-" + std::to_string(i) + ".txt", "x\n");
      if (filler == 0) {
        commit_base(repo);
      } else {
        make_base(repo);  // a base of its own, that holds the filler
      }
      const std::filesystem::path root = repo.root();
      const auto write_run = [&] { write_run_at(root / runs, "EV-002", 10, 30); };
      const std::string recorded =
          vantorel::testing::join_after_cherry_pick(root, "record EV-002 on the side", write_run, side_first).recorded;
      return std::make_pair(root, std::vector<Seen>{late_against(10, 30, recorded, runs + "EV-002.json")});
    };
  };
  // A repository `sub` whose own history recorded EV-002 (stamped 10:30)
  // at 10:00, made a submodule of the root at `at`: made once for each
  // place (`sub` beside that first repository), then copied whole, work
  // tree and all, into each row's repository; git writes the submodule's
  // paths relative to the root, so the copy is a submodule as well.
  std::map<std::string, GovernedRepo> with_submodule;
  const auto submodule_at = [&](const GovernedRepo& repo, const std::string& at) {
    const auto [made, fresh] = with_submodule.try_emplace(at);
    const GovernedRepo& original = made->second;
    if (fresh) {
      commit_base(original);
      const std::filesystem::path sub = original.outside() / "sub";
      vantorel::testing::init_repo(sub);
      write_run_at(at == "evidence" ? sub / "runs" : sub, "EV-002", 10, 30);
      commit_at(sub, 10, 0, "record EV-002 in the submodule");
      git_args_at(original.root(), 11, 0,
                  {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.string(), at});
      commit_at(original.root(), 11, 0, "the runs as a submodule");
    }
    std::filesystem::copy(original.root(), repo.root(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks |
                              std::filesystem::copy_options::overwrite_existing);
  };
  // The run EV-002 (stamped 10:30) added by a commit of the committer
  // lines `committer`, of which there are several: when it was made cannot
  // be told, whichever line git would take.
  // EV-002's recording unknown: `commit`, which adds it, writes several
  // committer lines.
  const auto several_lines_unknown = [&](const std::string& commit) {
    return std::vector<Seen>{unknown_for("commit " + commit +
                                             ", which adds it, writes more than one committer line, so when it was "
                                             "made cannot be told (`git cat-file -p " +
                                             commit +
                                             "` in the root shows them); record the run again under a new id and "
                                             "file name in a new commit (every commit that adds a file at its path "
                                             "takes part in its recording), then send the request again",
                                         runs + "EV-002.json")};
  };
  const auto several_committer_lines = [&](const std::string& committer) {
    return [&, committer](const GovernedRepo& repo) {
      commit_base(repo);
      write_run_at(repo.root() / runs, "EV-002", 10, 30);
      return std::make_pair(repo.root(), several_lines_unknown(commit_literally(repo.root(), committer)));
    };
  };
  // Damages the loose object `id` in the repository at `root`: its file
  // gets the bytes of the loose object `other`, which do not hash to `id`
  // (as a disk or a copy can damage one).
  const auto damage_loose_object = [](const std::filesystem::path& root, const std::string& id,
                                      const std::string& other) {
    const std::filesystem::path objects = root / ".git" / "objects";
    const std::filesystem::path file = objects / id.substr(0, 2) / id.substr(2);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::copy_file(objects / other.substr(0, 2) / other.substr(2), file,
                               std::filesystem::copy_options::overwrite_existing);
  };
  // The commit `id` with one byte more in its message, written beside it.
  const auto one_byte_more = [](const std::filesystem::path& root, const std::string& id) {
    const std::filesystem::path body = root.parent_path() / ("longer-" + id);
    GovernedRepo::write_at(body, git_args_at(root, 0, 0, {"cat-file", "commit", id}) + "\nx");
    return git_args_at(root, 0, 0, {"hash-object", "--literally", "-t", "commit", "-w", body.string()});
  };
  // What git says of a walk that skipped a damaged object, and the way out.
  const auto complained = [](const std::filesystem::path& root, const std::string& line) {
    return "git found a damaged object in the repository of " + root.string() + ": " + line + "; " +
           std::string(repository::kFsckRemedy);
  };
  // A side branch records EV-002 (stamped 10:30) at 10:00 (S1) and is
  // joined at 12:30; with `picked`, main took the same file by cherry-pick
  // at 12:00 first. Then S1's loose object is damaged: git's walk reports
  // it and leaves it out, exiting 0.
  const auto damaged_side_recording = [&](bool picked) {
    return [&, picked](const GovernedRepo& repo) {
      commit_base(repo);
      const std::filesystem::path root = repo.root();
      std::string recorded;
      if (picked) {
        recorded = vantorel::testing::join_after_cherry_pick(
                       root, "record EV-002 on the side", [&] { write_run_at(root / runs, "EV-002", 10, 30); }, false)
                       .recorded;
      } else {
        git_args_at(root, 9, 0, {"checkout", "-q", "-b", "side"});
        write_run_at(root / runs, "EV-002", 10, 30);
        recorded = commit_at(root, 10, 0, "record EV-002 on the side");
        git_args_at(root, 9, 0, {"checkout", "-q", "main"});
        git_args_at(root, 12, 30, {"merge", "-q", "--no-ff", "--no-edit", "side"});
      }
      damage_loose_object(root, recorded, one_byte_more(root, recorded));
      return std::make_pair(root, std::vector<Seen>{unknown_for(complained(root, "error: hash mismatch " + recorded),
                                                                runs + "EV-002.json")});
    };
  };
  const std::vector<Row> rows = {
      {"HEAD names a tree",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         commit_at(repo.root(), 10, 0, "record EV-002");
         const std::string tree = git_args_at(repo.root(), 0, 0, {"rev-parse", "HEAD^{tree}"});
         GovernedRepo::write_at(repo.root() / ".git" / "refs" / "heads" / "main", tree + "\n");
         return std::make_pair(
             repo.root(),
             std::vector<Seen>{unknown_for("HEAD of the repository of " + repo.root().string() + " names " + tree +
                                               ", a tree, not a commit: no history can be walked from it; point HEAD "
                                               "at a commit the repository holds (`git checkout` a branch that has "
                                               "one, or fetch the commit it names), then send the request again",
                                           runs + "EV-002.json")});
       }},
      {"a side branch's recording, joined after main took the run by cherry-pick", merged_after_cherry_pick(false)},
      {"the same join with the side branch as its first parent", merged_after_cherry_pick(true)},
      {"the same join, HEAD holding more entries among the runs than a walk limited to them suits",
       merged_after_cherry_pick(false, repository::kFewRunsInHead + 1)},
      {"evidence/runs a submodule whose own history recorded the run",
       [&](const GovernedRepo& repo) {
         submodule_at(repo, "evidence/runs");
         return std::make_pair(
             repo.root(), std::vector<Seen>{unknown_for(
                              "evidence/runs holds a repository of its own in the work tree (evidence/runs/.git): its "
                              "runs were recorded in that repository's history, which this check does not read; " +
                                  kRunsRemedy,
                              runs + "EV-002.json")});
       }},
      {"evidence a submodule",
       [&](const GovernedRepo& repo) {
         submodule_at(repo, "evidence");
         return std::make_pair(
             repo.root(), std::vector<Seen>{unknown_for(
                              "evidence holds a repository of its own in the work tree (evidence/.git): its runs were "
                              "recorded in that repository's history, which this check does not read; " +
                                  kRunsRemedy,
                              runs + "EV-002.json")});
       }},
      {"HEAD holds a submodule at evidence/runs, the work tree a directory of its files",
       [&](const GovernedRepo& repo) {
         submodule_at(repo, "evidence/runs");
         std::filesystem::remove(repo.root() / runs / ".git");
         const std::string gitlink = git_args_at(repo.root(), 0, 0, {"rev-parse", "HEAD:evidence/runs"});
         return std::make_pair(
             repo.root(), std::vector<Seen>{unknown_for("HEAD holds a submodule (its commit " + gitlink +
                                                            ") at evidence/runs, not a directory: the runs read there "
                                                            "are not files this repository's history holds at "
                                                            "evidence/runs; " +
                                                            kRunsRemedy,
                                                        runs + "EV-002.json")});
       }},
      {"evidence a committed link to store/, whose runs a commit added before their time",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / "store" / "runs", "EV-002", 10, 30);
         repo.link("evidence", "store");
         commit_at(repo.root(), 10, 0, "the runs through a link");
         return std::make_pair(repo.root(),
                               std::vector<Seen>{unknown_for(
                                   "evidence is a symbolic link in the work tree, not a directory: the runs read "
                                   "through it are not the files the history holds at evidence/runs; " +
                                       kRunsRemedy,
                                   "store/runs/EV-002.json")});  // a run read through a link is named where it is
       }},
      {"HEAD holds a link at evidence, the work tree a directory",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / "store" / "runs", "EV-002", 10, 30);
         repo.link("evidence", "store");
         commit_at(repo.root(), 10, 0, "the runs through a link");
         std::filesystem::remove(repo.root() / "evidence");
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         return std::make_pair(repo.root(), std::vector<Seen>{unknown_for(
                                                "HEAD holds a symbolic link to 'store' at evidence, not a directory: "
                                                "the runs read there are not files this repository's history holds "
                                                "at evidence/runs; " +
                                                    kRunsRemedy,
                                                runs + "EV-002.json")});
       }},
      {"evidence/runs a link in the work tree only",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         commit_at(repo.root(), 10, 0, "record EV-002");
         std::filesystem::rename(repo.root() / runs, repo.root() / "elsewhere");
         repo.link("evidence/runs", "../elsewhere");
         return std::make_pair(repo.root(),
                               std::vector<Seen>{unknown_for(
                                   "evidence/runs is a symbolic link in the work tree, not a directory: the runs read "
                                   "through it are not the files the history holds at evidence/runs; " +
                                       kRunsRemedy,
                                   "elsewhere/EV-002.json")});
       }},
      {"a run's path a link in HEAD, a file in the work tree",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         repo.link(runs + "EV-002.json", "nowhere");
         write_run_at(repo.root() / runs, "EV-003", 9, 30);
         commit_at(repo.root(), 10, 0, "a link where a run goes");
         std::filesystem::remove(repo.root() / runs / "EV-002.json");
         write_run_at(repo.root() / runs, "EV-002", 9, 30);
         return std::make_pair(
             repo.root(),
             std::vector<Seen>{unknown_for("HEAD holds a symbolic link at this run's path, not the file read from the "
                                           "work tree; commit the run as the file it is in the work tree, then send "
                                           "the request again",
                                           runs + "EV-002.json")});
       }},
      {"a link turned into the run's file: the run recorded when it became one",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         repo.link(runs + "EV-002.json", "nowhere");
         repo.link(runs + "EV-003.json", "nowhere");
         commit_at(repo.root(), 10, 0, "links where runs go");
         std::filesystem::remove(repo.root() / runs / "EV-002.json");
         std::filesystem::remove(repo.root() / runs / "EV-003.json");
         write_run_at(repo.root() / runs, "EV-002", 11, 30);
         write_run_at(repo.root() / runs, "EV-003", 12, 30);
         const std::string typed = commit_at(repo.root(), 12, 0, "the runs as files");
         return std::make_pair(repo.root(), std::vector<Seen>{late_against(12, 30, typed, runs + "EV-003.json")});
       }},
      {"HEAD holds a file at evidence, the work tree runs not committed yet",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         repo.write("evidence", "a file\n");
         commit_at(repo.root(), 10, 0, "a file at evidence");
         std::filesystem::remove(repo.root() / "evidence");
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         return std::make_pair(repo.root(), std::vector<Seen>{});
       }},
      {"a root below the top: its own runs, not the top's namesakes",
       [&](const GovernedRepo& repo) {
         write_item(repo, work_item("001", "active"));
         const std::filesystem::path top = repo.outside() / "top";
         const std::filesystem::path gov = top / "gov";
         std::filesystem::create_directories(top);
         std::filesystem::copy(repo.root(), gov, std::filesystem::copy_options::recursive);
         vantorel::testing::init_repo(top);
         write_run_at(top / runs, "EV-002", 9, 0);
         write_run_at(gov / runs, "EV-003", 10, 30);
         const std::string recorded = commit_at(top, 10, 0, "the top's EV-002, the root's EV-003");
         write_run_at(gov / runs, "EV-002", 10, 30);  // not committed yet
         return std::make_pair(gov, std::vector<Seen>{late_against(10, 30, recorded, runs + "EV-003.json")});
       }},
      {"a setting git deprecated in the repository's configuration, a late run",
       recorded_with_deprecated_setting(true, true)},
      {"a setting git deprecated in the repository's configuration, a run on time",
       recorded_with_deprecated_setting(false, true)},
      {"a setting git deprecated in the user's own configuration, a late run",
       recorded_with_deprecated_setting(true, false),
       {{"GIT_CONFIG_GLOBAL", user_config.string()}}},
      {"a setting git deprecated in the user's own configuration, a run on time",
       recorded_with_deprecated_setting(false, false),
       {{"GIT_CONFIG_GLOBAL", user_config.string()}}},
      {"a branch named as HEAD's commit's id",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         const std::string recorded = commit_at(repo.root(), 10, 0, "record EV-002");
         vantorel::testing::git(repo.root(), "branch " + recorded);
         return std::make_pair(repo.root(), std::vector<Seen>{late_against(10, 30, recorded, runs + "EV-002.json")});
       }},
      {"the commit that adds the run, a byte after its loose object's stream",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         const std::string recorded = commit_at(repo.root(), 10, 0, "record EV-002");
         const std::filesystem::path file =
             repo.root() / ".git" / "objects" / recorded.substr(0, 2) / recorded.substr(2);
         std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         std::ofstream(file, std::ios::binary | std::ios::app) << 'x';
         return std::make_pair(
             repo.root(),
             std::vector<Seen>{unknown_for("git found a damaged object in the repository of " + repo.root().string() +
                                               ": error: garbage at end of loose object '" + recorded + "'; " +
                                               std::string(repository::kFsckRemedy),
                                           runs + "EV-002.json")});
       }},
      {"a damaged loose commit on a merged side branch, main's cherry-pick of it later", damaged_side_recording(true)},
      {"a damaged loose commit that is the run's only recording", damaged_side_recording(false)},
      {"a missing parent object",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         const std::string base = vantorel::testing::head_of(repo.root());
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         commit_at(repo.root(), 10, 0, "record EV-002");
         std::filesystem::remove(repo.root() / ".git" / "objects" / base.substr(0, 2) / base.substr(2));
         return std::make_pair(
             repo.root(),
             std::vector<Seen>{unknown_for("git found an object missing from the repository of " +
                                               repo.root().string() + ": Could not read " + base + "; " +
                                               std::string(repository::kFsckRemedy),
                                           runs + "EV-002.json")});
       }},
      {"a damaged tree in the history",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         const std::string base_tree = git_args_at(repo.root(), 0, 0, {"rev-parse", "HEAD^{tree}"});
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         commit_at(repo.root(), 10, 0, "record EV-002");
         // Half its bytes: it no longer inflates.
         const std::filesystem::path file =
             repo.root() / ".git" / "objects" / base_tree.substr(0, 2) / base_tree.substr(2);
         const std::string bytes = testing::read_file(file);
         std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
         GovernedRepo::write_at(file, bytes.substr(0, bytes.size() / 2));
         return std::make_pair(
             repo.root(),
             std::vector<Seen>{unknown_for("git found a damaged object in the repository of " + repo.root().string() +
                                               ": error: corrupt loose object '" + base_tree + "'; " +
                                               std::string(repository::kFsckRemedy),
                                           runs + "EV-002.json")});
       }},
      {"recorded with a readable time, removed, added again by a commit of two committer lines",
       [&](const GovernedRepo& repo) {
         commit_base(repo);
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         commit_at(repo.root(), 10, 0, "record EV-002");
         std::filesystem::remove(repo.root() / runs / "EV-002.json");
         commit_at(repo.root(), 11, 0, "remove EV-002");
         write_run_at(repo.root() / runs, "EV-002", 10, 30);
         const std::string again = commit_literally(
             repo.root(), "committer C <c@d> " + std::to_string(day_time(12, 0)) + " +0000\ncommitter C <c@d> " +
                              std::to_string(day_time(9, 0)) + " +0000\n");
         return std::make_pair(repo.root(), several_lines_unknown(again));
       }},
      {"two committer lines, 12:00 then 10:00",
       several_committer_lines("committer C <c@d> " + std::to_string(day_time(12, 0)) + " +0000\ncommitter C <c@d> " +
                               std::to_string(day_time(10, 0)) + " +0000\n")},
      {"a committer line that cannot be read, then one that can",
       several_committer_lines("committer C <c@d>  +0000\ncommitter C <c@d> " + std::to_string(day_time(12, 0)) +
                               " +0000\n")},
  };
  // Committer lines git reads 10:00 from: the run stamped 10:30 is late.
  std::vector<Row> read_as_git_reads;
  for (const std::string& shape : {std::string("C <c@d>  {} +0000"), std::string("C <c@d>\t{} +0000"),
                                   std::string("C <r>@x> {} +0000"), std::string("C <c@d> 000{} -0100")}) {
    read_as_git_reads.push_back({"the committer line '" + shape + "'", [&, shape](const GovernedRepo& repo) {
                                   commit_base(repo);
                                   write_run_at(repo.root() / runs, "EV-002", 10, 30);
                                   std::string line = "committer " + shape + "\n";
                                   line.replace(line.find("{}"), 2, std::to_string(day_time(10, 0)));
                                   const std::string commit = commit_literally(repo.root(), line);
                                   return std::make_pair(repo.root(), std::vector<Seen>{late_against(
                                                                          10, 30, commit, runs + "EV-002.json")});
                                 }});
  }
  for (const std::vector<Row>* table : std::initializer_list<const std::vector<Row>*>{&rows, &read_as_git_reads}) {
    for (const Row& row : *table) {
      SCOPED_TRACE(row.name);
      GovernedRepo repo;
      const auto [root, expected] = row.arrange(repo);
      const vantorel::testing::ScopedEnvironment caller(row.environment);
      EXPECT_EQ(evidence_findings_at(root), expected);
    }
  }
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
