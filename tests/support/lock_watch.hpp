// Reading the kernel's list of file locks (/proc/locks), for tests of who
// holds a flock and who waits for it.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vantorel::testing {

// The flock lines of /proc/locks on the file of inode `inode`: whether
// process `pid` holds one, or (`waiting`) waits for one, or, with `pid`
// empty, the first process that does ("" when none). A line reads
// "1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", and a
// waiter's "1: -> FLOCK ...".
inline std::string flock_process(ino_t inode, bool waiting, const std::string& pid = "") {
  const std::string file = ":" + std::to_string(inode) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    const std::size_t arrow = line.find("->");
    if ((arrow != std::string::npos) != waiting || line.find(file) == std::string::npos) continue;
    std::istringstream fields(line.substr(arrow != std::string::npos ? arrow + 2 : line.find(':') + 1));
    std::string type, kind, mode, holder;
    fields >> type >> kind >> mode >> holder;
    if (type == "FLOCK" && (pid.empty() || holder == pid)) return holder;
  }
  return "";
}

}  // namespace vantorel::testing
