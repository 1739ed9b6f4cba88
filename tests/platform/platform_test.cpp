#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/cpus.hpp"
#include "platform/directory.hpp"
#include "platform/fault_injection.hpp"
#include "platform/fs.hpp"
#include "platform/heap.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/read_buffer.hpp"
#include "support/child_wait.hpp"
#include "support/directory_watch.hpp"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() : path_(*create_temp_dir(temp_directory(), "vantorel-platform-")) {}
  ~TempDir() { (void)remove_dir_all(path_); }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OsErrors, OneTextForm) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(OsError{13}.text(), "Permission denied (os error 13)");
  errno = ENOTDIR;
  EXPECT_EQ(last_os_error(), OsError{ENOTDIR});
}

TEST(FileSystem, ListingReportsEntryTypesWithoutFollowingLinks) {
  TempDir tmp;
  write(tmp / "file", "x");
  fs::create_directory(tmp / "dir");
  fs::create_symlink(tmp / "file", tmp / "link-file");
  fs::create_directory_symlink(tmp / "dir", tmp / "link-dir");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);

  auto listing = read_dir(tmp.path());
  ASSERT_TRUE(listing.ok());
  EXPECT_FALSE(listing->error);
  std::map<std::string, FileType> types;
  for (const DirEntry& e : listing->entries) types[e.name] = e.type;
  const std::map<std::string, FileType> expected = {
      {"dangling", FileType::Symlink}, {"dir", FileType::Directory},    {"fifo", FileType::Other},
      {"file", FileType::File},        {"link-dir", FileType::Symlink}, {"link-file", FileType::Symlink},
  };
  EXPECT_EQ(types, expected);
  EXPECT_EQ(read_dir(tmp / "missing").error(), OsError{ENOENT});

  EXPECT_EQ(metadata(tmp / "link-dir")->type, FileType::Directory);
  EXPECT_EQ(symlink_metadata(tmp / "link-dir")->type, FileType::Symlink);
  EXPECT_EQ(metadata(tmp / "dangling").error(), OsError{ENOENT});
  EXPECT_EQ(metadata(tmp / "file")->size, 1u);
  EXPECT_EQ(*canonicalize(tmp / "link-dir" / ".." / "link-file"), fs::canonical(tmp / "file"));
  EXPECT_FALSE(canonicalize(tmp / "missing").ok());
}

TEST(FileSystem, ReadsAreBoundedAndNeverBlockOnSpecialFiles) {
  TempDir tmp;
  write(tmp / "f", "hello");
  EXPECT_EQ(*read_file(tmp / "f"), "hello");
  EXPECT_EQ(read_file(tmp / "f", 4).error(), OsError{EFBIG});
  EXPECT_EQ(read_file(tmp.path()).error(), OsError{EISDIR});
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  auto fifo = InputFile::open(tmp / "fifo");  // no writer: a blocking open would hang here
  ASSERT_TRUE(fifo.ok());
  EXPECT_EQ(fifo->metadata().type, FileType::Other);

  // A file already larger than the limit fails before anything is read; the
  // limit counts what remains after the current position.
  write(tmp / "digits", "0123456789");
  auto digits = InputFile::open(tmp / "digits");
  ASSERT_TRUE(digits.ok());
  EXPECT_EQ(digits->read_to_end(5).error(), OsError{EFBIG});
  char head[4];
  ASSERT_EQ(*digits->read(head, sizeof head), sizeof head);
  EXPECT_EQ(std::string(head, sizeof head), "0123");
  EXPECT_EQ(digits->read_to_end(5).error(), OsError{EFBIG});
  EXPECT_EQ(*digits->read_to_end(6), "456789");

  // Files whose size tells nothing, or that grew after they were opened, stay bounded.
  EXPECT_EQ(read_file("/proc/self/status", 8).error(), OsError{EFBIG});
  write(tmp / "grows", "ab");
  auto grows = InputFile::open(tmp / "grows");
  ASSERT_TRUE(grows.ok());
  write(tmp / "grows", std::string(100000, 'x'));
  EXPECT_EQ(grows->read_to_end(1000).error(), OsError{EFBIG});

  fs::create_symlink(tmp / "f", tmp / "link");
  EXPECT_EQ(InputFile::open(tmp / "link", /*follow_links=*/false).error(), OsError{ELOOP});
  auto via_link = InputFile::open(tmp / "link");
  ASSERT_TRUE(via_link.ok());
  EXPECT_EQ(*via_link->real_path(), fs::canonical(tmp / "f"));
}

