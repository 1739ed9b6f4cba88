#include "platform/heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vantorel::platform {

void grow_heaps_in_large_steps() {
#if defined(__GLIBC__)
  // As large as a thread's heap may grow: each one is then made usable in
  // one step when it is created, and the main heap grows by as much.
  constexpr int kTopPad = 64 << 20;
  (void)::mallopt(M_TOP_PAD, kTopPad);
#endif
}

void return_free_pages() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void make_present(void* data, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  // Below this the faults cost less than the call.
  constexpr std::size_t kWorthIt = std::size_t{256} << 10;
  if (size < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + size) & ~(page - 1);
  // Failing (an older kernel) only leaves the faults to come one by one.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vantorel::platform
