#include "platform/fault_injection.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/posix_files.hpp"

namespace vantorel::platform {

namespace {

std::atomic<FsFaults*> installed_faults{nullptr};

// Serialises the calls of the installed faults; recursive, so a test's hook
// that itself goes through the surface does not stop.
std::recursive_mutex& faults_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// A flush, a read or a lock leaves the tree as it was: no state of its own
// to number.
bool is_change(FsStep step) {
  return step != FsStep::SyncFile && step != FsStep::SyncDirectory && step != FsStep::ReadFile &&
         step != FsStep::LockFile;
}

}  // namespace

FsFaults* install_fs_faults(FsFaults* faults) {
  const std::lock_guard<std::recursive_mutex> lock(faults_mutex());
  return installed_faults.exchange(faults);
}

namespace detail {

bool faults_installed() { return installed_faults.load(std::memory_order_acquire) != nullptr; }

std::optional<OsError> fault_before(FsStep step, std::string_view path) {
  if (installed_faults.load(std::memory_order_acquire) == nullptr) return std::nullopt;
  const std::lock_guard<std::recursive_mutex> lock(faults_mutex());
  FsFaults* const faults = installed_faults.load(std::memory_order_relaxed);
  if (faults == nullptr) return std::nullopt;
  return faults->before(step, std::filesystem::path(path));
}

}  // namespace detail

NumberedFaults::NumberedFaults(std::vector<std::uint64_t> failing, int error_code)
    : NumberedFaults(std::move(failing), error_code, 0) {}

NumberedFaults::NumberedFaults(std::vector<std::uint64_t> failing, int error_code, std::uint64_t kill_before)
    : failing_(std::move(failing)), error_code_(error_code), kill_before_(kill_before) {
  previous_ = install_fs_faults(this);
}

NumberedFaults NumberedFaults::kill_before(std::uint64_t change) { return NumberedFaults({}, EIO, change); }

NumberedFaults::~NumberedFaults() { install_fs_faults(previous_); }

std::optional<OsError> NumberedFaults::before(FsStep step, const std::filesystem::path&) {
  if (!is_change(step)) return std::nullopt;
  const std::uint64_t n = ++counted_;
  if (n == kill_before_) ::kill(::getpid(), SIGKILL);
  if (std::find(failing_.begin(), failing_.end(), n) != failing_.end()) return OsError{error_code_};
  return std::nullopt;
}

}  // namespace vantorel::platform
