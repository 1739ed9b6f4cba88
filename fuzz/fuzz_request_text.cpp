// Feeds arbitrary bytes to the engine's reader of standard input, handed over
// in pieces of sizes the input chooses, under a limit it chooses, failing at
// a read it may choose: the text comes back whole exactly when it fits the
// limit and every read succeeded, and no more than one byte past the limit is
// ever asked for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/front.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t limit = std::size_t{data[0]} * 16 + data[1] % 16;
  // 0: no read fails; else the read of that number fails.
  const std::size_t failing_read = data[2] % 8;
  const std::string_view text(reinterpret_cast<const char*>(data + 3), size - 3);

  std::size_t given = 0;
  std::size_t reads = 0;
  bool failed = false;
  auto source = [&](char* buffer, std::size_t room) -> vantorel::Result<std::size_t, std::string> {
    ++reads;
    if (reads == failing_read) {
      failed = true;
      return vantorel::fail(std::string("read failed"));
    }
    // Each piece as long as a byte of the text says, from 1 to 64.
    const std::size_t piece = 1 + (text.empty() ? 0 : static_cast<unsigned char>(text[reads % text.size()]) % 64);
    const std::size_t n = std::min({room, piece, text.size() - given});
    std::memcpy(buffer, text.data() + given, n);
    given += n;
    return n;
  };
  auto read = vantorel::engine::read_request_text(source, limit);

  if (given > limit + 1) std::abort();
  if (read) {
    if (failed || text.size() > limit || *read != text) std::abort();
  } else {
    const auto& error = read.error().error;
    if (!error || error->code != "protocol.stdin" || !read.error().request_id.empty()) std::abort();
    const bool too_long = error->message.ends_with("request is larger than the limit of " + std::to_string(limit) +
                                                    " bytes");
    if (too_long == failed || (!failed && text.size() <= limit)) std::abort();
  }
  return 0;
}
