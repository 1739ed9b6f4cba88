// Short JSON texts whose parsed value holds many times their size, for the
// tests of the load's bounds (a total or a share met by a small file).
#pragma once

#include <cstddef>
#include <string>

namespace vantorel::testing {

// A JSON list of `count` zeros: raw samples, two bytes a value in the text
// and a whole value (32 bytes) once parsed.
inline std::string zero_list(std::size_t count) {
  std::string text(2 * count + 1, ',');
  text.front() = '[';
  text.back() = ']';
  for (std::size_t k = 1; k < text.size(); k += 2) text[k] = '0';
  return text;
}

}  // namespace vantorel::testing
