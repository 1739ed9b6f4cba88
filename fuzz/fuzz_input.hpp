// Splitting one fuzz input into the several texts a target reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel::fuzz {

// The first N texts of the input, each ending at the next NUL byte; parts
// the input runs out before are empty, and what follows the Nth is ignored.
template <std::size_t N>
std::array<std::string_view, N> split_at_nul(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::array<std::string_view, N> parts;
  for (std::string_view& part : parts) {
    const std::size_t nul = input.find('\0');
    part = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  return parts;
}

}  // namespace vantorel::fuzz