// Bytes that differ from their neighbours, so that a page lost or read twice shows.
std::string varied_text(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return text;
}

TEST(Heap, MakingPagesPresentKeepsWhatTheyHold) {
  for (const std::size_t size : {std::size_t{100}, std::size_t{1} << 20, (std::size_t{3} << 20) + 123}) {
    SCOPED_TRACE(size);
    std::string block = varied_text(size);
    const std::string before = block;
    make_present(block.data() + 1, block.size() - 1);  // an unaligned start as well
    EXPECT_EQ(block, before);
  }
}

TEST(FileSystem, ReadBelowIntoAReusedBuffer) {
  TempDir tmp;
  ASSERT_TRUE(make_directory(tmp / "d").ok());
  fs::create_symlink(tmp / "d" / "small", tmp / "d" / "link");
  // One buffer through every read: larger files, then smaller, then failures.
  ReadBuffer buffer;
  const struct {
    const char* name;
    std::string bytes;  // written first when the read succeeds
    std::optional<int> error;
  } cases[] = {
      {"small", "hello", std::nullopt},        {"large", std::string(100000, 'x'), std::nullopt},
      {"larger", varied_text(3 << 20), std::nullopt},
      {"empty", "", std::nullopt},             {"small", "hi", std::nullopt},
      {"missing", "", ENOENT},                 {"link", "", ELOOP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) write(tmp / "d" / c.name, c.bytes);
    const auto read = read_file_below(tmp.path(), {"d", c.name}, buffer);
    std::string text;
    const auto as_text = read_file_below(tmp.path(), {"d", c.name}, text);
    // Read in pieces, each shown as it comes: together, the file.
    ReadBuffer by_pieces;
    std::string pieces;
    const auto piecewise = read_file_below(tmp.path(), {"d", c.name}, by_pieces,
                                           [&](std::string_view piece) { pieces.append(piece); });
    if (c.error) {
      EXPECT_EQ(read.error(), OsError{*c.error});
      EXPECT_EQ(as_text.error(), OsError{*c.error});
      EXPECT_EQ(piecewise.error(), OsError{*c.error});
      EXPECT_TRUE(buffer.empty());
      continue;
    }
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(buffer.view(), c.bytes);
    EXPECT_EQ(text, c.bytes);
    ASSERT_TRUE(piecewise.ok());
    EXPECT_EQ(by_pieces.view(), c.bytes);
    EXPECT_EQ(pieces, c.bytes);
  }
  // A file whose size says nothing (0) is read to its end all the same.
  ASSERT_TRUE(read_file_below("/proc/self", {"status"}, buffer).ok());
  EXPECT_EQ(buffer.view().substr(0, 5), "Name:");
  EXPECT_NE(buffer.view().find("\nPid:"), std::string_view::npos);
  std::string pieces;
  ASSERT_TRUE(read_file_below("/proc/self", {"status"}, buffer, [&](std::string_view p) { pieces.append(p); }).ok());
  EXPECT_EQ(buffer.view(), pieces);
  EXPECT_NE(pieces.find("\nPid:"), std::string::npos);
}

