// How this platform spells and compares paths. Code that must behave like the
// file system does (separators, letter case) asks here instead of assuming.
#pragma once

namespace vantorel::platform {

#ifdef _WIN32
// "\" separates components and names compare without regard to ASCII case.
inline constexpr bool kBackslashIsSeparator = true;
inline constexpr bool kCaseInsensitivePaths = true;
#else
// "\" is an ordinary file-name character and names compare byte for byte.
inline constexpr bool kBackslashIsSeparator = false;
inline constexpr bool kCaseInsensitivePaths = false;
#endif

}  // namespace vantorel::platform
