// fs/ — the application's file area, atomic writes, path rules and the
// descriptor-relative tree removal. Uses: base, util. Start reading at
// file_system.h.
//
// zorv::FileSystem — the application's file area.
//
// A file area is a plain value of two paths: the project root and the
// application data directory (`.zor` under the root unless named otherwise),
// which holds the five category directories `logs`, `tmp`, `cache`, `reports`
// and `observability`. It keeps no handles, caches or locks, so copies are
// independent and any number of threads may use one at once; every operation
// runs on the caller's thread. Construction touches nothing on disk:
// directories appear only when an accessor or a write needs them.
//
// Every failing operation returns an `Error` of kind Other whose text is the
// operation's fixed phrase followed by the system's (or JSON reader's) text,
// for example "append_text open failed: Permission denied". Paths handed to
// the file operations are used exactly as passed (relative ones resolve
// against the current directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zorv/base/error.h"

namespace zorv {


class FileSystem {
 public:
  using path = std::filesystem::path;

  // `project_root` exactly as passed; `app_dir` = root joined with ".zor".
  explicit FileSystem(path project_root);
  // Both paths exactly as passed.
  FileSystem(path project_root, path app_dir);

  // Root = the current directory (taken now), app_dir = root/".zor".
  // Fails with "detect project root failed: {}".
  static Result<FileSystem> new_auto_root();
  // As new_auto_root with app_dir = current directory joined with
  // `app_data_root` (an absolute one replaces the directory).
  static Result<FileSystem> with_app_data_root(const path& app_data_root);

  // --- directory accessors: never fail; a directory that cannot be created
  // is not reported and the path is returned all the same.
  const path& get_project_root() const noexcept { return project_root_; }
  // Creates app_dir with its missing ancestors.
  path get_app_dir() const;
  // app_dir joined with `name`, created as get_app_dir does and then itself.
  path category_dir(std::string_view name) const;
  path get_logs_dir() const { return category_dir("logs"); }
  path get_temp_dir() const { return category_dir("tmp"); }
  path get_cache_dir() const { return category_dir("cache"); }
  path get_reports_dir() const { return category_dir("reports"); }
  path get_observability_dir() const { return category_dir("observability"); }
  // The category base (category_dir for one of the five names, exact case;
  // app_dir otherwise) joined with the whole `path_or_name`; creates the
  // result's parent directory.
  path ensure_category_path(std::string_view category, const path& path_or_name) const;
  // As ensure_category_path, but joins only the last component of
  // `path_or_name`; no usable last component gives the base followed by a
  // separator.
  path normalize_under_category(std::string_view category, const path& path_or_name) const;

  // --- file operations
  // True when the entry's metadata can be read (symbolic links followed).
  bool exists(const path& p) const;
  // Creates `p` with all missing ancestors; an existing directory is success.
  // Returns `p` as passed. Fails with "safe_mkdir failed: {}".
  Result<path> safe_mkdir(const path& p) const;
  // Creates the parent of `p` and returns it (the empty path for a bare file
  // name); a path without parent gives project_root and creates nothing.
  Result<path> ensure_parent_dir(const path& p) const;
  // The whole file as UTF-8 text. "read_text open failed: {}" (also
  // "not a regular file" for a FIFO, socket or device, which are never
  // waited on), "read_text read failed: {}" (also for contents that are not
  // UTF-8, and for a directory).
  Result<std::string> read_text(const path& p) const;
  // Exactly one JSON value, optionally surrounded by blanks. The errors of
  // read_text, or "json read failed: {}".
  Result<nlohmann::json> read_json(const path& p) const;
  // Pretty JSON (two-space indent, sorted keys, no final newline) written
  // with atomic_write_text. "json serialize failed: {}" or its errors.
  Status write_json(const path& p, const nlohmann::json& document) const;
  // Replaces the file's contents atomically: a fresh temporary file in the
  // target's directory (never following a link there), synced, renamed over
  // `p`, directory synced. The temporary file is removed on failure.
  // "safe_mkdir failed: {}", "timestamp error: {}",
  // "atomic_write_text open tmp failed: {}", "... write failed: {}",
  // "... sync failed: {}", "... rename failed: {}".
  Status atomic_write_text(const path& p, std::string_view text) const;
  // As atomic_write_text, with "atomic_write_bytes" in its texts.
  Status atomic_write_bytes(const path& p, std::span<const std::uint8_t> data) const;
  // Appends `text` (created when missing, never truncated, no sync).
  // "safe_mkdir failed: {}", "append_text open failed: {}",
  // "append_text write failed: {}".
  Status append_text(const path& p, std::string_view text) const;
  // Copies the contents of `from` over `to`. "safe_mkdir failed: {}",
  // "copy_file failed: {}" (a missing `from` included).
  Status copy_file(const path& from, const path& to) const;
  // Deletes a file; a missing one is success. "remove_file failed: {}".
  Status remove_file(const path& p) const;
  // Deletes a directory tree without following symbolic links inside it; a
  // missing path is success, anything but a directory fails.
  // "remove_dir_all failed: {}".
  Status remove_dir_all(const path& p) const;

  friend bool operator==(const FileSystem&, const FileSystem&) = default;

 private:
  path project_root_;
  path app_dir_;
};

}  // namespace zorv
