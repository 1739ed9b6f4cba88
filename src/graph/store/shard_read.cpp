/*
 * Both overloads put kStoreDirName in front of the caller's directory and name, pass the three as
 * separate path components to platform::read_file_below, and hand its result back unchanged.
 */
#include "graph/store/shard_read.hpp"

#include "graph/store/format.hpp"
#include "platform/fs.hpp"

namespace vantorel::graph::store {

Result<void, platform::OsError> read_shard_into(const std::filesystem::path& root, std::string_view directory,
                                                std::string_view name, std::string& buffer) {
  return platform::read_file_below(root, {kStoreDirName, directory, name}, buffer);
}

// Differs from the string overload only in the buffer type and in on_read, which is forwarded as
// it is; an error from the read reaches the caller in the same way.
Result<void, platform::OsError> read_shard_into(const std::filesystem::path& root, std::string_view directory,
                                                std::string_view name, platform::ReadBuffer& buffer,
                                                FunctionRef<void(std::string_view)> on_read) {
  return platform::read_file_below(root, {kStoreDirName, directory, name}, buffer, on_read);
}

}  // namespace vantorel::graph::store
