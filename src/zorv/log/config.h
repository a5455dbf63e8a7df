// zorv::LogConfig — the logger's settings record, read once when a logger is
// created. A plain value; copy it freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/log/level.h"

namespace zorv {

class Config;

struct LogConfig {
  // Minimum level of the records that are written.
  LogLevel level = LogLevel::Info;
  bool console_enabled = true;
  bool file_enabled = true;
  // 0.0 to 1.0 (1.0: every record passes); only from_config clamps it.
  float sampling_default = 1.0f;
  // Log file inside the file area's `logs` directory; directory parts make
  // subdirectories and an absolute path replaces the directory.
  std::string file_name = "zor.log";
  bool json_format = false;
  // "size" (any case) rotates by size; any other text never rotates.
  std::string rotate_when = "size";
  // Rotation threshold in bytes; 0 disables rotation.
  std::uint64_t max_bytes = 10485760;
  bool color_blocks = true;

  // The default record: Info, console and file on, sampling 1.0, "zor.log",
  // text lines, rotation "size" at 10485760 bytes, colour blocks on.
  static LogConfig defaults() { return {}; }

  // The default record with the configuration's keys log.level,
  // log.sampling_default, log.file_name, log.file_format, log.rotate_when,
  // log.max_bytes, log.console_enabled, log.file_enabled and log.color_blocks
  // applied. Never fails: a value that cannot be used leaves its field at the
  // default.
  static LogConfig from_config(const Config& config);

  // A record from explicit values: `level` by the level words with Unicode
  // upper-casing (unknown words give Info), sampling 1.0, rotation "size".
  static LogConfig create(std::string_view level = "info", bool console_enabled = true, bool file_enabled = false,
                          std::string file_name = "zorv.log", bool json_format = false,
                          std::uint64_t max_bytes = 10485760, bool color_blocks = true);

  friend bool operator==(const LogConfig&, const LogConfig&) = default;
};

// The readings of log.sampling_default and log.max_bytes: nothing for a text
// that cannot be used. Unicode white space around the number is ignored.
// The rate is clamped to 0.0..1.0 (infinities too); NaN is refused.
std::optional<float> parse_sampling_rate(std::string_view text);
// An optional "+" and decimal digits, 1 to 18446744073709551615.
std::optional<std::uint64_t> parse_max_bytes(std::string_view text);

}  // namespace zorv
