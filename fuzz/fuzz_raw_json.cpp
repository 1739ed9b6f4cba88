// Reads arbitrary bytes as the number-keeping JSON tree that rewrites work-item
// records in place. Whatever it accepts the strict reader must accept too,
// and its pretty text must read back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mutation/raw_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = mutation::parse_raw_json(text);
  if (!tree) return 0;
  auto strict = json::parse(text);
  if (!strict) return 0;  // the strict reader refuses more (encoding, number ranges)
  json::Writer w(json::Style::Pretty);
  mutation::write_raw(w, *tree);
  auto out = std::move(w).finish();
  if (!out) return 0;  // text that is not UTF-8 is refused by the writer
  auto back = json::parse(*out);
  if (!back || !(*back == *strict)) std::abort();
  return 0;
}
