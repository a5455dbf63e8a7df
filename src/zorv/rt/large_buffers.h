// rt::large_buffers — byte buffers of a mebibyte or more, each in a mapping
// of its own, kept for reuse while large messages flow.
//
// A block lives in its own anonymous mapping, so its memory goes back to the
// system exactly when it is unmapped: the host's heap never holds it, and no
// trim of the heap is needed for it. Memory fresh from the system costs a
// page fault per page on first touch, so blocks given back are kept instead,
// up to kKeptBytes in all (a warm set that a call a few seconds after the
// last finds already faulted in); a block beyond that is unmapped at once.
// `release_if_quiet` unmaps the kept ones once none was taken for a while.
// Process-wide; every function may be called from any thread.
//
// A page fresh from the system costs a fault on its first touch, about 14 µs
// each on a virtual machine: 55 ms of faults for a 16 MiB message, more than
// moving it. Blocks start on a huge page boundary and ask for huge pages, one
// fault per 2 MiB where the system has them (`advise_huge_pages`).
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace zorv::rt::large_buffers {

// Buffers below this capacity are not made as blocks: the allocator reuses
// them well.
inline constexpr std::size_t kLarge = std::size_t{1} << 20;
// At most this many bytes of blocks are kept.
inline constexpr std::size_t kKeptBytes = std::size_t{64} << 20;

// Bytes in a mapping of their own: a capacity fixed when mapped and a size
// within it. Moves only; unmapped when it goes. An empty Block maps nothing.
class Block {
 public:
  Block() noexcept = default;
  // Maps at least `capacity` bytes (throws std::bad_alloc when the system
  // refuses); its size is 0.
  explicit Block(std::size_t capacity);
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  // Requires n <= capacity(). The bytes up to `n` that were never written
  // are unspecified.
  void set_size(std::size_t n) noexcept { size_ = n; }
  // Requires size() + n <= capacity().
  void append(std::string_view bytes) noexcept;

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An empty block whose capacity is at least `capacity`: the smallest kept
// one that is large enough, else a new one.
Block take(std::size_t capacity);
// Keeps `block` (emptied) for a later `take` when the kept ones leave room
// for it; unmaps it otherwise. `block` is left empty.
void give_back(Block& block);
// Unmaps every kept block when no `take` came for `quiet`; their bytes.
std::size_t release_if_quiet(std::chrono::steady_clock::duration quiet);
// The bytes of the blocks kept now.
std::size_t kept_bytes();
// The bytes of all blocks mapped now, kept or in use.
std::size_t mapped_bytes();

// Asks that the whole 2 MiB pages within the `n` bytes at `p` be backed by
// huge pages when they are first touched; for other large buffers, such as a
// Python bytes object about to be filled. Where the system has them off,
// pages fault in one by one as usual.
void advise_huge_pages(void* p, std::size_t n) noexcept;
// Gives the whole pages within the `n` bytes at `p` back to the system now;
// they read as zeros if touched again. For a large buffer of the heap whose
// bytes are dead and that is about to be freed: glibc keeps a freed block of
// a few MiB in the heap of the thread that made it, where no trim reaches.
// Requires that no one reads or writes those bytes meanwhile.
void drop_pages(void* p, std::size_t n) noexcept;
// The memory that the first `size` bytes of a buffer of `capacity` bytes at
// `data`, asked for huge pages, may hold: `size`, up to the end of the huge
// page it ends in. What a buffer still being filled counts against a bound.
std::size_t resident_bound(const char* data, std::size_t size, std::size_t capacity) noexcept;

}  // namespace zorv::rt::large_buffers
