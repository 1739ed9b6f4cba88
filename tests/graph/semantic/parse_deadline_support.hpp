// A source read by a parse whose thread sleeps before the parse's first step,
// as a thread that waits for a CPU other work holds would wait: the wall
// clock runs on while the thread's CPU time does not. And a count of the
// threads that parse side by side.
#pragma once

#include <tree_sitter/api.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "graph/extraction/extraction.hpp"
#include "platform/clock.hpp"

namespace vantorel::graph::testing {

// `count` small Rust functions, f0 to f{count - 1}.
inline std::string rust_functions(int count) {
  std::string source;
  for (int i = 0; i < count; ++i) source += "pub fn f" + std::to_string(i) + "() { let x = 1 + 2; }\n";
  return source;
}

// Hands out the rest of the source on every read, and sleeps `sleep` on the
// first.
struct SleepingReader {
  std::string_view source;
  std::chrono::nanoseconds sleep;
  bool slept = false;

  TSInput input() {
    TSInput in{};
    in.payload = this;
    in.encoding = TSInputEncodingUTF8;
    in.read = [](void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) -> const char* {
      SleepingReader& r = *static_cast<SleepingReader*>(payload);
      if (!r.slept) {
        r.slept = true;
        platform::sleep_for(r.sleep);
      }
      if (byte_index >= r.source.size()) {
        *bytes_read = 0;
        return "";
      }
      *bytes_read = static_cast<std::uint32_t>(r.source.size() - byte_index);
      return r.source.data() + byte_index;
    };
    return in;
  }
};

// While it lives, counts the threads that start a parse: each thread's first
// parse, as it starts (its first reading of the CPU clock), waits up to five
// seconds for another thread to have started one too. Two threads counted
// show two parses side by side; one, parses one after another (each thread
// counted once, however many files it parses).
class ParsingThreads {
 public:
  ParsingThreads() : before_(set_parse_clocks({nullptr, &meeting_cpu_time})) {
    ++round();
    started() = 0;
  }
  ~ParsingThreads() { set_parse_clocks(before_); }
  ParsingThreads(const ParsingThreads&) = delete;
  ParsingThreads& operator=(const ParsingThreads&) = delete;

  int count() const { return started().load(); }

 private:
  static std::atomic<int>& round() {
    static std::atomic<int> value{0};
    return value;
  }
  static std::atomic<int>& started() {
    static std::atomic<int> value{0};
    return value;
  }
  static std::chrono::nanoseconds meeting_cpu_time() {
    thread_local int counted_in_round = 0;
    if (counted_in_round != round().load()) {
      counted_in_round = round().load();
      ++started();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (started().load() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return platform::thread_cpu_time();
  }

  ParseClocks before_;
};

}  // namespace vantorel::graph::testing
