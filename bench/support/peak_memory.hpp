// The peak resident memory of this benchmark process over a stretch of its
// work (Linux: the kernel's high-water mark, which can be reset).
#pragma once

#include <fstream>
#include <string>

namespace vantorel::bench {

// Resets the process's peak resident set to its current size.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The peak resident set since the last reset, in KiB (0 where the system does
// not say).
inline double peak_memory_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

}  // namespace vantorel::bench
