// File changes under a repository root that never follow a link: every path
// is a relative "/" path of plain components, walked from the root one
// directory descriptor at a time. A link anywhere on the way is refused, so
// no read or write of planning ever lands outside the root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "mutation/mutation.hpp"
#include "platform/directory.hpp"
#include "platform/os_error.hpp"

namespace vantorel::mutation {

// The components of a relative path; EINVAL for an empty or absolute path or
// one with an empty, "." or ".." component.
Result<std::vector<std::string>, platform::OsError> relative_components(std::string_view path);

// What stands at a relative path now: nothing (absent, the path or one of its
// directories), or the bytes of a regular file. A link on the way or at the
// end, a directory or any other kind of entry fails with its OS error; a file
// of more than `max_bytes` with EFBIG, at once when its size says so.
Result<std::optional<std::string>, platform::OsError> read_confined(const std::filesystem::path& root,
                                                                    std::string_view path,
                                                                    std::uint64_t max_bytes = UINT64_MAX);

// The size of the regular file at a relative path when it holds more than
// `max_bytes`, asked of the file system without reading it; nothing
// otherwise (absent, within the bound, or no regular file, which a read
// refuses for itself). No link is followed.
std::optional<std::uint64_t> size_beyond_confined(const std::filesystem::path& root, std::string_view path,
                                                  std::uint64_t max_bytes);

// The refusal of a change's target that holds more than `max_bytes`, the
// most the change reads (and keeps in its journal) of one target.
std::string oversized_target_message(std::string_view path, std::uint64_t max_bytes);

// The refusal of a change's target that `read_confined` could not read
// (with `error`): the target named, and what stands there or on the way when
// that tells why ("is a symbolic link", "is a directory", "is not a regular
// file" for a pipe, a socket or a device, "is reached through the symbolic
// link '{}'", "is reached through '{}', not a directory"), else the
// system's text ("cannot be read: {}").
std::string unreadable_target_message(const std::filesystem::path& root, std::string_view path,
                                      const platform::OsError& error);

// Performs one planned write: makes the missing directories on the way
// (appending each one made, as a relative path, to `created_directories`),
// then replaces the target through a temporary sibling. The error is the OS
// text ("{} (os error {})").
Result<void, std::string> apply_operation(const std::filesystem::path& root, const PlannedOperation& operation,
                                          std::vector<std::string>* created_directories = nullptr);

// Makes the directory at the relative path, and the missing ones above it;
// the last one must not exist yet (EEXIST otherwise).
Result<void, platform::OsError> make_directory_exclusive(const std::filesystem::path& root, std::string_view path,
                                                         std::vector<std::string>* created_directories);

// Replaces the file at the relative path (its directory must exist).
Result<void, platform::OsError> replace_confined(const std::filesystem::path& root, std::string_view path,
                                                 std::string_view bytes);
// Removes the non-directory entry at the relative path.
Result<void, platform::OsError> remove_confined(const std::filesystem::path& root, std::string_view path);
// Removes the empty directory at the relative path.
Result<void, platform::OsError> remove_empty_directory_confined(const std::filesystem::path& root,
                                                                std::string_view path);
// Orders relative directory paths deepest first, so that each is removed
// after the directories made inside it; paths of one depth keep their order.
void order_deepest_first(std::vector<std::string>& directories);
// Removes the temporary siblings that replacing the files at the relative
// paths, which share one directory, left behind, those the caller's rule
// `selected` picks (see platform::Directory::remove_temporary_siblings);
// none when that directory is absent. The directory is walked to and listed
// once for all of them.
Result<void, platform::OsError> remove_temporary_siblings_confined(
    const std::filesystem::path& root, const std::vector<std::string>& paths,
    FunctionRef<bool(const platform::Directory::TemporarySibling&)> selected);

}  // namespace vantorel::mutation