TEST(FileSystem, AFileTakenWholeByOneReadEndsThere) {
  TempDir tmp;
  write(tmp / "f", "hello");
  char buffer[64];
  // One read larger than the file takes all of it; the end follows, also
  // after the open file has been moved.
  auto whole = InputFile::open(tmp / "f");
  ASSERT_TRUE(whole.ok());
  ASSERT_EQ(*whole->read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  InputFile moved = std::move(*whole);
  EXPECT_EQ(*moved.read(buffer, sizeof buffer), 0u);
  // Read in pieces, or as large as the file, nothing is lost.
  auto pieces = InputFile::open(tmp / "f");
  ASSERT_TRUE(pieces.ok());
  std::string read;
  for (;;) {
    const std::size_t n = *pieces->read(buffer, 2);
    if (n == 0) break;
    read.append(buffer, n);
  }
  EXPECT_EQ(read, "hello");
  auto exact = InputFile::open(tmp / "f");
  ASSERT_TRUE(exact.ok());
  ASSERT_EQ(*exact->read(buffer, 5), 5u);
  EXPECT_EQ(*exact->read(buffer, sizeof buffer), 0u);
  // A file that grew after the open is read as far as it goes.
  auto grows = InputFile::open(tmp / "f");
  ASSERT_TRUE(grows.ok());
  write(tmp / "f", "hello, world");
  EXPECT_EQ(*grows->read_to_end(), "hello, world");
}

TEST(FileSystem, AtomicReplaceNeverWritesInPlace) {
  TempDir tmp;
  const fs::path target = tmp / "data.json";
  ASSERT_TRUE(write_file_atomic(target, "one").ok());
  EXPECT_EQ(slurp(target), "one");

  ::chmod(target.c_str(), 0640);
  const auto inode = metadata(target)->inode;
  ASSERT_TRUE(write_file_atomic(target, "two").ok());
  EXPECT_EQ(slurp(target), "two");
  EXPECT_EQ(metadata(target)->mode, 0640u);
  EXPECT_NE(metadata(target)->inode, inode);  // a new file took the name

  // A link at the target is replaced; what it pointed to is untouched.
  write(tmp / "elsewhere", "keep");
  fs::create_symlink(tmp / "elsewhere", tmp / "link.json");
  ASSERT_TRUE(write_file_atomic(tmp / "link.json", "new").ok());
  EXPECT_EQ(slurp(tmp / "elsewhere"), "keep");
  EXPECT_EQ(symlink_metadata(tmp / "link.json")->type, FileType::File);

  EXPECT_EQ(write_file_atomic(tmp / "no-dir" / "x", "y").error(), OsError{ENOENT});
  // No temporary sibling is left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 3u);
}

TEST(FileSystem, DirectoryHelpers) {
  TempDir tmp;
  ASSERT_TRUE(create_dir_all(tmp / "a" / "b" / "c").ok());
  ASSERT_TRUE(create_dir_all(tmp / "a" / "b").ok());
  write(tmp / "outside", "keep");
  fs::create_symlink(tmp / "outside", tmp / "a" / "b" / "link");
  ASSERT_TRUE(rename_path(tmp / "a" / "b" / "c", tmp / "a" / "c").ok());
  ASSERT_TRUE(remove_dir_all(tmp / "a").ok());
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_EQ(slurp(tmp / "outside"), "keep");
  EXPECT_TRUE(remove_dir_all(tmp / "a").ok());
  EXPECT_EQ(remove_file(tmp / "a").error(), OsError{ENOENT});

  auto other = create_temp_dir(tmp.path(), "x-");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(metadata(*other)->mode, 0700u);
  EXPECT_NE(*other, *create_temp_dir(tmp.path(), "x-"));
}

// One listing serves several files; the caller's rule picks among what
// replacing them can have left, and only regular files of exactly such a
// name are shown to it.
TEST(FileSystem, TemporarySiblingsOfSeveralFilesGoInOnePassAsTheRulePicks) {
  TempDir tmp;
  const std::map<std::string, bool> entries = {
      // name, removed
      {".a.tmp-11-1-1", true},     // a's, by a process picked
      {".b.tmp-12-5-9", true},     // b's, by another
      {".a.tmp-13-1-1", false},    // a process not picked
      {".c.tmp-11-1-1", false},    // a file not named
      {".a.tmp-11-1", false},      // not named as a replace names it
      {".a.b.tmp-11-1-1", false},  // "a.b", whose sibling this is
      {".b.tmp-4294967307-1-1", false},  // no process of this system: 11 past 32 bits
      {"a", false},
  };
  for (const auto& [name, removed] : entries) write(tmp / name, "x");
  fs::create_directory(tmp / ".b.tmp-11-2-2");  // only regular files are temporaries
  fs::create_symlink(tmp / "a", tmp / ".a.tmp-12-2-2");  // nor are links
  auto dir = Directory::open(tmp.path());
  ASSERT_TRUE(dir);
  // Two files and two processes: the directory is listed once, not once per
  // file and process.
  vantorel::testing::DirectoryWatch watch(tmp.path());
  ASSERT_TRUE(watch.watching());
  std::vector<std::string> shown;
  ASSERT_TRUE(dir->remove_temporary_siblings({"a", "b"}, [&](const Directory::TemporarySibling& sibling) {
                   const std::string start = "." + std::string(sibling.file) + ".tmp-";
                   EXPECT_EQ(sibling.entry.substr(0, start.size()), start);
                   EXPECT_EQ(&sibling.directory, &*dir);
                   shown.emplace_back(sibling.entry);
                   return sibling.writer.process == 11 || sibling.writer.process == 12;
                 }).ok());
  EXPECT_EQ(watch.openings_of_the_directory(), 1u);
  for (const auto& [name, removed] : entries) EXPECT_EQ(fs::exists(tmp / name), !removed) << name;
  EXPECT_TRUE(fs::is_directory(tmp / ".b.tmp-11-2-2"));
  EXPECT_TRUE(fs::is_symlink(tmp / ".a.tmp-12-2-2"));
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{".a.tmp-11-1-1", ".a.tmp-13-1-1", ".b.tmp-12-5-9"}));
  auto none = [](const Directory::TemporarySibling&) { return true; };
  EXPECT_EQ(dir->remove_temporary_siblings({"../a"}, none).error(), OsError{EINVAL});
}

