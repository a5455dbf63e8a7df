/*
 * Implements the descriptor owner and the full-length write on which the file operations rely,
 * reporting failures as errno values instead of throwing.
 */
#include "zorv/fs/fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zorv::fs {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor held so far, which would leak otherwise; a close error is dropped
    // here.
    reset();
    fd_ = o.release();
  }
  return *this;
}

int Fd::reset() noexcept {
  if (fd_ < 0) return 0;
  int rc = ::close(fd_);
  // Cleared even when close fails, so that the number is never closed twice.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

std::string errno_text(int err) { return std::system_category().message(err); }

int write_all(int fd, const void* data, std::size_t size) noexcept {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves a rest; go on after the bytes already taken.
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace zorv::fs
