/*
 * Makes and checks the cursor that continues a paged query. encode_cursor writes the contract
 * version, graph fingerprint, operation, request digest and position as compact JSON and turns
 * that into base64url text without padding. decode_cursor goes the same way back and gives out the
 * position only when the other four fields equal what the caller passes in, so a cursor does not
 * carry over to another graph, operation or request.
 */
#include "graph/query/cursor.hpp"

#include <array>

#include "digest/sha256.hpp"
#include "json/reader.hpp"
#include "json/text.hpp"
#include "json/writer.hpp"

namespace vantorel::graph::query::detail {

// The content of a cursor, keys in this order when written.
struct CursorPayload {
  std::uint32_t v = 0;
  std::string fp;
  std::string op;
  std::string req;
  std::uint64_t pos = 0;
};

}  // namespace vantorel::graph::query::detail

namespace vantorel::json {

template <>
struct Reader<graph::query::detail::CursorPayload> {
  static Status read(Deserializer& d, graph::query::detail::CursorPayload& out) {
    using P = graph::query::detail::CursorPayload;
    // All five keys are required, so a payload that lacks one is refused as malformed and the zero
    // defaults above never stand in for it.
    return read_record(d, "struct CursorPayload", out, required("v", &P::v),
                       required("fp", &P::fp), required("op", &P::op), required("req", &P::req),
                       required("pos", &P::pos));
  }
};

}  // namespace vantorel::json

namespace vantorel::graph::query {

namespace {

// A character's index is its six-bit value, so the order is part of the cursor format. The last
// two characters replace the "+" and "/" of plain base64, which have a meaning of their own in
// URLs.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  // Minus one marks a byte outside the alphabet; zero could not, being the value of "A".
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr std::array<std::int8_t, 256> kDecode = decode_table();

}  // namespace

std::string_view cursor_error_text(CursorError error) {
  switch (error) {
    case CursorError::TooLong:
      return "cursor exceeds the maximum allowed length";
    case CursorError::Malformed:
      return "cursor is not a valid opaque cursor";
    case CursorError::ContractVersionMismatch:
      return "cursor was minted under a different query contract version";
    case CursorError::FingerprintMismatch:
      return "cursor was minted against a different graph fingerprint";
    case CursorError::OperationMismatch:
      return "cursor was minted for a different operation";
    case CursorError::RequestMismatch:
      return "cursor was minted for a different selector/filter request";
  }
  // Reached only by a value that is none of the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator is left out.
  return "cursor is not a valid opaque cursor";
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Reading the bytes as unsigned keeps those from 0x80 up positive, so the shift gives 0 to 15:
  // 0xAF becomes "af".
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The exact length, four thirds rounded up: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Three bytes make a 24-bit group, and missing ones count as zero. The single byte "f" (0x66)
    // gives the values 25 and 32, written "Zg"; the other two characters are left out instead of
    // padded.
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (left > 1 ? std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 : 0) |
                            (left > 2 ? std::uint32_t{static_cast<unsigned char>(bytes[i + 2])} : 0);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    if (left > 1) out.push_back(kAlphabet[(n >> 6) & 63]);
    if (left > 2) out.push_back(kAlphabet[n & 63]);
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Non-ASCII bytes have no entry in the table, so one test covers both rules.
  for (unsigned char c : text)
    if (kDecode[c] < 0) return std::nullopt;
  // One leftover character holds six bits, too few for a byte. Refusing it here also guarantees
  // that text[i + 1] below exists.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t left = text.size() - i;
    const unsigned c0 = static_cast<unsigned>(kDecode[static_cast<unsigned char>(text[i])]);
    const unsigned c1 = static_cast<unsigned>(kDecode[static_cast<unsigned char>(text[i + 1])]);
    // All of c0 and the top two bits of c1 form the first byte: "Zg" gives 25 * 4 + 32 / 16 = 102,
    // which is "f" again.
    out.push_back(static_cast<char>((c0 * 4 + c1 / 16) % 256));
    if (left > 2) {
      const unsigned c2 = static_cast<unsigned>(kDecode[static_cast<unsigned char>(text[i + 2])]);
      out.push_back(static_cast<char>((c1 % 16) * 16 + c2 / 4));
      if (left > 3) {
        const unsigned c3 = static_cast<unsigned>(kDecode[static_cast<unsigned char>(text[i + 3])]);
        out.push_back(static_cast<char>((c2 % 4) * 64 + c3));
      }
    }
  }
  return out;
}

std::string request_digest(std::string_view tuple_json) { return digest::sha256_hex(tuple_json); }

std::string encode_cursor(std::uint32_t v, std::string_view fp, std::string_view op, std::string_view req,
                          std::uint64_t pos) {
  // Compact style and a fixed key order make equal inputs give the same cursor text.
  json::Writer w(json::Style::Compact);
  w.begin_object();
  w.key("v");
  w.u64(v);
  w.key("fp");
  w.string(fp);
  w.key("op");
  w.string(op);
  w.key("req");
  w.string(req);
  w.key("pos");
  w.u64(pos);
  w.end_object();
  // Every text written here came from the engine's own valid UTF-8 strings;
  // the buffer is taken as it stands.
  return base64url_encode(w.buffer());
}

Result<std::uint64_t, CursorError> decode_cursor(std::string_view cursor, std::uint32_t v, std::string_view fp,
                                                 std::string_view op, std::string_view req) {
  // Measured before decoding, so the limit also bounds the work and memory spent on a caller's
  // text.
  if (cursor.size() > kMaxCursorLength) return fail(CursorError::TooLong);
  std::optional<std::string> bytes = base64url_decode(cursor);
  if (!bytes || !json::is_valid_utf8(*bytes)) return fail(CursorError::Malformed);
  auto payload = json::from_text<detail::CursorPayload>(*bytes);
  if (!payload) return fail(CursorError::Malformed);
  // The first difference decides the error: a cursor with both another fingerprint and another
  // operation reports FingerprintMismatch.
  if (payload->v != v) return fail(CursorError::ContractVersionMismatch);
  if (payload->fp != fp) return fail(CursorError::FingerprintMismatch);
  if (payload->op != op) return fail(CursorError::OperationMismatch);
  if (payload->req != req) return fail(CursorError::RequestMismatch);
  return payload->pos;
}

}  // namespace vantorel::graph::query

