// "validate" and "dashboard.write" end to end through the built engine.
#include <gtest/gtest.h>

#include "support/engine_runner.hpp"
#include "protocol/version.hpp"
#include "validation/fixture.hpp"

namespace vantorel::validation {
namespace {

namespace fs = std::filesystem;
using testing::GovernedRepo;

// The start shared by the expected responses, ending in a comma so that each test appends the
// remaining members and the closing brace. The engine version comes from the constant, so a
// version bump needs no edit here.
const std::string kHead =
    R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"t-1","engine_version":")" +
    std::string(protocol::ENGINE_VERSION) + "\",";

// The root is pasted into the JSON without escaping, so it must hold no quotes or backslashes.
vantorel::testing::EngineRun run(std::string_view operation, const std::string& root) {
  return vantorel::testing::run_engine(vantorel::testing::request(operation, "\"root\":\"" + root + "\""));
}

TEST(ValidateOperation, CleanRepositoryWithoutGit) {
  GovernedRepo repo;
  // Guards the premise of the test: the clean result below has to come from a tree with no .git
  // entry.
  ASSERT_FALSE(fs::exists(repo.root() / ".git"));
  const auto first = run("validate", repo.root().string());
  EXPECT_EQ(first.exit_code, 0);
  // The whole output is compared as bytes, so key order, spacing and the final newline are part of
  // what is tested.
  EXPECT_EQ(first.out,
            kHead + R"("ok":true,"result":{"valid":true,"error_count":0,"warning_count":0,"diagnostics":[]}})" + "\n");
  EXPECT_EQ(first.err, "");
}

TEST(ValidateOperation, FindingsInResultAndResponseAlwaysOk) {
  GovernedRepo repo;
  // One removal causes two of the findings below: the missing file itself, and the label mismatch,
  // where the base '1.4.0' is compared with an empty version.
  repo.remove("VERSION");
  repo.write("governance/frozen-surface.json", "[]");
  // Renders the dashboard again from the edited sources, so that the expected list holds only the
  // three findings that come from the two edits.
  repo.regenerate_dashboard();
  const std::string list =
      R"([{"code":"release-label.version-mismatch","severity":"error","message":"RELEASE_LABEL base '1.4.0' must equal VERSION ''","path":"RELEASE_LABEL"},)"
      R"({"code":"version.missing","severity":"error","message":"missing VERSION file","path":"VERSION"},)"
      R"({"code":"schema.invalid","severity":"error","message":"schema <root>: [] is not of type 'object'","path":"governance/frozen-surface.json","field":"<root>"}])";
  const auto first = run("validate", repo.root().string());
  EXPECT_EQ(first.exit_code, 0);
  // The same list appears twice, inside the result and again at the top level. Findings make valid
  // false, yet ok stays true and the exit code stays 0.
  EXPECT_EQ(first.out, kHead + R"("ok":true,"result":{"valid":false,"error_count":3,"warning_count":0,"diagnostics":)" +
                           list + R"(},"diagnostics":)" + list + "}\n");
  // A second run answers the same bytes.
  EXPECT_EQ(run("validate", repo.root().string()).out, first.out);
}

TEST(DashboardWriteOperation, WritesTheRenderedTextAndValidatesClean) {
  GovernedRepo repo;
  // Has to be read before the removal below, as this text from the fixture is what the engine must
  // reproduce.
  const std::string expected = vantorel::testing::read_file(repo.root() / kDashboardPath);
  repo.remove("audits/reports");
  // The first pass has a trailing slash on the root and no audits/reports directory, so the engine
  // must create it; the second finds the file already there. Both must report the same relative
  // path.
  for (const std::string& root : {repo.root().string() + "/", repo.root().string()}) {
    const auto written = run("dashboard.write", root);
    EXPECT_EQ(written.exit_code, 0);
    EXPECT_EQ(written.out, kHead + R"("ok":true,"result":{"path":"audits/reports/dashboard.md"}})" + "\n");
    EXPECT_EQ(testing::read_file(repo.root() / kDashboardPath), expected);
  }
  // Nothing but the dashboard is left in its directory.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(repo.root() / "audits/reports")) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_NE(run("validate", repo.root().string()).out.find(R"("valid":true)"), std::string::npos);

  // A stale file is replaced whole, keeping its mode.
  repo.write(kDashboardPath, "old\n");
  // A mode of 0640 differs from the 0644 that a new file gets under the common umask 022, so a
  // replacement that lost the old mode would show.
  fs::permissions(repo.root() / kDashboardPath, fs::perms(0640));
  EXPECT_EQ(run("dashboard.write", repo.root().string()).exit_code, 0);
  EXPECT_EQ(testing::read_file(repo.root() / kDashboardPath), expected);
  EXPECT_EQ(fs::status(repo.root() / kDashboardPath).permissions() & fs::perms::all, fs::perms(0640));
}

// A dashboard that cannot be rendered is reported as a result with success false, while ok stays
// true and the exit code is 0. A failed write, tested further down, gives ok false and exit code 1
// instead.
TEST(DashboardWriteOperation, RenderRefusalsAreDomainFailures) {
  struct Case {
    std::string name;
    std::function<void(const GovernedRepo&)> mutate;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"malformed work item before unusable sources",
       [](const GovernedRepo& r) {
         // Both problems are present at once, and the expected message names only the work item,
         // which pins down which check answers first.
         r.write("work/active/WI-001-x/work-item.json", "{");
         r.remove("governance/invariants.json");
       },
       "unable to render dashboard from malformed work-item records"},
      {"unusable sources", [](const GovernedRepo& r) { r.write("audits/registry.json", "nope"); },
       "unable to render dashboard from repository source records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GovernedRepo repo;
    c.mutate(repo);
    // Read after the mutation, so the comparison at the end shows only what the engine run did to
    // the file.
    const std::string before = testing::read_file(repo.root() / kDashboardPath);
    const auto out = run("dashboard.write", repo.root().string());
    EXPECT_EQ(out.exit_code, 0);
    const std::string d = R"({"code":"dashboard.render","severity":"error","message":")" + c.message + "\"}";
    EXPECT_EQ(out.out, kHead + R"("ok":true,"result":{"success":false,"diagnostics":[)" + d + R"(]},"diagnostics":[)" +
                           d + "]}\n");
    EXPECT_EQ(testing::read_file(repo.root() / kDashboardPath), before);
  }
}

TEST(DashboardWriteOperation, NeverWritesThroughLinksOrOverDirectories) {
  struct Case {
    std::string name;
    std::function<void(const GovernedRepo&)> arrange;
    std::string message;
    // The default covers a failed write. A case that stops at rendering sets 0, and its message is
    // then not compared.
    int exit_code = 1;
  };
  const std::string not_dir = "unable to create dashboard directory: Not a directory (os error 20)";
  const std::vector<Case> cases = {
      {"a file where audits/reports belongs",
       [](const GovernedRepo& r) {
         // The directory has to go first, since a regular file cannot be written at a path that a
         // directory occupies.
         r.remove("audits/reports");
         r.write("audits/reports", "file");
       },
       not_dir},
      {"a directory at the target",
       [](const GovernedRepo& r) {
         r.remove(kDashboardPath);
         r.mkdir(kDashboardPath);
       },
       "unable to write dashboard: Is a directory (os error 21)"},
      {"audits/reports links outside",
       [](const GovernedRepo& r) {
         // The link leads to a real directory, yet the expected error is the one given for a plain
         // file in that place: the link must not be followed.
         r.remove("audits/reports");
         r.link("audits/reports", r.outside());
       },
       not_dir},
      {"audits links outside",
       [](const GovernedRepo& r) {
         // Moving the tree instead of deleting it leaves a valid registry and dashboard behind the
         // link, so following the link would find usable files. The rename needs both places on
         // one file system.
         fs::rename(r.root() / "audits", r.outside() / "audits");
         r.link("audits", r.outside() / "audits");
       },
       // The registry behind the link is not read, so rendering stops first.
       "", 0},
      {"dashboard.md links outside",
       [](const GovernedRepo& r) {
         // The target exists with known text, so a write through the link would show up as a
         // change in the snapshot.
         r.write_at(r.outside() / "target.md", "outside\n");
         r.remove(kDashboardPath);
         r.link(kDashboardPath, r.outside() / "target.md");
       },
       "unable to write dashboard: Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GovernedRepo repo;
    repo.write("governance/policies/new.md", "# New\n");  // so a write would change the text
    c.arrange(repo);
    // Pairs each regular file's path with its content, so added, deleted and altered files all
    // show. Sorting is needed because directory iteration has no specified order.
    auto snapshot = [&] {
      std::vector<std::pair<std::string, std::string>> files;
      for (const auto& e : fs::recursive_directory_iterator(repo.outside()))
        if (e.is_regular_file()) files.emplace_back(e.path().string(), testing::read_file(e.path()));
      std::sort(files.begin(), files.end());
      return files;
    };
    // Taken after the case is arranged, since some cases themselves put files outside the
    // repository.
    const auto outside_before = snapshot();
    const auto out = run("dashboard.write", repo.root().string());
    EXPECT_EQ(out.exit_code, c.exit_code);
    // Exit code 1 goes with an error object whose message is compared in full; the rendering case
    // is only checked for its diagnostic code.
    if (c.exit_code == 1) {
      EXPECT_EQ(out.out, kHead + R"("ok":false,"error":{"code":"dashboard.write-failed","message":")" + c.message +
                             "\"}}\n");
    } else {
      EXPECT_NE(out.out.find(R"("code":"dashboard.render")"), std::string::npos) << out.out;
    }
    EXPECT_EQ(snapshot(), outside_before);
    // No temporary file is left beside the target.
    if (fs::is_directory(repo.root() / "audits/reports") && !fs::is_symlink(repo.root() / "audits/reports")) {
      // A plain file or a link at audits/reports is skipped by the condition above. When audits
      // itself is the link, the path still leads to the moved directory, which is checked too. A
      // directory or link named dashboard.md passes, as only the name is compared.
      for (const auto& e : fs::directory_iterator(repo.root() / "audits/reports"))
        EXPECT_EQ(e.path().filename(), "dashboard.md");
    }
  }
}

}  // namespace
}  // namespace vantorel::validation
