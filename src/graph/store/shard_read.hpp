// Reading one shard file into a buffer the caller keeps: a pass over many
// shards reuses one buffer per thread rather than asking the system for
// fresh memory for every file, and a ReadBuffer is not cleared before the
// read overwrites it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/function_ref.hpp"
#include "base/result.hpp"
#include "platform/os_error.hpp"
#include "platform/read_buffer.hpp"

namespace vantorel::graph::store {

// Replaces `buffer` with the bytes of `zul/<directory>/<name>` below `root`,
// opening every component without following links (as
// read_below_root_no_follow does, with the same errors). The name is not
// checked here.
Result<void, platform::OsError> read_shard_into(const std::filesystem::path& root, std::string_view directory,
                                                std::string_view name, std::string& buffer);
Result<void, platform::OsError> read_shard_into(const std::filesystem::path& root, std::string_view directory,
                                                std::string_view name, platform::ReadBuffer& buffer,
                                                FunctionRef<void(std::string_view)> on_read);

}  // namespace vantorel::graph::store