// Tests number the changes a run makes to fail or end it at each one in
// turn: a flush is no change, and a failed replacement leaves the old file
// and no temporary sibling.
TEST(FileSystem, NumberedFaultsCountChangesAndFailTheChosenOne) {
  TempDir tmp;
  auto dir = Directory::open(tmp.path(), FinalLink::Refuse);
  ASSERT_TRUE(dir.ok());
  auto changes = [](const Directory& d) -> Result<void, OsError> {
    VANTOREL_TRY(d.make_child("sub"));
    VANTOREL_TRY(d.replace_child("file", "one"));  // its bytes, its name, then its rename
    VANTOREL_TRY(d.flush());
    return d.remove_child_directory("sub");
  };
  {
    const NumberedFaults counting({});
    ASSERT_TRUE(changes(*dir).ok());
    EXPECT_EQ(counting.counted(), 5u);
  }
  ASSERT_TRUE(dir->replace_child("file", "kept").ok());
  {
    const NumberedFaults failing({4});
    EXPECT_EQ(changes(*dir).error(), OsError{EIO});  // the rename
  }
  EXPECT_EQ(slurp(tmp / "file"), "kept");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "sub"}));
}

// A read below a root is a step a test can see, and fail, between the reads
// of a reader; it changes nothing, so it is never numbered.
TEST(FileSystem, ReadsBelowARootAreSeenButNotNumbered) {
  TempDir tmp;
  write(tmp / "file", "bytes");
  {
    const NumberedFaults counting({});
    EXPECT_EQ(*read_file_below(tmp.path(), {"file"}), "bytes");
    EXPECT_EQ(counting.counted(), 0u);
  }
  struct Refuse : FsFaults {
    std::vector<fs::path> seen;
    std::optional<OsError> before(FsStep step, const fs::path& path) override {
      if (step != FsStep::ReadFile) return std::nullopt;
      seen.push_back(path);
      return OsError{EIO};
    }
  } refuse;
  FsFaults* previous = install_fs_faults(&refuse);
  auto read = read_file_below(tmp.path(), {"file"});
  install_fs_faults(previous);
  EXPECT_EQ(read.error(), OsError{EIO});
  EXPECT_EQ(refuse.seen, std::vector<fs::path>{tmp / "file"});
}

// The canonical form must be realpath's, byte for byte and error for error,
// whichever way it is found: through links and "..", for a FIFO (never
// opened for reading), for names the kernel could confuse with a deleted
// file's, and for paths that do not resolve.
TEST(FileSystem, CanonicalFormEqualsRealpath) {
  TempDir tmp;
  fs::create_directories(tmp / "a/b");
  write(tmp / "a/b/file", "x");
  fs::create_directory(tmp / "odd (deleted)");
  write(tmp / "odd (deleted)/f (deleted)", "x");
  fs::create_directory_symlink(tmp / "a/b", tmp / "link-b");
  fs::create_symlink("link-b/file", tmp / "relative-link");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  fs::create_symlink(tmp / "loop", tmp / "loop");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const std::vector<fs::path> cases = {
      tmp.path(),          tmp / "a/b/file",     tmp / "a/b/../b/./file", tmp / "link-b/file",
      tmp / "link-b/..",   tmp / "relative-link", tmp / "odd (deleted)/f (deleted)", tmp / "odd (deleted)",
      tmp / "fifo",        tmp / "a/b/",          tmp / "a/b/file/",      tmp / "missing",
      tmp / "dangling",    tmp / "loop",          tmp / "a/missing/..",   fs::path(),
      fs::path("/")};
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.string());
    errno = 0;
    char* expected = ::realpath(path.c_str(), nullptr);
    const int expected_errno = errno;
    auto actual = canonicalize(path);
    if (expected == nullptr) {
      ASSERT_FALSE(actual.ok());
      EXPECT_EQ(actual.error(), OsError{expected_errno});
    } else {
      ASSERT_TRUE(actual.ok());
      EXPECT_EQ(actual->string(), std::string(expected));
      std::free(expected);
    }
  }
}

