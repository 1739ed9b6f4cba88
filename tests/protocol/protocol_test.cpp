#include <gtest/gtest.h>

#include "engine/front.hpp"
#include "protocol/protocol.hpp"

namespace vantorel::protocol {
namespace {

TEST(Protocol, ResponseKeyOrderAndOmissions) {
  auto ok = EngineResponse::success("r", ENGINE_VERSION, json::Value());
  EXPECT_EQ(*encode_response(ok),
            R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r","engine_version":"3.1.2","ok":true,"result":null})");
  auto bad = EngineResponse::failure("", ENGINE_VERSION, "c", "m");
  EXPECT_EQ(*encode_response(bad),
            R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"","engine_version":"3.1.2","ok":false,"error":{"code":"c","message":"m"}})");
}

TEST(Protocol, DiagnosticsKeepOnlyWhatIsPresent) {
  types::Diagnostic d = types::Diagnostic::warning("schema.invalid", "bad").with_path("a/b.json").with_field("x");
  ProtocolDiagnostic p = engine::to_protocol_diagnostic(d);
  EXPECT_EQ(json::write_compact(p.to_value()),
            R"({"code":"schema.invalid","severity":"warning","message":"bad","path":"a/b.json","field":"x"})");
  ProtocolDiagnostic bare = engine::to_protocol_diagnostic(types::Diagnostic::error("c", "m"));
  EXPECT_EQ(json::write_compact(bare.to_value()), R"({"code":"c","severity":"error","message":"m"})");
}

TEST(Protocol, DomainFailureCarriesTheDiagnosticTwice) {
  EngineRequest req;
  req.request_id = "q";
  auto r = engine::domain_failure_response(req, "work.id-invalid", "bad id");
  EXPECT_EQ(*encode_response(r),
            R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"q","engine_version":"3.1.2","ok":true,)"
            R"("result":{"success":false,"diagnostics":[{"code":"work.id-invalid","severity":"error","message":"bad id"}]},)"
            R"("diagnostics":[{"code":"work.id-invalid","severity":"error","message":"bad id"}]})");
}

TEST(Protocol, InvalidTextCannotBeEncoded) {
  auto r = EngineResponse::failure(std::string("\xC3"), ENGINE_VERSION, "c", "m");
  auto text = encode_response(r);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid UTF-8 in string");
}

}  // namespace
}  // namespace vantorel::protocol
