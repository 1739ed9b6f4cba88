// The store's readers beside "graph.disable": the status, the query open and
// the structural verification that "validate" reports, run between the steps
// of a disable (it declares the graph disabled before it moves the store
// aside), and a disable run between a reader's own reads. A store that
// goes while it is read is no store, answered as the declaration reads then;
// a store that is there but damaged stays corrupt.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "graph/query/open.hpp"
#include "graph/store/capability.hpp"
#include "graph/store/status.hpp"
#include "graph/store/store_fixture.hpp"
#include "graph/store/verify.hpp"
#include "graph/store/writer.hpp"
#include "platform/fs.hpp"
#include "repository/handle.hpp"

namespace vantorel::graph::query {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

// What each reader answers, in a few words.
std::string status_answer(const fs::path& root) {
  const store::GraphStatus s = store::graph_status(repository::open_repository_handle(root));
  return std::string(json::enum_name(s.freshness)) + " " + std::string(json::enum_name(s.capability_state)) + " " +
         (s.diagnostics.empty() ? "-" : s.diagnostics.front().code);
}

std::string query_open_answer(const fs::path& root) {
  auto opened = load_query_graph(root, true);
  if (opened) return "opened";
  switch (opened.error().kind) {
    case QueryOpenErrorKind::Absent: return "absent";
    case QueryOpenErrorKind::SchemaUnsupported: return "schema-unsupported";
    case QueryOpenErrorKind::Corrupt: return "corrupt";
    case QueryOpenErrorKind::Stale: return "stale";
    case QueryOpenErrorKind::CapabilityEnabledButMissing: return "capability-enabled-but-missing";
  }
  return "?";
}

std::string verification_answer(const fs::path& root) {
  const auto findings = store::verify_durable_graph_counted(root).held;
  return findings.empty() ? "sound" : findings.front().code;
}

// A test's own work in the middle of a step: with no faults installed, so
// that the work's own steps pass through.
template <class Work>
void unwatched(Work&& work) {
  platform::FsFaults* watching = platform::install_fs_faults(nullptr);
  work();
  platform::install_fs_faults(watching);
}

void write_store(const fs::path& root) {
  ASSERT_TRUE(store::write_durable_graph(root, store::testing::small_graph(), "f00d", std::nullopt, std::nullopt).ok());
}

// Readers before each step of a disable and after its last; a store that
// cannot be moved aside gets its declaration back, and readers answer as
// before the disable.
TEST(ReadersBesideDisable, BetweenTheStepsOfADisable) {
  const struct {
    const char* name;
    bool move_fails;
    std::vector<std::string> seen;
  } cases[] = {
      // Never an enabled graph without a store: the store under "disabled"
      // keeps its verdict, then there is none.
      {"removed",
       false,
       {"declaring: stale explicit_enabled - | opened", "moving aside: stale explicit_disabled - | opened",
        "removing: absent explicit_disabled - | absent", "done: absent explicit_disabled - | absent"}},
      {"the move fails",
       true,
       {"declaring: stale explicit_enabled - | opened", "moving aside: stale explicit_disabled - | opened",
        "declaring: stale explicit_disabled - | opened", "done: stale explicit_enabled - | opened"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    graph::testing::TempTree tree;
    tree.write("src/lib.txt", "hello\n");
    write_store(tree.root());
    struct Between : platform::FsFaults {
      fs::path root;
      bool move_fails = false;
      std::vector<std::string> seen;
      void look(const std::string& step) {
        unwatched([&] { seen.push_back(step + ": " + status_answer(root) + " | " + query_open_answer(root)); });
      }
      std::optional<OsError> before(platform::FsStep step, const fs::path& path) override {
        if (step == platform::FsStep::Rename && path.filename() == "zul") {
          look("moving aside");
          if (move_fails) return OsError{EBUSY};
        }
        if (step == platform::FsStep::WriteFile) look("declaring");
        if (step == platform::FsStep::RemoveTree) look("removing");
        return std::nullopt;
      }
    } between;
    between.root = tree.root();
    between.move_fails = c.move_fails;
    platform::FsFaults* previous = platform::install_fs_faults(&between);
    auto disabled = store::disable_graph_store(tree.root());
    platform::install_fs_faults(previous);
    EXPECT_EQ(disabled.ok(), !c.move_fails);
    between.look("done");
    EXPECT_EQ(between.seen, c.seen);
  }
}

// Runs `action` once, just before the `nth` read (from 0) of a file whose
// path ends with `suffix`.
class BeforeRead : public platform::FsFaults {
 public:
  BeforeRead(std::string suffix, int nth, std::function<void()> action)
      : suffix_(std::move(suffix)), nth_(nth), action_(std::move(action)) {
    previous_ = platform::install_fs_faults(this);
  }
  ~BeforeRead() override { platform::install_fs_faults(previous_); }
  BeforeRead(const BeforeRead&) = delete;
  BeforeRead& operator=(const BeforeRead&) = delete;

  std::optional<OsError> before(platform::FsStep step, const fs::path& path) override {
    if (step != platform::FsStep::ReadFile || fired_ || !path.native().ends_with(suffix_) || seen_++ != nth_)
      return std::nullopt;
    fired_ = true;
    unwatched(action_);
    return std::nullopt;
  }
  bool fired() const { return fired_; }

 private:
  std::string suffix_;
  int nth_;
  std::function<void()> action_;
  int seen_ = 0;
  bool fired_ = false;
  platform::FsFaults* previous_ = nullptr;
};

TEST(ReadersBesideDisable, AStoreThatGoesWhileItIsReadIsNoStore) {
  using Reader = std::string (*)(const fs::path&);
  struct Named {
    const char* name;
    Reader read;
  };
  const Named readers[] = {{"status", status_answer},
                           {"query open", query_open_answer},
                           {"verification", verification_answer}};
  // Where the reader is interrupted: the declaration read; the manifest
  // read; every shard read (the status and the query open then read the
  // manifest again).
  const struct {
    const char* name;
    std::string suffix;
    int nth;
  } points[] = {{"before the manifest", "zul/manifest.json", 0},
                {"before the shards", ".jsonl", 0},
                {"before the manifest's second read", "zul/manifest.json", 1}};
  const struct {
    const char* name;
    std::function<void(const fs::path&)> act;
    const char* status;
    const char* query_open;
    const char* verification;
  } actions[] = {
      {"moved aside, not yet declared",
       [](const fs::path& root) {
         fs::rename(root / "zul", root / ("zul.previous-" + std::to_string(platform::process_id()) + "-1"));
       },
       "corrupt enabled_missing graph.capability-enabled-but-missing", "capability-enabled-but-missing",
       "graph.absent"},
      {"disabled", [](const fs::path& root) { EXPECT_TRUE(store::disable_graph_store(root).ok()); },
       "absent explicit_disabled -", "absent", "graph.absent"},
      {"damaged", [](const fs::path& root) { fs::remove(root / "zul/nodes/shard-0002.jsonl"); },
       "corrupt explicit_enabled graph.shard-missing", "corrupt", "graph.shard-missing"},
  };
  for (const auto& action : actions) {
    for (const auto& point : points) {
      // Damage after the shards were read is not seen by that read.
      if (std::string(action.name) == "damaged" && point.nth == 1) continue;
      for (const Named& reader : readers) {
        // Verification reads the manifest once.
        if (std::string(reader.name) == "verification" && point.nth == 1) continue;
        SCOPED_TRACE(std::string(action.name) + ", " + point.name + ", " + reader.name);
        graph::testing::TempTree tree;
        tree.write("src/lib.txt", "hello\n");
        write_store(tree.root());
        std::string answer;
        {
          BeforeRead interrupt(point.suffix, point.nth, [&] { action.act(tree.root()); });
          answer = reader.read(tree.root());
          ASSERT_TRUE(interrupt.fired());
        }
        const std::string reader_name = reader.name;
        EXPECT_EQ(answer, reader_name == "status"       ? action.status
                          : reader_name == "query open" ? action.query_open
                                                        : action.verification);
      }
    }
  }
}

}  // namespace
}  // namespace vantorel::graph::query
