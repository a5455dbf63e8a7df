// Whole-file reads of inputs an operator points the library at
// (configuration files, trust stores): only a regular file, and only up to a
// size cap, so a path to /dev/zero, a FIFO or a huge file cannot hang or
// exhaust memory. Stateless, thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::util {

// 64 MiB: far beyond any configuration or certificate file.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{64} << 20;

struct FileRead {
  enum class Outcome {
    Read,        // `bytes` holds the whole file
    Failed,      // open, fstat or read failed with `error` (errno)
    Directory,   // the path names a directory
    NotRegular,  // a device, FIFO or socket (after following links)
    TooLarge,    // more than the cap
  };
  Outcome outcome = Outcome::Failed;
  std::string bytes;
  int error = 0;
};

// Opens `path` (following symbolic links, non-blocking so a FIFO cannot hang
// the open), checks on the opened descriptor that it is a regular file and
// reads it whole, refusing it once it holds more than `max_bytes`.
FileRead read_regular_file(const char* path, std::size_t max_bytes = kMaxInputFileBytes);

}  // namespace zorv::util
