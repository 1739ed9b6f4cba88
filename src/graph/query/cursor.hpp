// Opaque cursors of the paged queries: base64url (no padding) of a compact
// JSON payload binding the contract version, the graph fingerprint, the
// operation and the digest of the request, plus the position of the next page.
//
// The position is the only free field and is never trusted: paging uses it
// only through saturating arithmetic and a `pos < len` test, so any value
// yields an empty page or a genuine page of the request's own list. A forged
// cursor grants nothing that paging does not; signing would need a secret the
// engine cannot keep (no state, no configuration), so the format stays plain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel::graph::query {

inline constexpr std::uint32_t kQueryContractVersion = 1;
inline constexpr std::size_t kMaxCursorLength = 4096;

enum class CursorError : std::uint8_t {
  TooLong,
  Malformed,
  ContractVersionMismatch,
  FingerprintMismatch,
  OperationMismatch,
  RequestMismatch,
};

// The fixed text of a refusal: all a caller ever sees of it.
std::string_view cursor_error_text(CursorError error);

std::string hex_lower(std::string_view bytes);
std::string base64url_encode(std::string_view bytes);
// None when a character is outside the URL-safe alphabet or the length leaves
// a final group of one character. Unused bits of a short final group are not
// checked.
std::optional<std::string> base64url_decode(std::string_view text);

// SHA-256 of the request tuple's compact JSON text, lower-case hex.
std::string request_digest(std::string_view tuple_json);

std::string encode_cursor(std::uint32_t v, std::string_view fp, std::string_view op, std::string_view req,
                          std::uint64_t pos);
// The position, after the length, encoding, payload, version, fingerprint,
// operation and request checks in this order.
Result<std::uint64_t, CursorError> decode_cursor(std::string_view cursor, std::uint32_t v, std::string_view fp,
                                                 std::string_view op, std::string_view req);

}  // namespace vantorel::graph::query
