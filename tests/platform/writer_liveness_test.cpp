// A writer's entry is told from what an ended writer left by the lock the
// writer holds on it, or by a running process of its id that started before
// the entry was named; names are read only in the exact shape writers make.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "graph/test_support.hpp"
#include "platform/clock.hpp"
#include "platform/directory.hpp"
#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/writer_liveness.hpp"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSecond = 1'000'000'000;

class TempDir {
 public:
  TempDir() : path_(*create_temp_dir(temp_directory(), "vantorel-liveness-")) {}
  ~TempDir() { (void)remove_dir_all(path_); }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path) << bytes; }

std::uint64_t now_ns() { return static_cast<std::uint64_t>(unix_time_ns()); }

using graph::testing::ended_process_id;
using graph::testing::RunningProcess;

// Only the exact shape a replacement gives its temporary sibling names a
// writer: three plain decimal numbers, the process id above 0 and below the
// system's limit, the others within 64 bits. Anything else of a similar name
// is someone's file.
TEST(TemporarySiblingNames, OnlyTheShapeAWriterMakesNamesAWriter) {
  const std::uint32_t last = process_id_limit() - 1;
  const std::string limit = std::to_string(process_id_limit());
  const std::vector<std::pair<std::string, std::optional<NamedWriter>>> names = {
      {".f.tmp-11-22-33", NamedWriter{11, 22}},
      {".f.tmp-1-0-0", NamedWriter{1, 0}},
      {".f.tmp-" + std::to_string(last) + "-18446744073709551615-18446744073709551615",
       NamedWriter{last, UINT64_MAX}},
      {".f.tmp-030001-1-1", std::nullopt},  // leading zeros: no writer prints them
      {".f.tmp-0030001-1-1", std::nullopt},
      {".f.tmp-11-01-1", std::nullopt},
      {".f.tmp-11-1-01", std::nullopt},
      {".f.tmp-0-1-1", std::nullopt},  // no process has id 0
      {".f.tmp-" + limit + "-1-1", std::nullopt},
      {".f.tmp-4294967296-1-1", std::nullopt},
      {".f.tmp-11-18446744073709551616-1", std::nullopt},
      {".f.tmp-11-1-18446744073709551616", std::nullopt},
      {".f.tmp-11-1-1-1", std::nullopt},  // a part too many
      {".f.tmp-11-1", std::nullopt},
      {".f.tmp-11--1", std::nullopt},
      {".f.tmp--11-1-1", std::nullopt},
      {".f.tmp-+11-1-1", std::nullopt},
      {".f.tmp-11-1-1x", std::nullopt},
      {".f.tmp-1 1-1-1", std::nullopt},
      {".f.tmp-11-1-1\n", std::nullopt},
      {".f.tmp-", std::nullopt},
      {"f.tmp-11-1-1", std::nullopt},  // not hidden
      {".g.tmp-11-1-1", std::nullopt},  // another file's
      {".f.g.tmp-11-1-1", std::nullopt},
      {".ff.tmp-11-1-1", std::nullopt},
      {".f", std::nullopt},
  };
  for (const auto& [entry, writer] : names) EXPECT_EQ(temporary_sibling_writer(entry, "f"), writer) << entry;

  // What this process makes reads back as this process at this moment.
  const std::uint64_t before = now_ns();
  const std::string made = temporary_sibling_name("f");
  const std::optional<NamedWriter> writer = temporary_sibling_writer(made, "f");
  ASSERT_TRUE(writer) << made;
  EXPECT_EQ(writer->process, process_id());
  EXPECT_GE(writer->named_at_ns, before);
  EXPECT_LE(writer->named_at_ns, now_ns());
  EXPECT_NE(temporary_sibling_name("f"), made);
}

