// Parses arbitrary bytes as a JSON value; whatever parses must survive every
// writer and read back equal. A parse within a memory bound gives the same
// outcome, or stops at the bound.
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
  MemoryBound unbounded{UINT64_MAX};
  auto weighed = parse(text, unbounded);
  if (unbounded.exceeded || weighed.ok() != value.ok() || (value && !(*weighed == *value))) std::abort();
  MemoryBound half{unbounded.held / 2};
  auto bounded = parse(text, half);
  if (!half.exceeded && (bounded.ok() != value.ok() || (value && !(*bounded == *value)))) std::abort();
  if (half.exceeded && bounded.ok()) std::abort();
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
