#include "platform/heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantorel::platform {

void grow_heaps_in_large_steps() {
#if defined(__GLIBC__)
  // As large as a thread's heap may grow: each one is then made usable in
  // one step when it is created, and the main heap grows by as much.
  constexpr int kTopPad = 64 << 20;
  (void)::mallopt(M_TOP_PAD, kTopPad);
#endif
}

}  // namespace vantorel::platform
