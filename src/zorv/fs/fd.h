// Small POSIX helpers shared by the file area's operations.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "zorv/base/error.h"

namespace zorv {
class FileSystem;
}

namespace zorv::fs {

// Owns one file descriptor; closes it on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; returns the errno of a failed close, else 0.
  int reset() noexcept;

 private:
  int fd_ = -1;
};

// The system's text for an errno value.
std::string errno_text(int err);

// Writes every byte, retrying on EINTR and short writes. Returns 0 or errno.
int write_all(int fd, const void* data, std::size_t size) noexcept;

// Creates the parent directory of `p` as safe_mkdir does (nothing for a path
// without parent). Fails with "safe_mkdir failed: {}".
Status prepare_parent(const FileSystem& area, const std::filesystem::path& p);

}  // namespace zorv::fs
