/*
 * Closes and hands over descriptors, leaving -1 in the emptied owner so its destructor has nothing
 * to close; only close() reports a failed close.
 */
#include "platform/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace vantorel::platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(std::exchange(o.fd_, -1));
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int UniqueFd::close() { return ::close(std::exchange(fd_, -1)); }

}  // namespace vantorel::platform
