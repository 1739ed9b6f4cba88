/*
 * Words errno values with glibc's untranslated descriptions, whatever the locale.
 */
#include "platform/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace vantorel::platform {

std::string os_error_text(int code) {
  // Null for an unknown code: 9999 gives "Unknown error 9999 (os error 9999)".
  const char* description = strerrordesc_np(code);
  std::string text = description != nullptr ? description : "Unknown error " + std::to_string(code);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string OsError::text() const { return os_error_text(code); }

// Call this before anything else can overwrite errno.
OsError last_os_error() { return OsError{errno}; }

}  // namespace vantorel::platform
