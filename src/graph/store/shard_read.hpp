// Reading one shard file into a buffer the caller keeps: a pass over many
// shards reuses one buffer per thread rather than asking the system for
// fresh memory for every file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace vantorel::graph::store {

// What a read leaves of a shard's pages in the system's file cache.
enum class ShardCache : std::uint8_t {
  Keep,  // the store will be read again: its pages stay cached
  // The caller is about to replace the store: the pages are handed back
  // once read, so that the new store's pages reuse memory the system has
  // just used instead of memory it must first obtain (on a virtual machine
  // whose host reclaims idle guest memory, fresh pages are the dearest part
  // of writing a file).
  Release,
};

// Replaces `buffer` with the bytes of `zul/<directory>/<name>` below `root`,
// opening every component without following links (as
// read_below_root_no_follow does, with the same errors). The name is not
// checked here.
Result<void, platform::OsError> read_shard_into(const std::filesystem::path& root, std::string_view directory,
                                                std::string_view name, std::string& buffer,
                                                ShardCache cache = ShardCache::Keep);

}  // namespace vantorel::graph::store
