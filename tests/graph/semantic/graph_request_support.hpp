// Runs the built engine's "graph" operation on a repository root and returns
// the answer's "result", for the end-to-end tests of the semantic layer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "graph/test_support.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantorel::graph::testing {

// A failed run or an answer without a result fails the calling test and
// gives null.
inline json::Value run_graph(const std::filesystem::path& root) {
  TempTree scratch;
  json::Object request;
  request.append_unique("protocol", "vantorel-engine");
  request.append_unique("protocol_version", 1);
  request.append_unique("request_id", "req-1");
  request.append_unique("operation", "graph");
  request.append_unique("root", root.string());
  scratch.write("request.json", json::write_compact(json::Value(std::move(request))));
  const std::string command = std::string(VANTOREL_ENGINE_PATH) + " < " +
                              shell_quote((scratch.root() / "request.json").string()) + " > " +
                              shell_quote((scratch.root() / "response.json").string());
  EXPECT_EQ(run_shell(command), 0);
  auto response = json::parse(read_file(scratch.root() / "response.json"));
  EXPECT_TRUE(response.ok());
  if (!response.ok()) return json::Value();
  const json::Value* result = response->get("result");
  EXPECT_NE(result, nullptr);
  return result ? *result : json::Value();
}

}  // namespace vantorel::graph::testing
