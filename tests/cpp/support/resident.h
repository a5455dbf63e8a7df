// The test process's resident memory (VmRSS), in bytes; 0 when unreadable.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace zorv::testing {

inline std::size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key)
    if (key == "VmRSS:" && status >> kib) break;
  return kib << 10;
}

}  // namespace zorv::testing
