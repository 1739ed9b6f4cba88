#include "engine/deferred_release.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace vantorel::engine {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif
#else
constexpr bool kLeakChecked = false;
#endif

using Held = std::vector<std::shared_ptr<void>>;

// Usually one request at a time runs in a process; a caller that runs
// several on threads is still safe.
std::mutex deferred_mutex;
Held& deferred() {
  static Held held;
  return held;
}

// What leave_deferred_to_exit left: reachable, never destroyed.
Held* left_to_exit = nullptr;

}  // namespace

void defer_release(std::shared_ptr<void> owned) {
  if (!owned) return;
  const std::lock_guard lock(deferred_mutex);
  deferred().push_back(std::move(owned));
}

void release_deferred() {
  // Taken out first and destroyed outside the lock.
  Held releasing;
  {
    const std::lock_guard lock(deferred_mutex);
    releasing.swap(deferred());
  }
  releasing.clear();
}

void leave_deferred_to_exit() {
  if (kLeakChecked) {
    release_deferred();
    return;
  }
  const std::lock_guard lock(deferred_mutex);
  if (left_to_exit == nullptr) left_to_exit = new Held;
  for (std::shared_ptr<void>& owned : deferred()) left_to_exit->push_back(std::move(owned));
  deferred().clear();
}

}  // namespace vantorel::engine
