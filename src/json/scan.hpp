// Finding the end of a run of plain string bytes a vector (SSE2) or a word at
// a time: strings are most of the bytes of the texts this reader sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel::json::detail {

// Each finder returns the index of the first byte at or after `i` that is a
// quotation mark, a backslash or a control character (below 0x20); `n` when
// there is none. `high` is set when a byte before that one has its top bit
// set (non-ASCII, to be checked as UTF-8); it is never cleared.

inline std::size_t find_string_stop_bytes(const char* s, std::size_t i, std::size_t n, bool& high) {
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    if (c >= 0x80) high = true;
  }
  return n;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VANTOREL_JSON_SCAN_WORDS 1
// Eight bytes at a time: a byte equal to q is a zero byte of w ^ q, and
// (x - 0x01..) & ~x & 0x80.. flags the zero bytes of x (and, with 0x20.. in
// place of 0x01.., the bytes below 0x20); the lowest flag is exact, as a
// borrow only reaches the bytes above a true one.
inline std::size_t find_string_stop_words(const char* s, std::size_t i, std::size_t n, bool& high) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t tops = 0x8080808080808080ULL;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    const std::uint64_t q = w ^ (ones * '"');
    const std::uint64_t b = w ^ (ones * '\\');
    const std::uint64_t flags = (((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w)) & tops;
    if (flags != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
      if (k > 0 && (w & tops & ((std::uint64_t{1} << (8 * k)) - 1))) high = true;
      return i + k;
    }
    if (w & tops) high = true;
    i += 8;
  }
  return find_string_stop_bytes(s, i, n, high);
}
#endif

#if defined(__SSE2__)
inline std::size_t find_string_stop_sse2(const char* s, std::size_t i, std::size_t n, bool& high) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // Unsigned v <= 0x1F exactly when max(v, 0x1F) is 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    const unsigned top_bits = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (stops != 0) {
      const unsigned k = static_cast<unsigned>(__builtin_ctz(stops));
      if (top_bits & ((1u << k) - 1)) high = true;
      return i + k;
    }
    if (top_bits) high = true;
    i += 16;
  }
  return find_string_stop_bytes(s, i, n, high);
}
#endif

inline std::size_t find_string_stop(const char* s, std::size_t i, std::size_t n, bool& high) {
#if defined(__SSE2__)
  return find_string_stop_sse2(s, i, n, high);
#elif defined(VANTOREL_JSON_SCAN_WORDS)
  return find_string_stop_words(s, i, n, high);
#else
  return find_string_stop_bytes(s, i, n, high);
#endif
}

}  // namespace vantorel::json::detail
