// The "validate" answer: counts, validity, and the list in result and response.
#include <gtest/gtest.h>

#include "engine/governance_ops.hpp"
#include "protocol/version.hpp"
#include "validation/validation.hpp"

namespace vantorel::engine {
namespace {

types::Diagnostic at(types::Diagnostic d, const char* path) { return std::move(d).with_path(path); }

// Findings go in one by one through add(), in the order given; the answer may list them in another
// order.
types::ValidationFindings held(std::vector<types::Diagnostic> diagnostics) {
  types::ValidationFindings out;
  for (types::Diagnostic& d : diagnostics) out.add(std::move(d));
  return out;
}

TEST(ValidationResponse, CountsAndValidity) {
  EngineRequest request;
  request.request_id = "r-7";
  // The envelope up to the opening of "result". Each case appends the result object and closes the
  // envelope itself. The engine version is taken from the constant, so a new version needs no edit
  // here.
  const std::string head = R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r-7",)"
                           R"("engine_version":")" +
                           std::string(protocol::ENGINE_VERSION) + R"(","ok":true,"result":)";
  struct Case {
    std::string name;
    std::vector<types::Diagnostic> diagnostics;
    std::string expected;
  };
  // Members that were not set are left out of the text and not written as null: the info has no
  // "path", and only the error has a "field".
  const std::string warn = R"({"code":"w.one","severity":"warning","message":"careful","path":"a"})";
  const std::string info = R"({"code":"i.one","severity":"info","message":"note"})";
  const std::string err = R"({"code":"e.one","severity":"error","message":"broken","path":"b","field":"<root>"})";
  // Findings are written twice, inside the result and beside it. With none, the inner list stays
  // as [] and the outer one is omitted. Infos enter neither count, and only an error makes "valid"
  // false. The info is given last but listed first.
  const std::vector<Case> cases = {
      {"nothing found", {}, head + R"({"valid":true,"error_count":0,"warning_count":0,"diagnostics":[]}})"},
      {"warnings and infos only",
       {at(types::Diagnostic::warning("w.one", "careful"), "a"), types::Diagnostic::info("i.one", "note")},
       head + R"({"valid":true,"error_count":0,"warning_count":1,"diagnostics":[)" + info + "," + warn +
           R"(]},"diagnostics":[)" + info + "," + warn + "]}"},
      {"an error",
       {at(types::Diagnostic::error("e.one", "broken"), "b").with_field("<root>"),
        types::Diagnostic::info("i.one", "note")},
       head + R"({"valid":false,"error_count":1,"warning_count":0,"diagnostics":[)" + info + "," + err +
           R"(]},"diagnostics":[)" + info + "," + err + "]}"},
  };
  for (const Case& c : cases) {
    auto encoded = protocol::encode_response(validation_response(request, held(c.diagnostics)));
    ASSERT_TRUE(encoded.ok()) << c.name;
    // The comparison is on the exact text, so the order of the members counts too.
    EXPECT_EQ(*encoded, c.expected) << c.name;
  }
}

// Past the findings an answer lists, the counts still count every one, and
// the error that makes the repository not valid is listed.
TEST(ValidationResponse, ListsABoundedNumberAndCountsAll) {
  // 10000 warnings and one error make 10001 findings, one more than an answer lists.
  std::vector<types::Diagnostic> diagnostics;
  for (std::size_t i = 0; i < types::kMaxListedFindings; ++i)
    diagnostics.push_back(types::Diagnostic::warning("w.one", "careful"));
  // After every warning in the answer's order.
  diagnostics.push_back(types::Diagnostic::error("e.one", "unknown"));
  const EngineResponse response = validation_response(EngineRequest(), held(diagnostics));
  // The extra entry is the notice about what was left out, and it comes last.
  ASSERT_EQ(response.diagnostics.size(), types::kMaxListedFindings + 1);
  EXPECT_EQ(response.diagnostics.back().code, "diagnostics.not-listed");
  // The error holds the last listed place although it sorts behind every warning; a plain cut
  // after 10000 would have dropped it. That leaves 9999 warnings listed.
  EXPECT_EQ(response.diagnostics[types::kMaxListedFindings - 1].code, "e.one");
  // The limit is spelled out as 10000 in this text and in the check below, so changing
  // kMaxListedFindings means editing both.
  EXPECT_EQ(response.diagnostics.back().message,
            "1 more diagnostic is not listed: an answer lists at most 10000; error_count and warning_count count "
            "them all");
  auto encoded = protocol::encode_response(response);
  ASSERT_TRUE(encoded.ok());
  // The warning count is 10000, one more than are listed, because counting does not depend on the
  // cut.
  EXPECT_NE(encoded->find(R"("valid":false,"error_count":1,"warning_count":10000,)"), std::string::npos);
}

}  // namespace
}  // namespace vantorel::engine
