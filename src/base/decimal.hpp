// Numbers written by this engine into names and files it reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel {

// A number in decimal as the engine prints one: ASCII digits only, no sign,
// no leading zero (but "0" itself), within `max`. None for anything else, so
// that one value has exactly one text.
inline std::optional<std::uint64_t> parse_plain_decimal(std::string_view digits, std::uint64_t max = UINT64_MAX) {
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vantorel
