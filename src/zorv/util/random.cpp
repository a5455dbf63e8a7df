#include "zorv/util/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace zorv::util {

void fill_os_random(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without the OS source no id or key can be trusted; refuse to go on.
      std::fputs("zorv: getrandom failed\n", stderr);
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

namespace {

// xoshiro256** — small, fast, good statistical quality; not for secrets.
struct Xoshiro256 {
  std::uint64_t s[4];

  Xoshiro256() {
    do {
      fill_os_random(s, sizeof s);
    } while ((s[0] | s[1] | s[2] | s[3]) == 0);
  }

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

Xoshiro256& thread_generator() {
  thread_local Xoshiro256 gen;
  return gen;
}

}  // namespace

std::uint64_t random_u64() { return thread_generator().next(); }

std::uint32_t random_u32() { return static_cast<std::uint32_t>(random_u64() >> 32); }

double random_unit() { return static_cast<double>(random_u64() >> 11) * 0x1.0p-53; }

}  // namespace zorv::util
