// Operating-system errors as values, with one text form for all of them.
#pragma once

#include <string>

namespace vantorel::platform {

// An error reported by the operating system: its errno value.
struct OsError {
  int code = 0;

  // "<description> (os error <code>)", e.g. "No such file or directory (os error 2)".
  std::string text() const;

  bool operator==(const OsError&) const = default;
};

// The text form of an errno value (see OsError::text).
std::string os_error_text(int code);

// The error held in errno right now.
OsError last_os_error();

}  // namespace vantorel::platform
