/*
 * Replaces a file so that readers see either the old contents or the new, never a half-written
 * mix. The data goes to a temporary file in the target's own directory, is synced, and takes the
 * target's name by a rename; then the directory is synced. The order of these steps carries the
 * guarantee. Both FileSystem methods at the end run through atomic_replace and differ in the
 * operation name that opens their error texts.
 */
#include "zorv/fs/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "zorv/fs/fd.h"
#include "zorv/fs/file_system.h"
#include "zorv/fs/path_rules.h"
#include "zorv/util/clock.h"
#include "zorv/util/random.h"

namespace zorv::fs {

namespace sfs = std::filesystem;

namespace {

// Longest file name component most file systems take.
constexpr std::size_t kMaxComponent = 255;

Error op_failed(std::string_view op, std::string_view step, int err) {
  return Error::other(std::string(op) + " " + std::string(step) + " failed: " + errno_text(err));
}

}  // namespace

// Keeps the name within 255 bytes by shortening the target's name, never the random part. With a
// 13-digit ms the prefix takes 19 bytes, leaving 255 - 19 - 17 = 219 for the name.
std::string random_temp_name(std::int64_t ms, std::string_view name) {
  std::uint64_t r = util::random_u64();
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(r));
  std::string prefix = ".tmp_" + std::to_string(ms) + "_";
  // 17 is the length of the suffix: a dot and 16 hexadecimal digits.
  std::size_t room = kMaxComponent - prefix.size() - 17;
  return prefix + std::string(name.substr(0, room)) + suffix;
}

Status atomic_replace(const FileSystem& area, const sfs::path& target, std::string_view data, std::string_view op,
                      const TempNamer& namer) {
  if (auto ok = prepare_parent(area, target); !ok) return ok;

  auto now = util::system_clock_source().wall();
  if (util::before_unix_epoch(now)) return fail(Error::other("timestamp error: system time is before the Unix epoch"));
  std::int64_t ms = util::unix_millis(now);

  std::string name = file_name_or(target, "tmp");
  auto parent = path_parent(target);
  // A bare file name has an empty parent, which would not open as a directory later. The temporary
  // file must be beside the target because rename cannot cross file systems.
  sfs::path dir = parent && !parent->empty() ? *parent : sfs::path(".");
  sfs::path tmp = dir / namer(ms, name);

  // O_EXCL makes an existing name an error instead of reusing the file. This failure returns
  // directly, since there is nothing of ours to remove. The mode is 0666 less the umask.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(op_failed(op, "open tmp", errno));

  // From here on the temporary file is ours; a failure removes it.
  auto abandon = [&](std::string_view step, int err) {
    // err was read by the caller before this runs, so the close and unlink cannot overwrite the
    // errno being reported. After a failed close the descriptor is already given up and reset does
    // nothing.
    fd.reset();
    ::unlink(tmp.c_str());
    return fail(op_failed(op, step, err));
  };
  if (int err = write_all(fd.get(), data.data(), data.size())) return abandon("write", err);
  // Must precede the rename; otherwise a crash could leave the target's name on a file whose data
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return abandon("sync", errno);
  // Closed explicitly because some file systems report a write error only at close, and the
  // destructor would drop it.
  if (int err = fd.reset()) return abandon("write", err);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon("rename", errno);

  // Make the rename itself durable.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // From here on the new contents are already in place under the target's name. An error now means
  // that the rename may not survive a crash, not that the old file is still there.
  if (!dfd) return fail(op_failed(op, "sync", errno));
  // EINVAL is accepted because some file systems do not support syncing a directory.
  if (::fsync(dfd.get()) != 0 && errno != EINVAL) return fail(op_failed(op, "sync", errno));
  return {};
}

}  // namespace zorv::fs

namespace zorv {

Status FileSystem::atomic_write_text(const path& p, std::string_view text) const {
  return fs::atomic_replace(*this, p, text, "atomic_write_text");
}

Status FileSystem::atomic_write_bytes(const path& p, std::span<const std::uint8_t> data) const {
  // Only the view's type changes; the bytes are written unaltered, zero bytes included.
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  return fs::atomic_replace(*this, p, bytes, "atomic_write_bytes");
}

}  // namespace zorv
