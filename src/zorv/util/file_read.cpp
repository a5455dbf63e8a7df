/*
 * Reads a whole regular file into memory under a size cap. The path is opened once and all checks
 * are made on that descriptor, so the file that was checked is the file that is read. The size is
 * tested twice, first as fstat reports it and then against the bytes that really arrive.
 */
#include "zorv/util/file_read.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorv::util {
namespace {

FileRead failed(int err) {
  FileRead r;
  r.error = err;
  return r;
}

FileRead refused(FileRead::Outcome why) {
  FileRead r;
  r.outcome = why;
  return r;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

FileRead read_regular_file(const char* path, std::size_t max_bytes) {
  int raw;
  do {
    raw = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return failed(errno);
  const Descriptor fd(raw);
  struct stat st;
  // errno is copied into the result before the Descriptor's destructor runs, so close cannot
  // overwrite it.
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return refused(FileRead::Outcome::Directory);
  if (!S_ISREG(st.st_mode)) return refused(FileRead::Outcome::NotRegular);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return refused(FileRead::Outcome::TooLarge);
  FileRead r;
  // Only a hint for the allocation: the loop reads until end of file, whatever size was reported.
  r.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > max_bytes - r.bytes.size()) return refused(FileRead::Outcome::TooLarge);
    // Reached only when the chunk fits, so the size never passes max_bytes and the unsigned
    // subtraction in the check cannot wrap.
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  r.outcome = FileRead::Outcome::Read;
  return r;
}

}  // namespace zorv::util
