// How analysis messages quote names and values: in single quotes, as written.
#pragma once

#include <string>
#include <string_view>

namespace vantorel::analysis {

// `before`, then `value` in single quotes, then `after`.
inline std::string quoted(std::string_view before, std::string_view value, std::string_view after) {
  std::string text;
  text.reserve(before.size() + value.size() + after.size() + 2);
  text += before;
  text += '\'';
  text += value;
  text += '\'';
  text += after;
  return text;
}

}  // namespace vantorel::analysis
