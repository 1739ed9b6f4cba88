/*
 * Pins the exact text of engine responses and the two ways of producing it: encode_response
 * returns one string, and write_response_line hands the same bytes and a line feed to a sink in
 * chunks. A result can be a value, text that is already encoded, or a callback that writes it, and
 * the tests hold these forms to the same output. Bad UTF-8 and a sink that returns false are told
 * apart by the encoding flag of the error. The last test covers the incoming side, where request
 * parameters stay text until their value is asked for.
 */
#include <gtest/gtest.h>

#include "engine/front.hpp"
#include "protocol/protocol.hpp"

namespace vantorel::protocol {
namespace {

// A null result is still written as "result":null, while a failure has no result key at all. An
// empty diagnostics list is left out, but an empty request_id is written.
TEST(Protocol, ResponseKeyOrderAndOmissions) {
  auto ok = EngineResponse::success("r", ENGINE_VERSION, json::Value());
  EXPECT_EQ(*encode_response(ok),
            R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r","engine_version":")" +
                std::string(ENGINE_VERSION) + R"(","ok":true,"result":null})");
  auto bad = EngineResponse::failure("", ENGINE_VERSION, "c", "m");
  EXPECT_EQ(*encode_response(bad),
            R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"","engine_version":")" +
                std::string(ENGINE_VERSION) + R"(","ok":false,"error":{"code":"c","message":"m"}})");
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
  // ok stays true because the request was answered; the failure shows as success:false inside the
  // result. A client that checks ok alone would take this for a success.
  auto r = engine::domain_failure_response(req, "work.id-invalid", "bad id");
  EXPECT_EQ(*encode_response(r),
            R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"q","engine_version":")" +
                std::string(ENGINE_VERSION) + R"(","ok":true,)"
            R"("result":{"success":false,"diagnostics":[{"code":"work.id-invalid","severity":"error","message":"bad id"}]},)"
            R"("diagnostics":[{"code":"work.id-invalid","severity":"error","message":"bad id"}]})");
}

TEST(Protocol, InvalidTextCannotBeEncoded) {
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it. The failure comes back as an
  // error value, not as replaced or dropped bytes.
  auto r = EngineResponse::failure(std::string("\xC3"), ENGINE_VERSION, "c", "m");
  auto text = encode_response(r);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "invalid UTF-8 in string");
}