TEST(Clock, UtcDates) {
  EXPECT_EQ(utc_date(0), "1970-01-01");
  EXPECT_EQ(utc_date(951782400), "2000-02-29");
  EXPECT_EQ(utc_date(-1), "1969-12-31");
  const std::string before = utc_date(std::time(nullptr));
  const std::string today = today_utc_date();
  const std::string after = utc_date(std::time(nullptr));
  EXPECT_TRUE(today == before || today == after);
  EXPECT_TRUE(std::regex_match(today, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
  const Instant now = monotonic_now();
  EXPECT_TRUE(instant_at_or_after(now, now));
  EXPECT_FALSE(instant_at_or_after(now, now + std::chrono::nanoseconds(1)));
}

// The thread CPU clock counts the calling thread's own work only: not its
// sleep, not another thread's work; and it runs no faster than the monotonic
// clock, which is what lets the parse deadline read the cheaper clock first.
// The margins are wide: a sleep or a wait costs microseconds of CPU time.
TEST(Clock, ThreadCpuTimeCountsTheCallingThreadsWorkOnly) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const nanoseconds before_sleep = thread_cpu_time();
  sleep_for(milliseconds(20));
  EXPECT_LT(thread_cpu_time() - before_sleep, milliseconds(10));

  std::atomic<bool> done{false};
  nanoseconds waiter_used{};
  std::thread waiter([&] {
    const nanoseconds start = thread_cpu_time();
    while (!done.load()) sleep_for(milliseconds(1));
    waiter_used = thread_cpu_time() - start;
  });
  const Instant wall_start = monotonic_now();
  const nanoseconds start = thread_cpu_time();
  nanoseconds used{};
  while (used < milliseconds(20)) used = thread_cpu_time() - start;
  const nanoseconds wall = monotonic_now() - wall_start;
  done = true;
  waiter.join();
  EXPECT_LT(waiter_used, milliseconds(10));
  // A thread cannot run longer than the time that passes; the slack is for
  // the monotonic clock's rate adjustment, a few parts in ten thousand.
  EXPECT_LE(used, wall + wall / 100);
}

TEST(Process, ChildRunsInItsDirectoryWithItsEnvironment) {
  TempDir tmp;
  ::setenv("VANTOREL_DROP_ME", "1", 1);
  ChildOptions options;
  options.program = "sh";
  options.args = {"-c",
                  "pwd; echo \"$VANTOREL_SET ${VANTOREL_DROP_ME-gone}\"; read line; echo \"[$line]\" >&2; exit 4"};
  options.working_dir = tmp.path();
  // Only what the options name: the engine's own VANTOREL_DROP_ME stays behind.
  options.environment = {{"VANTOREL_SET", "yes"}, {"PATH", std::getenv("PATH")}};
  auto child = Child::spawn(options);
  ::unsetenv("VANTOREL_DROP_ME");
  ASSERT_TRUE(child.ok());
  UniqueFd out = child->take_stdout();
  UniqueFd err = child->take_stderr();
  auto out_text = read_pipe_to_end(out, nullptr);
  auto err_text = read_pipe_to_end(err, nullptr);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 4);
  EXPECT_EQ(*out_text, fs::canonical(tmp.path()).string() + "\nyes gone\n");
  EXPECT_EQ(*err_text, "[]\n");  // standard input is the null device
}

