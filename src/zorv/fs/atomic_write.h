// Atomic replacement of a file's contents, the engine behind the file area's
// atomic_write_text, atomic_write_bytes and write_json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zorv/base/error.h"

namespace zorv {
class FileSystem;
}

namespace zorv::fs {

// Makes the temporary file's name from the wall-clock milliseconds and the
// target's file name.
using TempNamer = std::function<std::string(std::int64_t ms, std::string_view name)>;

// ".tmp_{ms}_{name}." followed by 16 random hexadecimal digits, so that no
// one can plant a file at the name in advance.
std::string random_temp_name(std::int64_t ms, std::string_view name);

// Writes `data` to a new temporary file beside `target` (created exclusively,
// never through a symbolic link), syncs it, renames it over `target` and
// syncs the directory. `op` ("atomic_write_text" or "atomic_write_bytes")
// opens the error texts. The temporary file is removed when a later step
// fails; a name already taken fails with "{op} open tmp failed: {}".
Status atomic_replace(const FileSystem& area, const std::filesystem::path& target, std::string_view data,
                      std::string_view op, const TempNamer& namer = random_temp_name);

}  // namespace zorv::fs
