// Feeds arbitrary bytes to the request reader, from text and from a value.
// The request keeps `params` as checked text: checking must accept and refuse
// exactly what building would, with the same error, and the value built
// later must be the one read directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "json/text.hpp"
#include "protocol/protocol.hpp"

namespace {

// The request with `params` built at once.
struct BuiltRequest {
  std::string protocol;
  std::uint32_t protocol_version = 0;
  std::string request_id;
  std::string operation;
  std::optional<std::string> root;
  vantorel::json::Value params;
};

}  // namespace

namespace vantorel::json {
template <>
struct Reader<BuiltRequest> {
  static Status read(Deserializer& d, BuiltRequest& out) {
    using R = BuiltRequest;
    return read_record(d, "struct EngineRequest", out,
                       required("protocol", &R::protocol), required("protocol_version", &R::protocol_version),
                       required("request_id", &R::request_id), required("operation", &R::operation),
                       defaulted("root", &R::root), defaulted("params", &R::params));
  }
};
}  // namespace vantorel::json

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vantorel::json::is_valid_utf8(text)) return 0;
  auto request = vantorel::protocol::read_request(text);
  auto built = vantorel::json::from_text<BuiltRequest>(text);
  if (request.ok() != built.ok()) std::abort();
  if (request) {
    if (!(request->params == built->params)) std::abort();
  } else if (request.error().text() != built.error().text()) {
    std::abort();
  }
  // From a text in shared ownership, params share it: the same outcome.
  auto shared = vantorel::protocol::read_request(std::make_shared<const std::string>(text));
  if (shared.ok() != request.ok()) std::abort();
  if (shared && !(shared->params == built->params)) std::abort();
  auto value = vantorel::json::parse(text);
  if (value) {
    auto again = vantorel::json::from_value<vantorel::protocol::EngineRequest>(*value);
    (void)again.ok();
  }
  return 0;
}
