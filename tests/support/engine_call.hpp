// Calls the built engine with one operation on a repository root and reads
// the JSON answer, for end-to-end tests of the repository operations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "support/engine_runner.hpp"

namespace vantorel::testing {

struct Answer {
  int exit_code = -1;
  std::string out;
  json::Value response;
};

// Runs `operation` with "root" and "params" set; an answer that is not JSON
// fails the calling test.
inline Answer call(const std::string& operation, const std::filesystem::path& root,
                   const std::string& params = "null") {
  std::string extra = "\"root\":";
  json::append_quoted(extra, root.string());
  extra += ",\"params\":" + params;
  auto run = run_engine(request(operation, extra));
  Answer a;
  a.exit_code = run.exit_code;
  a.out = run.out;
  auto parsed = json::parse(run.out);
  EXPECT_TRUE(parsed.ok()) << run.out << run.err;
  if (parsed.ok()) a.response = std::move(parsed).value();
  return a;
}

// The answer's "result" member, or null when it has none.
inline const json::Value& result_of(const Answer& a) {
  static const json::Value null;
  const json::Value* r = a.response.get("result");
  return r ? *r : null;
}

// A member of a JSON value by its path of keys: a string's text, anything
// else written compactly, "<absent>" when a key is missing.
inline std::string member_text(const json::Value& v, const std::vector<const char*>& path) {
  const json::Value* p = &v;
  for (const char* key : path) {
    p = p->get(key);
    if (p == nullptr) return "<absent>";
  }
  return p->is_string() ? *p->as_string() : json::write_compact(*p);
}

}  // namespace vantorel::testing
