#include "platform/read_buffer.hpp"

#include <algorithm>
#include <cstring>

#include "platform/heap.hpp"

namespace vantorel::platform {

char* ReadBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return data_.get();
  const std::size_t grown = std::max(capacity, capacity_ + capacity_ / 2);
  // `new char[n]` leaves the bytes as they are: nothing is cleared.
  std::unique_ptr<char[]> bigger(new char[grown]);
  // What is asked for is about to be read into; the growth beyond may never be.
  make_present(bigger.get(), capacity);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = grown;
  return data_.get();
}

}  // namespace vantorel::platform
