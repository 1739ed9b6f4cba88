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
#include "support/child_wait.hpp"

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

// The start a stat's text tells, none when it does not read.
std::optional<std::uint64_t> start_ticks(std::string_view stat) {
  const std::optional<ProcessStat> parsed = parse_process_stat(stat);
  if (!parsed) return std::nullopt;
  return parsed->start_ticks;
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
  for (const auto& [text, ticks] : texts) EXPECT_EQ(start_ticks(text), ticks) << text;
  std::ifstream own("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(start_ticks(stat).has_value()) << stat;
  const std::optional<ProcessStat> self = parse_process_stat(stat);
  ASSERT_TRUE(self.has_value()) << stat;
  EXPECT_FALSE(is_kernel_thread(*self));
}

// The ninth field holds the kernel's flags, a kernel thread's with PF_KTHREAD.
TEST(ProcessStart, TheNinthFieldTellsAKernelThread) {
  const std::vector<std::pair<std::string, std::optional<ProcessStat>>> texts = {
      {"2 (kthreadd) S 0 0 0 0 -1 2129984 0 0 0 0 0 1 0 0 20 0 1 0 28 0", ProcessStat{2129984, 28}},
      {"9 (a) b) I 2 0 0 0 -1 69238880 0 0 0 0 0 0 0 0 0 -20 1 0 31 0", ProcessStat{69238880, 31}},
      {"1 (init) S 0 1 1 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 12345", ProcessStat{4194560, 12345}},
      {"1 (init) S 0 1 1 0 -1 -4 1 2 3 4 5 6 7 8 20 0 1 0 12345", std::nullopt},
      {"1 (init) S 0 1 1 0 -1 0x200000 1 2 3 4 5 6 7 8 20 0 1 0 12345", std::nullopt},
  };
  for (const auto& [text, stat] : texts) EXPECT_EQ(parse_process_stat(text), stat) << text;
  EXPECT_TRUE(is_kernel_thread(ProcessStat{2129984, 28}));
  EXPECT_TRUE(is_kernel_thread(ProcessStat{69238880, 31}));
  EXPECT_FALSE(is_kernel_thread(ProcessStat{4194560, 12345}));
}

// A writer killed in a container whose id is, on the host, a kernel
// thread's: the kernel thread started long before the name, but it is no
// writer, and what the name holds is a leftover.
TEST(WriterLiveness, AKernelThreadIsNeverAWriter) {
  const std::optional<std::uint32_t> kernel_thread = graph::testing::kernel_thread_id();
  if (!kernel_thread) GTEST_SKIP() << "no kernel thread is listed in this process-id namespace";
  TempDir tmp;
  ASSERT_TRUE(make_directory(tmp / "entry").ok());
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  const NamedWriter writer{*kernel_thread, now_ns()};
  EXPECT_FALSE(writer_process_may_run(writer));
  EXPECT_FALSE(writer_may_run(*dir, "entry", writer));
  // Its lock still tells a writer at work.
  const WriterLock held = WriterLock::hold(tmp / "entry");
  ASSERT_TRUE(held.held());
  EXPECT_TRUE(writer_may_run(*dir, "entry", writer));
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
      const std::optional<int> status = vantorel::testing::wait_for_child(child);
      ASSERT_TRUE(status) << "the judging child did not end within " << vantorel::testing::kChildLimit.count()
                          << " s";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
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

// A replacement's temporary sibling is locked from before it has a name to
// its rename: when its lock is taken nothing of it can be seen yet, and at
// every later step a judge takes it for a running writer's even where the
// writer's id says nothing.
TEST(WriterLiveness, AReplacementHoldsItsTemporarySiblingLockedFromBeforeItsName) {
  TempDir tmp;
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  struct Judge : FsFaults {
    const Directory* dir = nullptr;
    std::uint32_t ended = 0;
    int locks = 0;                  // the writer's locks taken
    std::vector<std::string> seen;  // each sibling at each step, with the verdict
    std::optional<OsError> before(FsStep step, const fs::path&) override {
      if (step == FsStep::LockFile) ++locks;
      auto listing = dir->list();
      for (const DirEntry& entry : listing->entries) {
        for (const char* file : {"file", "other"}) {
          if (auto writer = temporary_sibling_writer(entry.name, file)) {
            EXPECT_EQ(writer->process, process_id());
            const NamedWriter elsewhere{ended, writer->named_at_ns};
            seen.push_back(entry.name + (step == FsStep::LockFile ? " before its lock" : "") +
                           (writer_may_run(*dir, entry.name, elsewhere) ? " held" : " free"));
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
  EXPECT_EQ(judge.locks, 2);
  ASSERT_GE(judge.seen.size(), 2u);  // each of the two at least at its rename
  for (const std::string& seen : judge.seen) {
    EXPECT_EQ(seen.find(" before its lock"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" held"), std::string::npos) << seen;
  }
  EXPECT_EQ(read_file(tmp / "file").value(), "one");
  EXPECT_EQ(read_file(tmp / "other").value(), "two");
}

// A directory a writer makes is locked before it bears its name: made under
// a hidden staging name, locked, then renamed. A judge that removed the
// staging directory before the lock (one that could not see its writer)
// costs another attempt; a name that is taken is never replaced.
TEST(WriterLiveness, ADirectoryIsLockedBeforeItBearsItsName) {
  TempDir tmp;
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  struct Judge : FsFaults {
    const Directory* dir = nullptr;
    std::uint32_t ended = 0;
    bool remove_staging = false;  // at the first lock, as a judge elsewhere would
    std::vector<std::string> at_lock;
    std::optional<OsError> before(FsStep step, const fs::path&) override {
      if (step != FsStep::LockFile) return std::nullopt;
      const auto listing = dir->list();
      for (const DirEntry& entry : listing->entries) {
        at_lock.push_back(entry.name);
        if (entry.name == "made") {
          EXPECT_TRUE(writer_may_run(*dir, entry.name, NamedWriter{ended, 1}));
        }
      }
      if (remove_staging) {
        remove_staging = false;
        EXPECT_TRUE(remove_ended_staging_directory(*dir, ".made", NamedWriter{ended, 1}));
      }
      return std::nullopt;
    }
  } judge;
  judge.dir = &*dir;
  judge.ended = ended_process_id();
  const NamedWriter elsewhere{judge.ended, now_ns()};
  for (bool removed_once : {false, true}) {
    SCOPED_TRACE(removed_once ? "its staging directory removed once" : "as it goes");
    judge.at_lock.clear();
    judge.remove_staging = removed_once;
    FsFaults* previous = install_fs_faults(&judge);
    auto made = make_locked_directory(tmp.path(), "made", 0700);
    install_fs_faults(previous);
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(made->path, tmp / "made");
    // At each lock, the staging directory alone was there.
    EXPECT_EQ(judge.at_lock, std::vector<std::string>(removed_once ? 2 : 1, ".made"));
    EXPECT_TRUE(fs::is_directory(tmp / "made"));
    EXPECT_FALSE(fs::exists(tmp / ".made"));
    EXPECT_TRUE(writer_may_run(*dir, "made", elsewhere));
    // Taken: never replaced, and no staging directory stays.
    auto again = make_locked_directory(tmp.path(), "made");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_FALSE(fs::exists(tmp / ".made"));
    made->lock = WriterLock();  // the writer is done
    EXPECT_FALSE(writer_may_run(*dir, "made", elsewhere));
    ASSERT_TRUE(remove_dir_all(tmp / "made").ok());
  }
  // A temporary directory: private, of an unpredictable name, locked alike.
  auto temp = make_locked_temp_directory(tmp.path(), "plan-");
  ASSERT_TRUE(temp) << temp.error().text();
  const std::string name = temp->path.filename().string();
  EXPECT_EQ(name.rfind("plan-", 0), 0u);
  EXPECT_EQ(name.size(), 11u);
  EXPECT_EQ(fs::status(temp->path).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(writer_may_run(*dir, name, elsewhere));
  EXPECT_FALSE(fs::exists(tmp / ("." + name)));
}

// What a writer killed between making its staging directory and naming it
// leaves is an empty directory: removed once its writer has ended, never
// while it may run, and never when something is in it.
TEST(WriterLiveness, OnlyAnEndedWritersEmptyStagingDirectoryIsRemoved) {
  TempDir tmp;
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  const NamedWriter ended{ended_process_id(), now_ns()};
  const NamedWriter running{process_id(), now_ns()};
  for (const char* name : {".ended", ".running", ".locked", ".full"})
    ASSERT_TRUE(make_directory(tmp / name).ok());
  write(tmp / ".full" / "kept", "x");
  const WriterLock held = WriterLock::hold(tmp / ".locked");
  ASSERT_TRUE(held.held());
  EXPECT_TRUE(remove_ended_staging_directory(*dir, ".ended", ended));
  EXPECT_FALSE(remove_ended_staging_directory(*dir, ".running", running));
  EXPECT_FALSE(remove_ended_staging_directory(*dir, ".locked", ended));
  EXPECT_FALSE(remove_ended_staging_directory(*dir, ".full", ended));
  EXPECT_FALSE(fs::exists(tmp / ".ended"));
  for (const char* name : {".running", ".locked", ".full"}) EXPECT_TRUE(fs::exists(tmp / name)) << name;
}

}  // namespace
}  // namespace vantorel::platform
