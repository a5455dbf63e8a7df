// remove_dir_all as a walk relative to open directory descriptors, so that a
// symbolic link met inside the tree is removed itself and never followed,
// even when someone swaps a directory for a link during the walk.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "zorv/fs/fd.h"
#include "zorv/fs/file_system.h"

namespace zorv {
namespace {

// Empties the directory open at `dirfd` (consumed). Returns 0 or errno.
int empty_dir(int dirfd) {
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    int err = errno;
    ::close(dirfd);
    return err;
  }
  std::vector<std::string> subdirs;
  int result = 0;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) result = errno;
        continue;
      }
      is_dir = S_ISDIR(st.st_mode);
    }
    if (is_dir) {
      subdirs.emplace_back(name);
    } else if (::unlinkat(::dirfd(d), e->d_name, 0) != 0 && errno != ENOENT) {
      result = errno;
      break;
    }
    errno = 0;
  }
  if (result == 0 && errno != 0) result = errno;
  // Subdirectories after the listing, so the stream is not read while the
  // directory changes under it.
  for (const auto& sub : subdirs) {
    if (result != 0) break;
    int fd = ::openat(::dirfd(d), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      if (errno == ENOTDIR || errno == ELOOP) {
        // Replaced by something else meanwhile: remove that entry itself.
        if (::unlinkat(::dirfd(d), sub.c_str(), 0) != 0 && errno != ENOENT) result = errno;
        continue;
      }
      result = errno;
      break;
    }
    result = empty_dir(fd);
    if (result == 0 && ::unlinkat(::dirfd(d), sub.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) result = errno;
  }
  ::closedir(d);
  return result;
}

}  // namespace

Status FileSystem::remove_dir_all(const path& p) const {
  auto failed = [](int err) { return fail(Error::other("remove_dir_all failed: " + fs::errno_text(err))); };
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failed(errno);
  }
  if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR);
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  if (int err = empty_dir(fd)) return failed(err);
  if (::rmdir(p.c_str()) != 0 && errno != ENOENT) return failed(errno);
  return {};
}

}  // namespace zorv
