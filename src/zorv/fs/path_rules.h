// Component rules for paths, as the file area and the logger read them.
//
// A path's components ignore repeated separators and "." components (except
// a leading one); the last component decides the parent and the file name.
// Pure functions on text, no file system access.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zorv::fs {

// The path without its last component, or nothing for the empty path and a
// bare root. A bare file name gives the empty path; "a/b/" gives "a".
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& p);

// The last component when it is an ordinary name (not "..", ".", or a root),
// else nothing. Trailing separators and "." components are skipped.
std::optional<std::string> path_file_name(const std::filesystem::path& p);

// The last component as text when it is an ordinary name that is valid
// UTF-8, else `fallback`.
std::string file_name_or(const std::filesystem::path& p, std::string_view fallback);

}  // namespace zorv::fs
