// Random numbers: the OS cryptographic source, and a fast per-thread PRNG
// seeded from it (log and trace sampling). The PRNG state is thread_local, so
// no lock is taken and no generator is shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::util {

// Fills `buf` with `n` bytes from getrandom(2), retrying on EINTR and short
// reads. The OS source failing is unrecoverable: the process aborts.
void fill_os_random(void* buf, std::size_t n);

// Next 64 bits of the calling thread's PRNG (seeded from fill_os_random on
// first use in each thread).
std::uint64_t random_u64();

// Next 32 bits of the calling thread's PRNG (the high half of one draw).
std::uint32_t random_u32();

// Uniform in [0, 1): (random_u64() >> 11) * 2^-53.
double random_unit();

}  // namespace zorv::util
