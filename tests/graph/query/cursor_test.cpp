// Cursors: the codec, the request digest and every refusal of decoding, in
// its order.
#include <gtest/gtest.h>

#include <string>

#include "graph/query/cursor.hpp"

namespace vantorel::graph::query {
namespace {

// Sixty-four characters is the length of a SHA-256 in hex, so the round trip below runs with a
// request string as long as a real digest.
const std::string kDigest = std::string(64, 'a');

std::string raw_cursor(const std::string& payload) { return base64url_encode(payload); }

// Decodes under contract version 1 and hands back the refusal. The defaults match the cursors
// minted here for "fp", "graph.neighbors" and "r", so a test need only vary the cursor. If
// decoding succeeds by mistake, EXPECT_FALSE has already failed the test, and Malformed is
// returned because there is no error to read.
CursorError decode_refusal(const std::string& cursor, const std::string& fp = "fp",
                           const std::string& op = "graph.neighbors", const std::string& req = "r") {
  auto r = decode_cursor(cursor, 1, fp, op, req);
  EXPECT_FALSE(r.ok()) << cursor;
  return r.ok() ? CursorError::Malformed : r.error();
}

TEST(Cursor, HexAndBase64url) {
  // The length is passed explicitly because the bytes begin with NUL, and a plain C string would
  // stop there and come out empty.
  EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(base64url_encode(""), "");
  EXPECT_EQ(base64url_encode("f"), "Zg");
  EXPECT_EQ(base64url_encode("fo"), "Zm8");
  EXPECT_EQ(base64url_encode("foo"), "Zm9v");
  // The bits of fb ff split into 62, 63 and 60, which reaches both characters in which base64url
  // differs from plain base64.
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(*base64url_decode(""), "");
  EXPECT_EQ(*base64url_decode("Zg"), "f");
  EXPECT_EQ(*base64url_decode("Zm8"), "fo");
  EXPECT_EQ(*base64url_decode("-_8"), "\xfb\xff");
  // The unused bits of a short final group are not checked.
  EXPECT_EQ(*base64url_decode("Zh"), "f");
  // "Z" and "Zm9vZ" leave a single character in the last group, too few bits for a byte. Padding,
  // the plain base64 characters, whitespace and non-ASCII bytes are refused too, never skipped.
  for (const char* bad : {"Z", "Zm9vZ", "Zg==", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n", "\xc3\xa9Zg"})
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 256 bytes are 85 groups of three and one byte over, so the round trip also passes through a
  // short final group.
  EXPECT_EQ(*base64url_decode(base64url_encode(all)), all);
}

TEST(Cursor, RequestDigestIsSha256OfTheTupleText) {
  // The text is hashed exactly as given, repeated "semantic" included. engine_test.cpp expects the
  // same two digests from neighbors_request_tuple, which ties the tuple's spelling to this hash.
  EXPECT_EQ(request_digest(R"(["file:a","both",null,null])"),
            "b30f71980516b02ab8d55dbf1dcc040224f5c3870fb98cbe5408e149851007df");
  EXPECT_EQ(request_digest(R"(["n","outgoing",["semantic","semantic","physical"],["contains"]])"),
            "15881661b0e85a81be2a217f1af8e9fe6de6314ec8c77e9d83844c0877e6f2fb");
}

TEST(Cursor, MintedIsBase64urlOfTheCompactPayload) {
  const std::string c = encode_cursor(1, "fp", "graph.neighbors", "r", 50);
  // Pins the minted text itself. A change of key order or spacing would still decode, as the next
  // test shows, but it fails here.
  EXPECT_EQ(c, "eyJ2IjoxLCJmcCI6ImZwIiwib3AiOiJncmFwaC5uZWlnaGJvcnMiLCJyZXEiOiJyIiwicG9zIjo1MH0");
  EXPECT_EQ(*decode_cursor(c, 1, "fp", "graph.neighbors", "r"), 50u);
  // The largest position must stay an integer throughout, since a double would round it up to
  // 2^64.
  const std::string max = encode_cursor(1, "fp", "graph.neighbors", kDigest, UINT64_MAX);
  EXPECT_EQ(*decode_cursor(max, 1, "fp", "graph.neighbors", kDigest), UINT64_MAX);
  EXPECT_EQ(max.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(Cursor, AcceptedPayloadForms) {
  // Keys may come in any order, and an unknown key is ignored.
  EXPECT_EQ(*decode_cursor(raw_cursor(R"({"pos":3,"req":"r","op":"o","fp":"f","v":1,"extra":[1]})"), 1, "f", "o",
                           "r"),
            3u);
  // The array form has no keys, so the values are taken by place: version, fingerprint, operation,
  // request, position.
  EXPECT_EQ(*decode_cursor(raw_cursor(R"([1,"f","o","r",4])"), 1, "f", "o", "r"), 4u);
  EXPECT_EQ(*decode_cursor(raw_cursor(" {\"v\":1,\"fp\":\"f\",\"op\":\"o\",\"req\":\"r\",\"pos\":0}\n "), 1, "f",
                           "o", "r"),
            0u);
}

TEST(Cursor, RefusalsInOrder) {
  const std::string good = encode_cursor(1, "fp", "graph.neighbors", "r", 1);
  // 4097 characters would also be an impossible base64 length, so TooLong shows that the size is
  // checked before any decoding.
  EXPECT_EQ(decode_refusal(std::string(4097, 'A')), CursorError::TooLong);
  // Exactly 4096 bytes goes on to decoding (and is no payload).
  EXPECT_EQ(decode_refusal(std::string(4096, 'A')), CursorError::Malformed);
  EXPECT_EQ(decode_refusal(""), CursorError::Malformed);
  EXPECT_EQ(decode_refusal(good + "="), CursorError::Malformed);
  // The good cursor has 78 characters; without the last one, 77 leave a lone character in the
  // final group.
  EXPECT_EQ(decode_refusal(good.substr(0, good.size() - 1)), CursorError::Malformed);
  // Each entry breaks one rule: a missing or repeated key, a negative version, a version one past
  // 32 bits, a position of 2^64, a fractional number, a fingerprint that is no string, an array
  // too short or too long, text after the payload, invalid UTF-8, and deep nesting that is never
  // closed.
  const char* payloads[] = {
      R"({"v":1,"fp":"fp","op":"graph.neighbors","req":"r"})",
      R"({"v":1,"v":1,"fp":"fp","op":"graph.neighbors","req":"r","pos":1})",
      R"({"v":-1,"fp":"fp","op":"graph.neighbors","req":"r","pos":1})",
      R"({"v":4294967296,"fp":"fp","op":"graph.neighbors","req":"r","pos":1})",
      R"({"v":1,"fp":"fp","op":"graph.neighbors","req":"r","pos":18446744073709551616})",
      R"({"v":1,"fp":"fp","op":"graph.neighbors","req":"r","pos":1.0})",
      R"({"v":1,"fp":7,"op":"graph.neighbors","req":"r","pos":1})",
      R"([1,"fp","graph.neighbors","r"])",
      R"([1,"fp","graph.neighbors","r",1,2])",
      R"({"v":1,"fp":"fp","op":"graph.neighbors","req":"r","pos":1} x)",
      "\xff\xfe",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
  };
  // The payloads are wrapped in valid base64url, so the refusal must come from reading the
  // payload.
  for (const char* p : payloads) EXPECT_EQ(decode_refusal(raw_cursor(p)), CursorError::Malformed) << p;
  // Version first, then fingerprint, operation and request.
  EXPECT_EQ(decode_refusal(encode_cursor(2, "other", "graph.search", "x", 1)), CursorError::ContractVersionMismatch);
  EXPECT_EQ(decode_refusal(encode_cursor(1, "other", "graph.search", "x", 1)), CursorError::FingerprintMismatch);
  EXPECT_EQ(decode_refusal(encode_cursor(1, "fp", "graph.dependents", "x", 1)), CursorError::OperationMismatch);
  EXPECT_EQ(decode_refusal(encode_cursor(1, "fp", "graph.neighbors", "x", 1)), CursorError::RequestMismatch);
  // The request is compared by exact bytes, so "R" does not match "r".
  EXPECT_EQ(decode_refusal(encode_cursor(1, "fp", "graph.neighbors", "R", 1)), CursorError::RequestMismatch);
}

TEST(Cursor, ErrorTexts) {
  EXPECT_EQ(cursor_error_text(CursorError::TooLong), "cursor exceeds the maximum allowed length");
  EXPECT_EQ(cursor_error_text(CursorError::Malformed), "cursor is not a valid opaque cursor");
  EXPECT_EQ(cursor_error_text(CursorError::ContractVersionMismatch),
            "cursor was minted under a different query contract version");
  EXPECT_EQ(cursor_error_text(CursorError::FingerprintMismatch),
            "cursor was minted against a different graph fingerprint");
  EXPECT_EQ(cursor_error_text(CursorError::OperationMismatch), "cursor was minted for a different operation");
  EXPECT_EQ(cursor_error_text(CursorError::RequestMismatch),
            "cursor was minted for a different selector/filter request");
}

}  // namespace
}  // namespace vantorel::graph::query