TEST(ProcessStart, TheTwentySecondFieldCountedAfterTheCommandName) {
  const std::string tail = " S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12345 678 9\n";
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> texts = {
      {"1 (init)" + tail, 12345},
      {"77 (a) (b c) d)" + tail, 12345},  // a command name holding ") (" and spaces
      {"77 ()" + tail, 12345},
      {"1 (init) S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12345", 12345},
      {"1 (init) S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0", std::nullopt},  // cut short
      {"1 (init) S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 -5 6", std::nullopt},
      {"1 (init) S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 x 6", std::nullopt},
      {"1 (init)  S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12345", std::nullopt},
      {"1 init S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12345", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ticks] : texts) EXPECT_EQ(parse_process_start_ticks(text), ticks) << text;
  std::ifstream own("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(parse_process_start_ticks(stat).has_value()) << stat;
}

// A process-id is reused: a running process of the id in a name is the
// name's writer only if it started before the name was made (within the
// margin of the conversion of its start to the realtime clock).
TEST(WriterLiveness, ARunningProcessOfTheIdIsTheWriterOnlyIfItStartedBeforeTheName) {
  TempDir tmp;
  ASSERT_TRUE(make_directory(tmp / "entry").ok());
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  const std::uint64_t before = now_ns();
  const RunningProcess child;
  const struct {
    const char* what;
    NamedWriter writer;
    bool may_run;
  } cases[] = {
      {"named a minute before the process started", {child.id(), before - 60 * kSecond}, false},
      {"named at the epoch", {child.id(), 0}, false},
      {"named within the margin before its start", {child.id(), before - kSecond}, true},
      {"named after its start", {child.id(), now_ns()}, true},
      {"named by this process now", {process_id(), now_ns()}, true},
      {"named with an id no process has", {ended_process_id(), now_ns()}, false},
      {"named with the id 0", {0, now_ns()}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writer_may_run(*dir, "entry", c.writer), c.may_run) << c.what;
    EXPECT_EQ(writer_process_may_run(c.writer), c.may_run) << c.what;
  }
}

// A writer in another process-id namespace shows nothing of itself through
// its id; the lock it holds on its entry keeps the entry (here one whose id
// runs nowhere). Only the entry itself is looked at: a link to a locked
// entry, and anything but a directory or a regular file, is never opened.
TEST(WriterLiveness, AHeldLockKeepsAnEntryWhoseIdIsNotRunning) {
  TempDir tmp;
  ASSERT_TRUE(make_directory(tmp / "store").ok());
  write(tmp / "copy", "x");
  fs::create_symlink(tmp / "store", tmp / "link");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  const NamedWriter elsewhere{ended_process_id(), now_ns()};
  for (const char* name : {"store", "copy"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(writer_may_run(*dir, name, elsewhere));
    {
      const WriterLock held = WriterLock::hold(tmp / name);
      ASSERT_TRUE(held.held());
      EXPECT_TRUE(writer_may_run(*dir, name, elsewhere));
      // Held by a process of its own, too.
      const pid_t child = ::fork();
      if (child == 0) ::_exit(writer_may_run(*dir, name, elsewhere) ? 0 : 1);
      int status = -1;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_FALSE(writer_may_run(*dir, name, elsewhere));
  }
  const WriterLock held = WriterLock::hold(tmp / "store");
  EXPECT_FALSE(writer_may_run(*dir, "link", elsewhere));
  EXPECT_FALSE(WriterLock::hold(tmp / "link").held());
  EXPECT_FALSE(writer_may_run(*dir, "fifo", elsewhere));
  EXPECT_FALSE(WriterLock::hold(tmp / "fifo").held());
  EXPECT_FALSE(writer_may_run(*dir, "gone", elsewhere));
}

// A replacement's temporary sibling is locked from the moment it exists to
// its rename: at every one of its steps, a judge takes it for a running
// writer's even where the writer's id says nothing.
TEST(WriterLiveness, AReplacementHoldsItsTemporarySiblingLockedUntilTheRename) {
  TempDir tmp;
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  struct Judge : FsFaults {
    const Directory* dir = nullptr;
    std::uint32_t ended = 0;
    std::vector<std::string> seen;  // each sibling at each step, with the verdict
    std::optional<OsError> before(FsStep step, const fs::path&) override {
      if (step != FsStep::WriteFile && step != FsStep::SyncFile && step != FsStep::Rename) return std::nullopt;
      auto listing = dir->list();
      for (const DirEntry& entry : listing->entries) {
        for (const char* file : {"file", "other"}) {
          if (auto writer = temporary_sibling_writer(entry.name, file)) {
            EXPECT_EQ(writer->process, process_id());
            const NamedWriter elsewhere{ended, writer->named_at_ns};
            seen.push_back(entry.name + (writer_may_run(*dir, entry.name, elsewhere) ? " held" : " free"));
          }
        }
      }
      return std::nullopt;
    }
  } judge;
  judge.dir = &*dir;
  judge.ended = ended_process_id();
  FsFaults* previous = install_fs_faults(&judge);
  const bool replaced = dir->replace_child("file", "one").ok() && write_file_atomic(tmp / "other", "two").ok();
  install_fs_faults(previous);
  ASSERT_TRUE(replaced);
  ASSERT_EQ(judge.seen.size(), 6u);  // each of the two at its write, its flush and its rename
  for (const std::string& seen : judge.seen) EXPECT_NE(seen.find(" held"), std::string::npos) << seen;
}

}  // namespace
}  // namespace vantorel::platform
