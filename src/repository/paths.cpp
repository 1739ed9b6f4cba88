/*
 * Brings paths to one comparable form and answers questions of containment, display and order on
 * it. Normalising asks the file system first and falls back to the names alone, so a path that
 * does not exist still gets a form. The containment checks compare text by whole components and
 * expect it clean, while ordering and the strict inside test go through the slash text. Nothing is
 * kept between calls, but a normalised result depends on the links on disk and the current
 * directory at that moment.
 */
#include "repository/paths.hpp"

#include <algorithm>
#include <numeric>

#include "json/text.hpp"
#include "platform/fs.hpp"
#include "platform/path_rules.hpp"

namespace vantorel::repository {

namespace {

// Rebuilds an absolute or relative path component by component: "." dropped,
// ".." removing the last name appended (nothing above the root), repeated and
// trailing separators gone.
fs::path lexically_clean(const fs::path& path) {
  // The root is held apart from the names, so popping for ".." can never remove it: "/a/../../b"
  // becomes "/b".
  fs::path out = path.root_path();
  std::vector<fs::path> names;
  for (const fs::path& part : path.relative_path()) {
    const auto& text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  for (const fs::path& name : names) out /= name;
  return out;
}

// `path` made absolute against the current directory (unchanged when that
// cannot be read).
fs::path absolute_form(const fs::path& path) {
  if (path.is_absolute()) return path;
  auto cwd = platform::current_dir();
  if (!cwd) return path;
  return *cwd / path;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The part of `path` below `base` when `path` is `base` or lies below it,
// comparing whole components; both must be clean (no "//", no "." names).
std::optional<std::string_view> remainder_below(std::string_view base, std::string_view path) {
  base = without_trailing_slashes(base);
  path = without_trailing_slashes(path);
  // The root keeps its only slash, so the separator check at the end would look one byte too far
  // and refuse "/a"; it is handled here instead.
  if (base == "/") {
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path.substr(1);
  }
  if (path.size() < base.size() || path.compare(0, base.size(), base) != 0) return std::nullopt;
  // An empty remainder means the base itself, which callers must tell apart from nothing, meaning
  // outside.
  if (path.size() == base.size()) return std::string_view();
  // A shared prefix is not enough: "/a/bc" starts with "/a/b", but the next byte is "c", so it
  // lies outside.
  if (path[base.size()] != '/') return std::nullopt;
  return path.substr(base.size() + 1);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

fs::path normalize_path(const fs::path& path) {
  if (auto canonical = platform::canonicalize(path)) return std::move(*canonical);
  const fs::path absolute = absolute_form(path);
  // Still relative only when the current directory could not be read.
  if (!absolute.is_absolute()) return lexically_clean(absolute);
  // Resolve the deepest ancestor that exists and append the rest lexically.
  std::vector<fs::path> parts;
  for (const fs::path& part : absolute.relative_path()) {
    if (!part.empty()) parts.push_back(part);
  }
  // The whole path was tried above, so this starts one name shorter and ends at the bare root. For
  // "/a/link/x/y" with "x" missing and "link" leading to "/b", "/a/link/x" fails, "/a/link" gives
  // "/b", and the result is "/b/x/y".
  for (std::size_t keep = parts.size(); keep-- > 0;) {
    fs::path prefix = absolute.root_path();
    for (std::size_t i = 0; i < keep; ++i) prefix /= parts[i];
    auto canonical = platform::canonicalize(prefix);
    if (!canonical) continue;
    fs::path rest;
    for (std::size_t i = keep; i < parts.size(); ++i) rest /= parts[i];
    // Apply the rest to the canonical prefix: its names are appended, ".."
    // removes a name but never climbs above what the prefix resolved to
    // beyond the file-system root.
    fs::path out = std::move(*canonical);
    for (const fs::path& part : rest) {
      const auto& text = part.native();
      if (text.empty() || text == ".") continue;
      if (text == "..") {
        if (out.has_relative_path()) out = out.parent_path();
        continue;
      }
      out /= part;
    }
    return out;
  }
  return lexically_clean(absolute);
}

std::string slash_path(const fs::path& path) {
  const std::string& native = path.native();
  std::string text = json::is_valid_utf8(native) ? native : json::utf8_lossy(native);
  // Where a backslash is no separator it is an ordinary character of a name and must stay.
  if constexpr (platform::kBackslashIsSeparator) std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string display_path(const fs::path& root, const fs::path& path) {
  return display_normalized_path(root, normalize_path(path));
}

std::string display_normalized_path(const fs::path& root, const fs::path& normalized) {
  if (auto rest = remainder_below(root.native(), normalized.native())) {
    if (rest->empty()) return std::string(kRootDisplay);
    return slash_path(fs::path(*rest));
  }
  return slash_path(normalized);
}

std::optional<fs::path> resolve_within_root(const fs::path& root, std::string_view relative) {
  // Both sides are normalised, so links are resolved before the comparison; with root "/r", "../x"
  // becomes "/x" and is refused.
  const fs::path joined = normalize_path(root / fs::path(relative));
  const fs::path base = normalize_path(root);
  if (!remainder_below(base.native(), joined.native())) return std::nullopt;
  return joined;
}

bool path_present(const fs::path& path) { return platform::metadata(path).ok(); }

bool is_within(const fs::path& path, const fs::path& base) {
  return remainder_below(base.native(), path.native()).has_value();
}

bool same_slash_path(const fs::path& a, const fs::path& b) { return slash_path(a) == slash_path(b); }

bool is_strictly_inside(const fs::path& path, const fs::path& base) {
  std::string p = slash_path(path);
  std::string b = slash_path(base);
  while (!p.empty() && p.back() == '/') p.pop_back();
  while (!b.empty() && b.back() == '/') b.pop_back();
  if constexpr (platform::kCaseInsensitivePaths) {
    std::transform(p.begin(), p.end(), p.begin(), ascii_lower);
    std::transform(b.begin(), b.end(), b.begin(), ascii_lower);
  }
  // The size check keeps the index in range. A base of "/" has become empty by now, so "/a" still
  // counts as inside it.
  return p != b && p.size() > b.size() && p.compare(0, b.size(), b) == 0 && p[b.size()] == '/';
}

std::strong_ordering compare_slash_paths(const fs::path& a, const fs::path& b) {
  const int c = slash_path(a).compare(slash_path(b));
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

void sort_slash_paths(std::vector<fs::path>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const fs::path& p : paths) keys.push_back(slash_path(p));
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted rather than paths, so each key stays matched to its path; equal keys keep
  // their input order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
  std::vector<fs::path> sorted;
  sorted.reserve(paths.size());
  // Each index occurs once in the order, so no path is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

}  // namespace vantorel::repository