// Input written into a child's standard input on one thread while its
// output is read on others, each more than a pipe holds; a child that ends
// without reading it leaves the writer neither failed nor signalled.
TEST(Process, PipedInputIsWrittenWhileTheOutputIsRead) {
  const std::string input(1 << 20, 'x');
  const auto run = [&](const std::string& script) {
    ChildOptions options;
    options.program = "sh";
    options.args = {"-c", script};
    options.environment = {{"PATH", std::getenv("PATH")}};
    options.piped_input = true;
    auto child = Child::spawn(options);
    EXPECT_TRUE(child.ok());
    CancelEvent cancel;
    Result<void, OsError> written;
    std::thread writer([&] { written = write_pipe_and_close(child->take_stdin(), input, cancel); });
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    std::string out_text = *read_pipe_to_end(out, nullptr);
    writer.join();
    EXPECT_TRUE(written.ok()) << written.error().text();
    EXPECT_TRUE(child->wait()->success());
    return out_text;
  };
  EXPECT_EQ(run("cat"), input);
  EXPECT_EQ(run("echo done"), "done\n");  // reads nothing: the writer meets a closed pipe

  // A reader that neither reads nor ends: the writer stops when cancelled.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  CancelEvent cancel;
  Result<void, OsError> written;
  std::thread writer([&] { written = write_pipe_and_close(UniqueFd(fds[1]), input, cancel); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel.signal();
  writer.join();
  EXPECT_EQ(written.error(), OsError{ECANCELED});
}

TEST(Process, NoOtherDescriptorReachesTheChild) {
  // A descriptor opened without close-on-exec, as one inherited from the
  // engine's own parent would be.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(stray, 2);
  ChildOptions options;
  options.program = "sh";
  options.args = {"-c", "if [ -e /proc/self/fd/" + std::to_string(stray) + " ]; then echo open; else echo closed; fi"};
  auto child = Child::spawn(options);
  ::close(stray);
  ASSERT_TRUE(child.ok());
  UniqueFd out = child->take_stdout();
  EXPECT_EQ(*read_pipe_to_end(out, nullptr), "closed\n");
  EXPECT_TRUE(child->wait()->success());
}

TEST(Process, StartFailures) {
  TempDir tmp;
  ChildOptions options;
  options.program = "sh";
  options.working_dir = tmp / "missing";
  EXPECT_EQ(Child::spawn(options).error(), OsError{ENOENT});

  // A program in a relative PATH entry is never found: the working directory
  // of a child is untrusted content.
  fs::create_directories(tmp / "bin");
  write(tmp / "bin" / "vantorel-tool", "#!/bin/sh\nexit 0\n");
  ::chmod((tmp / "bin" / "vantorel-tool").c_str(), 0755);
  const std::string saved_path = std::getenv("PATH");
  const fs::path saved_cwd = fs::current_path();
  fs::current_path(tmp.path());
  ::setenv("PATH", ("bin::.:" + saved_path).c_str(), 1);
  options.program = "vantorel-tool";
  options.working_dir = tmp / "bin";
  auto relative = Child::spawn(options);
  ::setenv("PATH", ((tmp / "bin").string() + ":" + saved_path).c_str(), 1);
  auto absolute = Child::spawn(options);
  ::setenv("PATH", saved_path.c_str(), 1);
  fs::current_path(saved_cwd);
  EXPECT_EQ(relative.error(), OsError{ENOENT});
  ASSERT_TRUE(absolute.ok());
  EXPECT_TRUE(absolute->wait()->success());
}

TEST(Process, AChildDiesWithTheThreadThatStartedIt) {
  std::optional<Child> child;
  std::thread starter([&] {
    ChildOptions options;
    options.program = "sleep";
    options.args = {"30"};
    auto spawned = Child::spawn(options);
    if (spawned) child.emplace(std::move(*spawned));
  });
  starter.join();
  ASSERT_TRUE(child.has_value());
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Process, CancellingAReaderEndsIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  CancelEvent cancel;
  ASSERT_TRUE(cancel.valid());
  cancel.signal();
  EXPECT_EQ(read_pipe_to_end(read_end, &cancel).error(), OsError{ECANCELED});
}

TEST(Process, OnlyProcessesThatExistAreRunning) {
  EXPECT_TRUE(process_running(process_id()));
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(vantorel::testing::wait_for_child(child)) << "a child that only exits did not end";
  EXPECT_FALSE(process_running(static_cast<std::uint32_t>(child)));
  // Ids that would name a process group or every process are never asked.
  EXPECT_FALSE(process_running(0));
  EXPECT_FALSE(process_running(UINT32_MAX));
}

// A thread limited to one processor (as taskset or a container's cpuset
// limits a process) sizes its pools for one, whatever the machine has.
TEST(UsableCpus, FollowTheAffinityLimit) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(usable_cpu_count(), static_cast<unsigned>(CPU_COUNT(&saved)));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_cpu_count(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
}  // namespace vantorel::platform
