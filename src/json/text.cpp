/*
 * Checks, repairs, decodes and trims UTF-8. One scanner judges the sequence at a position:
 * validation stops at the first incomplete one, while the lossy copy replaces it and goes on. The
 * decoder does no such check, so it and the trimmers built on it rely on text already known to be
 * valid.
 */
#include "json/text.hpp"

namespace vantorel::json {
namespace {

// Length of the longest prefix of s[pos..] that starts a well-formed sequence
// (the maximal subpart), and whether it is complete.
struct SequenceScan {
  std::size_t length;
  bool complete;
};

SequenceScan scan_sequence(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = b(pos);
  if (lead < 0x80) return {1, true};
  std::size_t need;
  // These bounds apply to the second byte only. Raising lo after E0 and F0 rules out overlong
  // forms, lowering hi after ED rules out surrogates, and after F4 values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    std::size_t at = pos + 1 + k;
    if (at >= s.size()) return {len, false};
    unsigned char c = b(at);
    unsigned char l = k == 0 ? lo : 0x80;
    unsigned char h = k == 0 ? hi : 0xBF;
    // The offending byte is not counted: E2 82 41 gives length 2, and the next scan starts at 41.
    if (c < l || c > h) return {len, false};
    ++len;
  }
  return {len, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // ASCII fast path, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t chunk;
      __builtin_memcpy(&chunk, bytes.data() + i, 8);
      // A set top bit means a non-ASCII byte among the eight; the code below then steps to it and
      // scans it.
      if (chunk & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    SequenceScan scan = scan_sequence(bytes, i);
    if (!scan.complete) return false;
    i += scan.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    SequenceScan scan = scan_sequence(bytes, i);
    if (scan.complete) {
      out.append(bytes.data() + i, scan.length);
    } else {
      out += "\xEF\xBF\xBD";
    }
    // The length is at least 1 even for a bad byte, so the loop always advances.
    i += scan.length;
  }
  return out;
}

// Needs `pos` below the size of `s`, as the first byte is read without a test.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
  // bytes. E2 82 AC starts as 2, then becomes 0x82 and finally 0x20AC.
  char32_t cp = c & (0x3F >> extra);
  ++pos;
  for (int k = 0; k < extra && pos < s.size(); ++k, ++pos) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos]) & 0x3F);
  }
  return cp;
}

// Does not check `c`: a surrogate or a value above U+10FFFF would be written as ill-formed bytes.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_unicode_whitespace(next_code_point(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_unicode_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes to the lead byte of the last code point, so a multi-byte
    // space is decoded and removed whole.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!is_unicode_whitespace(next_code_point(s, p))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_unicode(std::string_view s) { return trim_unicode_end(trim_unicode_start(s)); }

}  // namespace vantorel::json
