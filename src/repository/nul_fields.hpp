// Output that git ends with NUL bytes (`-z`), read field by field: a name
// holding a line feed, a quote or a backslash stays the name it is.
#pragma once

#include <string_view>

namespace vantorel::repository {

// Calls `f` with each non-empty piece of `output` between NUL bytes.
template <class F>
void for_each_nul_field(std::string_view output, F&& f) {
  while (!output.empty()) {
    const std::size_t end = output.find('\0');
    const std::string_view field = output.substr(0, end);
    if (!field.empty()) f(field);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
}

}  // namespace vantorel::repository
