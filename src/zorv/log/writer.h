// One flush of a logger: the queued records become lines on the console and
// at the end of the log file in the file area's `logs` directory, after the
// file is rotated by size. Runs on the logger's flusher thread only (tests
// call it directly); it keeps nothing between calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/fs/file_system.h"
#include "zorv/log/config.h"
#include "zorv/log/record.h"
#include "zorv/util/clock.h"

namespace zorv {

// The flusher's own copy of the output settings.
struct FlushSettings {
  FileSystem file_system;
  std::string file_name;
  std::string rotate_when;
  std::uint64_t max_bytes = 0;
  bool console_enabled = false;
  bool file_enabled = false;
  bool json_format = false;
  bool color_blocks = false;
  // Where console lines go (standard output).
  int console_fd = 1;

  static FlushSettings from(const LogConfig& config, FileSystem file_system);
};

// Writes `records` (in order) and leaves the vector empty. Nothing is
// touched for an empty batch. The console copy is written first; then, with
// `file_enabled`, the file is rotated when `rotate_when` is "size" (any case),
// `max_bytes` is not 0 and the file already holds at least `max_bytes`: it
// becomes "{name}.{ms}" beside it, or "{name}.{ms}.{n}" when that name is
// taken (a rotated file is never replaced). A failed rename leaves the old
// file in use. The lines are then written in chunks of about 1 MiB (a line
// is never split), each record released once formatted.
// Fails (the records are then lost for the file) with "timestamp error: {}"
// when the wall clock is before 1970 at a rotation, or with the errors of
// FileSystem::append_text.
Status write_records(std::vector<LogRecord>& records, const FlushSettings& settings, const util::Clock& clock);

// The lines of `records`, each ended by a line feed, appended to `out`.
void append_lines(std::string& out, const std::vector<LogRecord>& records, bool json_format, bool color_blocks);

}  // namespace zorv
