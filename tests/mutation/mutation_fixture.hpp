// A governed repository for planning tests, the whole-tree picture that
// shows a refused or rolled-back change left every byte as it was, a watch
// on whether a failing change had written the tree yet, and a private
// temporary directory so scratch copies can be counted.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "mutation/mutation.hpp"
#include "mutation/repository_lock.hpp"
#include "platform/fault_injection.hpp"
#include "support/scoped_environment.hpp"
#include "validation/fixture.hpp"

namespace vantorel::mutation::testing {

namespace fs = std::filesystem;

// Every entry below `root`, links not followed and nothing but regular
// files read (a pipe among them would block the read): "d" for a directory,
// "l:" and the target for a link, "f:" and the bytes for a file, "o" else.
inline std::map<std::string, std::string> tree_picture(const fs::path& root) {
  std::map<std::string, std::string> picture;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      picture[relative] = "l:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      picture[relative] = "d";
    } else if (fs::is_regular_file(status)) {
      picture[relative] = "f:" + validation::testing::read_file(it->path());
    } else {
      picture[relative] = "o";
    }
  }
  return picture;
}

// Fails the change that `numbered` fails, and tells whether one that
// writes the tree came before it: a directory made, or a file put in place
// by its rename (the journal's beside the lock are no write of the tree).
struct TreeWrittenBeforeTheFailure final : platform::FsFaults {
  explicit TreeWrittenBeforeTheFailure(platform::NumberedFaults& numbered) : numbered(numbered) {
    previous = platform::install_fs_faults(this);
  }
  ~TreeWrittenBeforeTheFailure() override { platform::install_fs_faults(previous); }
  std::optional<platform::OsError> before(platform::FsStep step, const fs::path& path) override {
    std::optional<platform::OsError> failing = numbered.before(step, path);
    failed = failed || failing.has_value();
    const bool journal = path.filename().string().find(kJournalFileName) != std::string::npos;
    if (!failed && !journal && (step == platform::FsStep::MakeDirectory || step == platform::FsStep::Rename))
      written = true;
    return failing;
  }
  platform::NumberedFaults& numbered;
  platform::FsFaults* previous = nullptr;
  bool failed = false;
  bool written = false;
};

class PlanningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantorel-plan-tmp-XXXXXX";
    temp_ = ::mkdtemp(tmpl);
    tmpdir_.emplace(temp_);
    // New work items are owned by the "governance" scope unless a request
    // names another: the repository declares it, so the post-state
    // validation judges the written records clean.
    repo_.write("governance/owners.json",
                R"({"scopes": [{"id": "core", "paths": ["*"]}, {"id": "governance", "paths": ["charter/*"]}],)"
                R"( "roles": [{"id": "maintainer", "scopes": ["core", "governance"]}]})");
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(temp_)) << "a scratch directory outlived its plan";
    tmpdir_.reset();
    fs::remove_all(temp_);
  }

  MutationPlan plan(const MutationRequest& request) const {
    return plan_mutation(validation::testing::load(repo_.root()), request);
  }
  static MutationRequest create(std::string title, std::string status = "active") {
    return CreateWorkItem(std::move(title), "2026-03-04").with_status(std::move(status));
  }
  fs::path root() const { return fs::canonical(repo_.root()); }
  // The file changes that planning the request makes (in its scratch copy).
  std::uint64_t planning_steps(const MutationRequest& request) const {
    const platform::NumberedFaults counting({});
    (void)plan(request);
    return counting.counted();
  }

  validation::testing::GovernedRepo repo_;
  fs::path temp_;
  std::optional<vantorel::testing::ScopedTmpdir> tmpdir_;
};

inline std::vector<std::string> codes(const std::vector<MutationDiagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const MutationDiagnostic& d : diagnostics) out.push_back(d.code);
  return out;
}

}  // namespace vantorel::mutation::testing
