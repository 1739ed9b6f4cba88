// The one owner of an open file descriptor. Every platform object that keeps
// a descriptor (a directory, a file, a lock, a pipe) holds it through this
// class, so closing happens in one place.
#pragma once

#include <utility>

namespace vantorel::platform {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes what is held (keeping errno as it was, so that a caller about to
  // report an error reports the right one) and takes `fd`.
  void reset(int fd = -1);
  // Closes what is held and reports how that went: a file written and then
  // closed can only be trusted when the close succeeds. Empty afterwards.
  int close();
  // Gives up ownership: the descriptor is the caller's to close.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

}  // namespace vantorel::platform
