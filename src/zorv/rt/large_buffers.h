// rt::large_buffers — byte buffers of a mebibyte or more, kept for reuse
// while large messages flow.
//
// Memory fresh from the system costs a page fault per page on first touch,
// and the allocator gives large blocks back to the system when they are
// freed: a steady stream of large requests and responses would pay for every
// page of every message again. Buffers given back here are kept instead, up
// to kKeptBytes in all, and `release_if_quiet` frees them once none was taken
// for a while, so what a burst took goes back to the system after it. While
// a burst frees more than is kept, the heap is trimmed now and then (at most
// every 100 ms), so the allocator does not hold on to what was freed.
// Process-wide; every function may be called from any thread.
//
// A page fresh from the system costs a fault on its first touch, about 14 µs
// each on a virtual machine: 55 ms of faults for a 16 MiB message, more than
// moving it. New buffers ask for huge pages, one fault per 2 MiB where the
// system has them (`advise_huge_pages`).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zorv::rt::large_buffers {

// Buffers below this capacity are not kept: the allocator reuses them well.
inline constexpr std::size_t kLarge = std::size_t{1} << 20;
// At most this many bytes of buffers are kept.
inline constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// An empty string whose capacity is at least `capacity`: the smallest kept
// one that is large enough, else a new one of exactly that capacity.
std::string take(std::size_t capacity);
// Asks that the whole 2 MiB pages within the `n` bytes at `p` be backed by
// huge pages when they are first touched; for other large buffers, such as a
// Python bytes object about to be filled. Where the system has them off,
// pages fault in one by one as usual.
void advise_huge_pages(void* p, std::size_t n) noexcept;
// The memory that the first `size` bytes of a buffer of `capacity` bytes at
// `data`, asked for huge pages, may hold: `size`, up to the end of the huge
// page it ends in. What a buffer still being filled counts against a bound.
std::size_t resident_bound(const char* data, std::size_t size, std::size_t capacity) noexcept;
// Keeps `buffer` (emptied) for a later `take` when it is large and the kept
// ones leave room for it; frees it otherwise. `buffer` is left empty.
void give_back(std::string& buffer);
// Frees every kept buffer, and trims the heap, when no `take` came for
// `quiet`; the bytes of the buffers freed.
std::size_t release_if_quiet(std::chrono::steady_clock::duration quiet);
// The bytes of the buffers kept now.
std::size_t kept_bytes();

}  // namespace zorv::rt::large_buffers
