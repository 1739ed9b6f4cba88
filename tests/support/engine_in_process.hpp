// Test support: a request answered on the engine's own road inside the test
// process (no child, so the fault injection and the clocks a test puts in
// place hold for it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/front.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "protocol/protocol.hpp"
#include "support/engine_answer.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::testing {

// The request text of `operation` on `root` with `params` (JSON text).
inline std::string request_on(std::string_view operation, const std::filesystem::path& root,
                              std::string_view params = "null") {
  std::string extra = "\"root\":";
  json::append_quoted(extra, root.string());
  extra += ",\"params\":";
  extra += params;
  return request(operation, extra);
}

// Answers the request `input` on the engine's own road, in this process; an
// answer that cannot be encoded or read back fails the calling test.
inline json::Value respond_in_process(const std::string& input) {
  auto text = protocol::encode_response(engine::respond_to_owned_input(input));
  auto parsed = json::parse(text ? *text : std::string());
  EXPECT_TRUE(parsed) << input << ": " << (text ? *text : text.error());
  return parsed ? *parsed : json::Value();
}

}  // namespace vantorel::testing