// Streamed to a sink a buffer at a time, the line is the encoded text and a
// line feed; the large encoded result goes through without being copied.
TEST(Protocol, ResponseLineThroughASink) {
  std::string big = "[";
  // The comma goes before each entry except the first, giving ["0","1",...] of 228891 bytes.
  // success_encoded takes this as finished JSON, so it has to be well formed here.
  for (int i = 0; i < 30000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  big += "]";
  auto r = EngineResponse::success_encoded("r", ENGINE_VERSION, big);
  r.diagnostics.push_back(engine::to_protocol_diagnostic(types::Diagnostic::error("c", "m")));
  std::string out;
  std::size_t chunks = 0;
  auto written = write_response_line(r, [&](std::string_view chunk) {
    out += chunk;
    ++chunks;
    return true;
  });
  ASSERT_TRUE(written);
  EXPECT_EQ(out, *encode_response(r) + "\n");
  // A lower bound, not an exact count, so the buffer size can change without breaking the test.
  EXPECT_GE(chunks, 3u);
  // A value result, large enough to be sent in several buffers.
  json::Array items;
  for (int i = 0; i < 20000; ++i) items.emplace_back("item " + std::to_string(i));
  auto v = EngineResponse::success("r", ENGINE_VERSION, json::Value(std::move(items)));
  // The sink appends, so the first line must be cleared before the second is collected.
  out.clear();
  ASSERT_TRUE(write_response_line(v, [&](std::string_view chunk) {
    out += chunk;
    return true;
  }));
  EXPECT_EQ(out, *encode_response(v) + "\n");
}

// A result written into the response as it is sent gives the same line as
// the same result encoded first, through a sink and as one text, with the
// fields after it in their places.
TEST(Protocol, StreamedResultMatchesEncodedResult) {
  // Both results come from this one callback, so a difference in the lines can only come from the
  // way they are sent. It runs again for each encoding of the streamed response, so it must write
  // the same single complete value each time and keep no state.
  auto write_items = [](json::Writer& w) {
    w.begin_object();
    w.key("items");
    w.begin_array();
    for (int i = 0; i < 30000; ++i) w.string("item " + std::to_string(i));
    w.end_array();
    w.key("n");
    w.u64(7);
    w.end_object();
  };
  json::Writer encoder(json::Style::Compact);
  write_items(encoder);
  auto encoded = EngineResponse::success_encoded("r", ENGINE_VERSION, *std::move(encoder).finish());
  auto streamed = EngineResponse::success_streamed("r", ENGINE_VERSION, write_items);
  // Pointers, so that the two responses themselves are changed and not copies. The diagnostic
  // gives each line a field after the result.
  for (EngineResponse* r : {&encoded, &streamed})
    r->diagnostics.push_back(engine::to_protocol_diagnostic(types::Diagnostic::error("c", "m")));
  // Checks inside use EXPECT because ASSERT returns without a value, which a lambda returning a
  // string does not allow.
  auto line = [](const EngineResponse& r) {
    std::string out;
    std::size_t chunks = 0;
    EXPECT_TRUE(write_response_line(r, [&](std::string_view chunk) {
      out += chunk;
      ++chunks;
      return true;
    }));
    EXPECT_GE(chunks, 3u);
    return out;
  };
  EXPECT_EQ(line(streamed), line(encoded));
  EXPECT_EQ(*encode_response(streamed), *encode_response(encoded));
  // Checked after the response has been sent and encoded: the callback's output is not stored back
  // as a value.
  EXPECT_FALSE(streamed.result);
  // A refusing sink is offered the streamed line once, as any other.
  int calls = 0;
  auto closed = write_response_line(streamed, [&](std::string_view) {
    ++calls;
    return false;
  });
  ASSERT_FALSE(closed);
  EXPECT_FALSE(closed.error().encoding);
  EXPECT_EQ(calls, 1);
}

TEST(Protocol, ResponseLineFailures) {
  // A text that is not UTF-8, deep in the result: nothing is sent.
  json::Array items;
  for (int i = 0; i < 20000; ++i) items.emplace_back("item " + std::to_string(i));
  // The bad text comes after 20000 good items, so a writer that checked only as it sent would
  // already have passed chunks to the sink.
  items.emplace_back(std::string("\xC3"));
  auto bad = EngineResponse::success("r", ENGINE_VERSION, json::Value(std::move(items)));
  std::size_t sent = 0;
  auto refused = write_response_line(bad, [&](std::string_view chunk) {
    sent += chunk.size();
    return true;
  });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().encoding);
  EXPECT_EQ(refused.error().message, "invalid UTF-8 in string");
  EXPECT_EQ(sent, 0u);
  // Here the result is good and the bad byte lies in a diagnostic, which is written after it. 0xFF
  // cannot occur anywhere in UTF-8.
  auto bad_diagnostic = EngineResponse::success("r", ENGINE_VERSION, json::Value());
  bad_diagnostic.diagnostics.push_back(engine::to_protocol_diagnostic(types::Diagnostic::error("c", "\xFF")));
  EXPECT_FALSE(write_response_line(bad_diagnostic, [](std::string_view) { return true; }));
  // A sink that refuses: a write failure, not an encoding one; nothing more is offered.
  int calls = 0;
  // A run of 200000 digits is one valid JSON number, so the refusal is the sole cause of failure.
  auto closed = write_response_line(EngineResponse::success_encoded("r", ENGINE_VERSION, std::string(200000, '1')),
                                    [&](std::string_view) {
                                      ++calls;
                                      return false;
                                    });
  ASSERT_FALSE(closed);
  EXPECT_FALSE(closed.error().encoding);
  EXPECT_EQ(calls, 1);
}

TEST(Protocol, ParamsStayTextUntilRead) {
  auto req = read_request(
      R"({"protocol":"vantorel-engine","protocol_version":1,"request_id":"r","operation":"o","params":{"a":[1,{"b":"c"}]}})");
  ASSERT_TRUE(req) << req.error().text();
  EXPECT_TRUE(req->params.is_unbuilt());
  // Copied before the value is read, so the copy is written from parameters that are still
  // unbuilt.
  auto copy = *req;
  EXPECT_EQ(json::write_compact(copy.params), R"({"a":[1,{"b":"c"}]})");
  EXPECT_EQ(json::from_value<json::Value>(req->params)->get("a")->as_array()->size(), 2u);
  // The protocol name "p" is accepted, so read_request does not compare it with the engine's own
  // name. Parameters that are left out read as null, not as an error.
  auto none = read_request(R"({"protocol":"p","protocol_version":1,"request_id":"r","operation":"o"})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->params.is_null());
  EXPECT_EQ(none->params, json::Value());
}

}  // namespace
}  // namespace vantorel::protocol
