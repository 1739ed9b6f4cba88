#include "support/heap_accounting.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_high{0};
// Each block carries its size in a 16-byte header, so accounting costs two
// atomic additions and no allocator query; 16 bytes keep the alignment
// malloc gives.
constexpr std::size_t kHeader = 16;

}  // namespace

namespace vantorel::bench {

std::size_t heap_in_use() { return heap_now.load(); }

std::size_t restart_heap_peak() {
  const std::size_t now = heap_now.load();
  heap_high.store(now);
  return now;
}

std::size_t heap_peak() { return heap_high.load(); }

}  // namespace vantorel::bench

void* operator new(std::size_t n) {
  auto* block = static_cast<char*>(std::malloc(n + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = n;
  const std::size_t now = heap_now.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = heap_high.load(std::memory_order_relaxed);
  while (now > peak && !heap_high.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return block + kHeader;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeader;
  heap_now.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
// The non-throwing forms too (the library's temporary buffers use them): a
// runtime that supplies its own, as the sanitizers' does, would otherwise
// hand out blocks without the header that the deletes above read.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
