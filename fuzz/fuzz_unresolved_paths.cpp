// Reads arbitrary bytes as git's NUL-ended listing of unresolved paths: every
// path kept is non-empty valid UTF-8 without a NUL, differs from the one
// before it, and the listing of the paths themselves reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "graph/store/reconcile.hpp"
#include "json/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantorel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto paths = graph::store::parse_unresolved_paths(text);
  std::string again;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    if (i > 0 && paths[i - 1] == path) std::abort();
    if (path.empty() || path.find('\0') != std::string::npos || !json::is_valid_utf8(path)) std::abort();
    (void)graph::store::is_zul_path(path);
    again += path;
    again += '\0';
  }
  if (graph::store::parse_unresolved_paths(again) != paths) std::abort();
  return 0;
}
