// Cursor decoding on arbitrary text, and on arbitrary payload bytes wrapped
// as a cursor: a refusal or a position, never a crash. The codec must round
// trip whatever it decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "graph/query/cursor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::graph::query;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string digest(64, 'a');

  (void)decode_cursor(bytes, 1, "fp", "graph.neighbors", digest);
  if (auto decoded = base64url_decode(bytes)) {
    if (base64url_decode(base64url_encode(*decoded)) != decoded) std::abort();
  }
  if (base64url_decode(base64url_encode(bytes)) != std::string(bytes)) std::abort();

  // The input as the payload of a well-encoded cursor reaches the JSON reader.
  auto pos = decode_cursor(base64url_encode(bytes), 1, "fp", "graph.neighbors", digest);
  if (pos) {
    // A payload that passes every check re-mints to a cursor with the same position.
    auto again = decode_cursor(encode_cursor(1, "fp", "graph.neighbors", digest, *pos), 1, "fp", "graph.neighbors",
                               digest);
    if (!again || *again != *pos) std::abort();
  }
  return 0;
}
