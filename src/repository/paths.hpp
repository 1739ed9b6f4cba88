// The path forms of the whole system: the normalised absolute form, the
// repository-relative display form, the "/" form that every ordering of paths
// uses, and the checked resolution of repository-given relative paths.
#pragma once

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::repository {

namespace fs = std::filesystem;

// The display text of the repository root itself.
inline constexpr std::string_view kRootDisplay = "<root>";

// The normalised absolute form of a path: the canonical path when the file
// system can resolve it. Otherwise the deepest existing ancestor is made
// canonical and the rest is appended lexically ("." dropped, ".." removing the
// component before it), so a missing path below a linked directory still
// shows where it would lie. A relative path is taken against the current
// directory. Never fails.
fs::path normalize_path(const fs::path& path);

// How a path is shown: repository-relative with "/" separators, "<root>" for
// the root itself, the whole normalised path in "/" form when it lies outside.
// The path is normalised; `root` is taken as given (pass the handle's root).
std::string display_path(const fs::path& root, const fs::path& path);

// The display form of a path that is already normalised (as the walks give
// them): the same text as display_path, without asking the file system.
std::string display_normalized_path(const fs::path& root, const fs::path& normalized);

// The path's text in UTF-8 (ill-formed bytes replaced by U+FFFD) with "/"
// separators. Nothing else changes: a trailing separator stays.
std::string slash_path(const fs::path& path);

// Joins a relative path text from repository content to the root and returns
// the normalised result when it lies inside the normalised root (the root
// itself included), otherwise nothing. An absolute text replaces the root and
// so is accepted only inside it; a link leading outside is refused.
std::optional<fs::path> resolve_within_root(const fs::path& root, std::string_view relative);

// True when the path's metadata can be read, links followed.
bool path_present(const fs::path& path);

// True when `path` equals `base` or lies below it, comparing whole components
// (both taken as given, normally normalised).
bool is_within(const fs::path& path, const fs::path& base);

// The slash texts of the two paths are equal byte for byte.
bool same_slash_path(const fs::path& a, const fs::path& b);

// True when `path` lies strictly below `base` by their slash texts (trailing
// "/" removed): the path's text starts with the base's text and "/". A path
// is never strictly inside itself; letter case matters where the file system
// says it does.
bool is_strictly_inside(const fs::path& path, const fs::path& base);

// The system's order of paths: by the bytes of their slash texts, a shorter
// text first on a common prefix.
std::strong_ordering compare_slash_paths(const fs::path& a, const fs::path& b);
inline bool slash_path_less(const fs::path& a, const fs::path& b) { return compare_slash_paths(a, b) < 0; }
// Stable sort by compare_slash_paths (each slash text is computed once).
void sort_slash_paths(std::vector<fs::path>& paths);

}  // namespace vantorel::repository
