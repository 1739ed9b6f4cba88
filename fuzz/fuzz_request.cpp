// Feeds arbitrary bytes to the request reader, from text and from a value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/text.hpp"
#include "protocol/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vantorel::json::is_valid_utf8(text)) return 0;
  auto request = vantorel::protocol::read_request(text);
  if (request) (void)request->request_id.size();
  auto value = vantorel::json::parse(text);
  if (value) {
    auto again = vantorel::json::from_value<vantorel::protocol::EngineRequest>(*value);
    (void)again.ok();
  }
  return 0;
}
