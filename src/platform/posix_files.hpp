#pragma once

// Descriptor-level pieces the platform's file classes share. Internal to
// src/platform: nothing outside it includes this header.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/fs.hpp"
#include "platform/os_error.hpp"

namespace vantorel::platform::detail {

FileType type_of_mode(mode_t mode);
FileMetadata from_stat(const struct stat& st);

// Closes a descriptor without letting close() overwrite the errno the caller
// is about to report.
int close_keeping_errno(int fd);

// The status of a descriptor just opened; on failure the descriptor is
// closed, since the caller has nothing left to do with it.
Result<struct stat, OsError> stat_or_close(int fd);

// Writes every byte, retrying short and interrupted writes.
Result<void, OsError> write_all(int fd, std::string_view bytes);

// A hidden name beside `name`, unique within this machine for this process.
std::string temporary_sibling_name(std::string_view name);
// True when `entry` is a name that `temporary_sibling_name(name)` gives, in
// the process `writer` (in any process when none is given).
bool is_temporary_sibling_name(std::string_view entry, std::string_view name, std::optional<std::uint32_t> writer);

// Move support for the classes that own one descriptor: closes what `mine`
// holds and takes over `theirs`, leaving it empty.
void take_descriptor(int& mine, int& theirs) noexcept;
void close_descriptor(int fd) noexcept;

}  // namespace vantorel::platform::detail
