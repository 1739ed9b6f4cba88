// Parses arbitrary bytes as a JSON value; whatever parses must survive every
// writer and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse(text);
  if (!value) {
    (void)value.error().text();
    return 0;
  }
  for (Style style : {Style::Compact, Style::Pretty, Style::Canonical}) {
    Writer w(style);
    w.value(*value);
    auto out = std::move(w).finish();
    if (!out) std::abort();
    auto back = parse(*out);
    if (!back || !(*back == *value)) std::abort();
  }
  return 0;
}
