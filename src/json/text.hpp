// Text helpers shared by every subsystem: UTF-8 checks and repair, Unicode
// white space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::json {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Decodes `bytes`, replacing each maximal invalid subsequence with U+FFFD
// (the byte that ends an invalid sequence is not swallowed).
std::string utf8_lossy(std::string_view bytes);

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);
// `s` without leading and trailing Unicode white space (`s` must be valid UTF-8).
std::string_view trim_unicode(std::string_view s);
std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode_end(std::string_view s);

// Decodes the code point at `pos` of valid UTF-8 text and advances `pos`.
char32_t next_code_point(std::string_view s, std::size_t& pos);
// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace vantorel::json
