#include "zorv/log/writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "zorv/fs/fd.h"
#include "zorv/fs/path_rules.h"
#include "zorv/log/format.h"
#include "zorv/util/text.h"

namespace zorv {

namespace sfs = std::filesystem;

FlushSettings FlushSettings::from(const LogConfig& c, FileSystem file_system) {
  return FlushSettings{
      .file_system = std::move(file_system),
      .file_name = c.file_name,
      .rotate_when = c.rotate_when,
      .max_bytes = c.max_bytes,
      .console_enabled = c.console_enabled,
      .file_enabled = c.file_enabled,
      .json_format = c.json_format,
      .color_blocks = c.color_blocks,
      .console_fd = 1,
  };
}

void append_lines(std::string& out, const std::vector<LogRecord>& records, bool json_format, bool color_blocks) {
  for (const auto& r : records) {
    if (json_format)
      append_json_line(out, r);
    else
      append_text_line(out, r, color_blocks);
    out += '\n';
  }
}

namespace {

// Renames `from` to `to` unless `to` exists. Returns 0, EEXIST or errno.
int rename_no_replace(const sfs::path& from, const sfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // A file system without RENAME_NOREPLACE: a hard link fails on an
  // existing name just as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  err = errno;
  if (err == EEXIST) return err;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Status rotate_if_due(const sfs::path& path, const FlushSettings& s, const util::Clock& clock) {
  if (s.max_bytes == 0 || !util::ascii_iequals(s.rotate_when, "size")) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  if (static_cast<std::uint64_t>(st.st_size) < s.max_bytes) return {};
  auto parent = fs::path_parent(path);
  if (!parent) return {};

  std::string name = fs::file_name_or(path, "zor.log");
  auto now = clock.wall();
  if (util::before_unix_epoch(now)) return fail(Error::other("timestamp error: system time is before the Unix epoch"));
  std::string base = name + "." + std::to_string(util::unix_millis(now));

  // Every rotation leaves one more file: never replace an earlier one, even
  // when two rotations fall in the same millisecond.
  for (unsigned n = 0; n < 1000; ++n) {
    std::string rotated = n == 0 ? base : base + "." + std::to_string(n);
    int err = rename_no_replace(path, *parent / rotated);
    if (err != EEXIST) break;  // done, or failed: keep appending to the old file
  }
  return {};
}

}  // namespace

Status write_records(std::vector<LogRecord>& records, const FlushSettings& s, const util::Clock& clock) {
  if (records.empty()) return {};
  Status result;
  bool to_file = s.file_enabled;
  sfs::path path;
  if (to_file) {
    path = s.file_system.category_dir("logs") / sfs::path(s.file_name);
    if (auto rotated = rotate_if_due(path, s, clock); !rotated) {
      result = rotated;
      to_file = false;
    }
  }

  // Lines go out in chunks of about kChunkBytes, and each record is released
  // once formatted: a batch of large messages is never held twice.
  constexpr std::size_t kChunkBytes = 1 << 20;
  std::string text;
  auto write_chunk = [&] {
    if (s.console_enabled) (void)fs::write_all(s.console_fd, text.data(), text.size());
    if (to_file) {
      if (auto appended = s.file_system.append_text(path, text); !appended) {
        result = appended;
        to_file = false;
      }
    }
    text.clear();
  };
  for (LogRecord& r : records) {
    if (s.json_format)
      append_json_line(text, r);
    else
      append_text_line(text, r, s.color_blocks);
    text += '\n';
    r = LogRecord{};
    if (text.size() >= kChunkBytes) write_chunk();
  }
  if (!text.empty()) write_chunk();
  records.clear();
  return result;
}

}  // namespace zorv
