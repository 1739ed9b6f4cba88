// What the kernel reports of one directory while a test watches it
// (inotify): opens and reads of the directory itself and of its entries, and
// changes of its entries, by this process as by any other. Events are queued
// by the system call that causes them, so what a call did is all there once
// it returns: a test counts a library's listings or looks without a hook in
// the library.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantorel::testing {

class DirectoryWatch {
 public:
  struct Event {
    std::uint32_t mask = 0;
    std::string name;  // empty: the directory itself
  };

  explicit DirectoryWatch(const std::filesystem::path& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, directory.c_str(), IN_ALL_EVENTS | IN_ONLYDIR)) {}
  ~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // False when the system would not watch the directory (then nothing is seen).
  bool watching() const { return watch_ >= 0; }

  // The events since the last call, in order. The system merges an event
  // into the one before it when both are the same, so a run of reads of one
  // entry is one event; an open never merges into the read before it.
  std::vector<Event> take() {
    std::vector<Event> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;  // EAGAIN: nothing more queued
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        events.push_back({e->mask, e->len > 0 ? std::string(e->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return events;
  }

  // How many times the directory itself was opened since the last take():
  // each listing of it opens it.
  std::size_t openings_of_the_directory() {
    std::size_t count = 0;
    for (const Event& e : take())
      if ((e.mask & IN_OPEN) != 0 && e.name.empty()) ++count;
    return count;
  }

 private:
  int fd_;
  int watch_;
};

}  // namespace vantorel::testing
