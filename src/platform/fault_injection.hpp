// Test support: file-system steps made to fail on purpose. Every change and
// every flush that goes through the platform's file-system surface is one
// step of a kind, named with the path it concerns (an entry's name for a
// step made relative to an open Directory); so is every opening of a file
// for reading (InputFile::open, Directory::open_file), every read of a file
// below a root (read_file_below), the reads of the store and of its declaration,
// so that a test can also change the tree between one read of a reader and
// the next. A test installs an FsFaults, which is asked before each step
// whether it fails; nothing is asked, and nothing can fail, while none is
// installed.
//
// One hook for the whole process rather than an object handed down every
// call: production code calls the surface directly (no virtual call, no
// parameter threaded through each library), a step costs one atomic load
// when no test listens, and the steps of worker threads and of a forked
// child are seen as those of the thread that started them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/os_error.hpp"

namespace vantorel::platform {

enum class FsStep : std::uint8_t {
  MakeDirectory,  // a directory made
  WriteFile,      // a new file written (a replacement's temporary sibling included)
  SyncFile,       // a written file flushed
  SyncDirectory,  // a directory's entries flushed
  Link,           // a name made for an existing file
  Rename,         // an entry renamed (a replacement's sibling over its file included)
  Exchange,       // two entries swapped in one step
  Remove,         // one entry removed
  RemoveTree,     // a directory tree removed
  ReadFile,       // a file below a root read (no change: never numbered)
  LockFile,       // a lock file opened (made when missing), or a writer's lock taken on the entry it made
                  // (no change of a tree: never numbered)
};

class FsFaults {
 public:
  virtual ~FsFaults() = default;
  // Called before each step, one call at a time whatever the thread; an
  // error makes the step fail with it instead of taking place.
  virtual std::optional<OsError> before(FsStep step, const std::filesystem::path& path) = 0;
};

// Installs `faults` for the whole process (null removes it) and returns the
// one installed before. The caller keeps it alive while installed.
FsFaults* install_fs_faults(FsFaults* faults);

// Numbers the changes a run makes, from 1, leaving flushes and reads out (so
// the numbers are those of the states a crash can leave behind); fails the
// numbered ones listed with `error_code`, or kills the process (SIGKILL)
// just before the change numbered `kill_before`, as a crash at that moment
// would end it. Installed while it lives.
class NumberedFaults final : public FsFaults {
 public:
  explicit NumberedFaults(std::vector<std::uint64_t> failing, int error_code = EIO);
  static NumberedFaults kill_before(std::uint64_t change);
  ~NumberedFaults() override;
  NumberedFaults(const NumberedFaults&) = delete;
  NumberedFaults& operator=(const NumberedFaults&) = delete;

  std::optional<OsError> before(FsStep step, const std::filesystem::path& path) override;
  // The changes counted so far.
  std::uint64_t counted() const { return counted_; }

 private:
  NumberedFaults(std::vector<std::uint64_t> failing, int error_code, std::uint64_t kill_before);
  std::vector<std::uint64_t> failing_;
  int error_code_;
  std::uint64_t kill_before_;  // none when 0
  std::uint64_t counted_ = 0;
  FsFaults* previous_;
};

}  // namespace vantorel::platform
