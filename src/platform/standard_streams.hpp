// The process's standard input, output and error.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.hpp"
#include "platform/os_error.hpp"

namespace vantorel::platform {

// Reads up to `size` bytes of standard input into `buffer`; 0 at its end.
Result<std::size_t, OsError> read_standard_input(char* buffer, std::size_t size);
// Writes every byte to standard output.
Result<void, OsError> write_standard_output(std::string_view bytes);
// Writes every byte to standard error.
Result<void, OsError> write_standard_error(std::string_view bytes);
// Makes a write to a pipe whose reader has gone fail (EPIPE) instead of
// ending the process.
void ignore_broken_pipes();

}  // namespace vantorel::platform
