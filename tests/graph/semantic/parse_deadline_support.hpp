// A source read by a parse whose thread sleeps before the parse's first step,
// as a thread that waits for a CPU other work holds would wait: the wall
// clock runs on while the thread's CPU time does not.
#pragma once

#include <tree_sitter/api.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace vantorel::graph::testing
