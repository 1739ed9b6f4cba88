// Bytes of a file read into memory that is not cleared first. A string sized
// for a read writes zeros over every byte the read then overwrites; over the
// store's shards that clearing costs as much as the read itself. A reader of
// many files keeps one buffer and reuses its memory from file to file.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace vantorel::platform {

class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(ReadBuffer&&) noexcept = default;
  ReadBuffer& operator=(ReadBuffer&&) noexcept = default;
  // A copy holds the same bytes in memory of its own.
  ReadBuffer(const ReadBuffer& other) { assign(other.view()); }
  ReadBuffer& operator=(const ReadBuffer& other) {
    if (this != &other) assign(other.view());
    return *this;
  }

  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a buffer reads as its bytes
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Empties the buffer, keeping its memory for the next read.
  void clear() { size_ = 0; }
  // Lets the memory go.
  void release() {
    data_.reset();
    size_ = 0;
    capacity_ = 0;
  }

  // Room for at least `capacity` bytes in all, the first size() kept; the
  // rest holds whatever was there. Grows by half again at least, so that a
  // file read in pieces costs few copies.
  char* reserve(std::size_t capacity);
  std::size_t capacity() const { return capacity_; }
  // The first `size` bytes (at most capacity()) are the content.
  void set_size(std::size_t size) { size_ = size; }
  // The content becomes a copy of `bytes`.
  void assign(std::string_view bytes) {
    size_ = 0;
    if (!bytes.empty()) std::memcpy(reserve(bytes.size()), bytes.data(), bytes.size());
    size_ = bytes.size();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vantorel::platform
