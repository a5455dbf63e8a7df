// rt::large_buffers — the one owner of bytes in mappings of their own, and
// the process's one warm set of them.
//
// A Block lives in an anonymous mapping of its own, so its memory goes back
// to the system exactly when it is unmapped: the host's heap never holds it,
// and no trim of the heap is needed for it. Only pages written to become
// resident. Its policies are parameters: huge pages or small ones, and growth
// in place where the addresses after it are free (else into a new mapping
// with a copy; never by the kernel moving it, which would leave the
// sanitizers' record of the old addresses to the next mapping placed there).
//
// Memory fresh from the system costs a page fault per page on first touch,
// about 14 µs each on a virtual machine: 55 ms of faults for a 16 MiB message
// of small pages, more than moving it. So blocks given back are kept in one
// warm set for the whole process, up to kWarmBytes in all, for a later
// `take` of any user to find faulted in; a block beyond the bound is unmapped
// at once. Once no block was taken for the warm period (a process-wide
// setting, `warm_period`), every kept block is unmapped: a timer thread of
// the set's own, running only while it keeps blocks, sees to it, so the set
// empties whether or not any server is left to look.
//
// Memory that is fresh all the same (the set had none, or its period passed)
// is faulted in by a few threads at once (FaultAhead, fill): faults of
// separate pages proceed in parallel. And it is asked for in the pages that
// fault in fastest there (advise_fresh_pages): huge ones, one fault per
// 2 MiB, except on a virtual machine whose host takes back free memory
// (host_takes_back_free_memory), where a huge page is made of a 2 MiB block
// the host took back seconds after its free, and costs milliseconds on
// first touch (2-3 ms here, against 0.3 ms for 2 MiB of small pages).
//
// Users: the gRPC server (request bodies, the Python handler's answers; huge
// pages) and the WebSocket server's readers (large messages; small pages, so
// that what a trickling peer holds is about what it sent). Every function
// may be called from any thread. In a child made by fork() the set starts
// empty: the inherited blocks are unmapped there, and the parent keeps its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>

#include "zorv/rt/process_fork.h"

namespace zorv::rt::large_buffers {

// From this size a buffer gets a mapping of its own: the heap's allocator
// would keep a freed buffer this large resident, and the fault of a fresh
// page is small against the bytes moved.
inline constexpr std::size_t kLarge = std::size_t{1} << 20;
// The warm set keeps at most this many bytes of blocks (capacities): four of
// the largest gRPC bodies, or sixteen 4 MiB WebSocket messages.
inline constexpr std::size_t kWarmBytes = std::size_t{64} << 20;
// A huge page: blocks of huge pages are whole ones, starting on one.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
// From this size, fresh memory is copied into by a few threads, each a share
// of at least this much: below it a thread's start costs about what it saves.
inline constexpr std::size_t kShare = std::size_t{4} << 20;
// The warm period when the environment says nothing (ZORV_MEMORY_WARM_MS).
inline constexpr std::chrono::milliseconds kDefaultWarmPeriod{30'000};

enum class Pages {
  // Small pages for the first 2 MiB: the first byte written into a huge
  // page would hold 2 MiB, more than a peer that trickles its message has
  // sent. Past them, whole 2 MiB pages are advised as fresh memory is
  // (advise_fresh_pages), so a block holds at most twice what was written
  // into it and a large message faults in one page per 2 MiB of most of its
  // bytes where huge pages are the fast ones.
  Small,
  // Whole 2 MiB pages, advised as fresh memory is: one fault per 2 MiB where
  // huge pages are the fast ones, for buffers that are written whole and fast.
  Huge,
};

// Bytes in a mapping of their own: a capacity and a size within it. Moves
// only; unmapped when it goes. An empty Block (capacity 0) maps nothing.
class Block {
 public:
  Block() noexcept = default;
  // Maps at least `capacity` bytes (rounded up to pages of the kind: whole
  // 2 MiB ones for huge pages); empty when the system refuses.
  static Block map(std::size_t capacity, Pages pages) noexcept;
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  Pages pages() const noexcept { return pages_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  // The room after the bytes written so far.
  char* end() noexcept { return data_ + size_; }
  std::size_t room() const noexcept { return capacity_ - size_; }
  // Requires n <= capacity(). The bytes up to `n` that were never written
  // are unspecified (a warm block holds what its last user wrote).
  void set_size(std::size_t n) noexcept { size_ = n; }
  // The bytes from the start whose pages are known to be faulted in: for a
  // block from the warm set, those its last user wrote.
  std::size_t faulted() const noexcept { return faulted_; }
  // `n` more bytes were written at end(). Requires n <= room().
  void commit(std::size_t n) noexcept { size_ += n; }
  // Requires bytes.size() <= room().
  void append(std::string_view bytes) noexcept;
  // At least `capacity` bytes, the written ones kept, in place where it can;
  // false (and the block unchanged) when the system has no room.
  bool grow(std::size_t capacity) noexcept;

  // The whole huge pages within the `n` bytes at `p`, memory of another
  // owner whose bytes there are dead (a heap buffer about to be freed),
  // moved into a block with the pages as they are, resident ones staying
  // resident; the range stays mapped and reads as zeros. Empty (and the
  // range emptied as by drop_pages) when it holds no whole huge page or
  // the system cannot move them.
  static Block take_pages_of(void* p, std::size_t n) noexcept;
  // Moves this block's pages onto the whole huge pages within the `n` bytes
  // at `p` (another owner's memory about to be written whole), so that they
  // need no fault there; the block is left empty. False, with both left as
  // they were, when it is not of huge pages, is too small, or the system
  // cannot move them.
  bool move_pages_to(void* p, std::size_t n) noexcept;

 private:
  friend void give_back(Block& block) noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t faulted_ = 0;
  Pages pages_ = Pages::Small;
};

// An empty block of at least `capacity`: the smallest kept one that is large
// enough (of small pages, when `pages` asks for them), else a new one; empty
// when the system refuses.
Block take(std::size_t capacity, Pages pages) noexcept;
// Keeps `block` (emptied) for a later `take` when the kept ones leave room
// for it; unmaps it otherwise. `block` is left empty.
void give_back(Block& block) noexcept;
// Unmaps every kept block when no `take` came for `quiet`; their bytes.
std::size_t release_if_quiet(std::chrono::steady_clock::duration quiet);
// The bytes of the blocks kept now.
std::size_t kept_bytes();
// The bytes of all blocks mapped now, kept or in use.
std::size_t mapped_bytes();

// How long kept blocks stay once none is taken. Process-wide, since every
// server of the process shares the set: read from ZORV_MEMORY_WARM_MS (whole
// milliseconds) when first needed, else kDefaultWarmPeriod. A shorter period
// gives memory back sooner and makes a large call after it fault its pages
// in again; 0 keeps nothing once a block is given back.
std::chrono::milliseconds warm_period();
// Sets the warm period from now on (kept blocks included).
void set_warm_period(std::chrono::milliseconds period);

// Faults in a block's pages ahead of the bytes a reader writes into it, on
// up to four threads of its own, while the reader goes on: a reader paced by
// a peer then meets pages faulted in, several at a time, instead of faulting
// them in one by one. A thread takes the next piece of what is asked for
// until none is left, and then ends: none waits on a peer. For one reader;
// its block must stay mapped where it is until finish() has returned.
class FaultAhead {
 public:
  FaultAhead() = default;
  FaultAhead(const FaultAhead&) = delete;
  FaultAhead& operator=(const FaultAhead&) = delete;
  ~FaultAhead() { finish(); }

  // Asks for the pages of `block`'s first `n` bytes that it does not hold
  // yet (Block::faulted) and no earlier call asked for, starting threads for
  // them as needed; returns at once. When no thread can start, a piece is
  // faulted in here.
  void reach(const Block& block, std::size_t n) noexcept;
  // How far pages were asked for since the last finish(): what they hold.
  std::size_t reached() const noexcept { return reached_; }
  // What a thread faults in at a time: a huge page where fresh memory has
  // them (fresh_pages_are_huge), else 256 KiB of small pages.
  static std::size_t piece() noexcept;
  // Returns once every fault started is done; what was asked and not yet
  // started is dropped.
  void finish() noexcept;

 private:
  static constexpr std::size_t kThreads = 4;
  void work(std::size_t slot) noexcept;

  std::mutex mu_;  // the fields below but reached_ and stamp_
  std::uintptr_t next_ = 0;  // the first page no thread took yet
  std::uintptr_t end_ = 0;   // the end of what was asked for
  std::size_t piece_ = 0;    // what a thread takes at a time
  std::thread threads_[kThreads];
  bool ended_[kThreads] = {};  // the thread left its loop (or never ran)
  std::size_t reached_ = 0;
  ProcessStamp stamp_;
};

// Copies `from` into the buffer at `p`, a large buffer of the heap about to
// be filled whole (a Python bytes object): over the pages of a kept block of
// huge pages, moved onto the whole huge pages within it, so that a large
// message meets faulted-in memory there too; else over pages advised as
// fresh memory is, in shares of at least kShare on up to four threads, so
// that fresh ones fault in parallel.
void fill(void* p, std::string_view from) noexcept;

// For a large buffer of the heap whose bytes are dead and that is about to
// be freed, which no one reads or writes meanwhile: keeps its whole huge
// pages in the warm set (give_back), else gives its pages back to the
// system (drop_pages).
void give_back_pages_of(void* p, std::size_t n) noexcept;

// Asks that the whole 2 MiB pages within the `n` bytes at `p` fault in as
// fresh memory does fastest: as huge pages, or as small ones where the host
// takes back free memory. For other large buffers too, such as a Python
// bytes object about to be filled. Where the system has huge pages off, pages
// fault in one by one as usual.
void advise_fresh_pages(void* p, std::size_t n) noexcept;
// Whether memory fresh from the system is asked for in huge pages here
// (advise_fresh_pages): false where the host takes back free memory. Read
// once. Where it is false, a buffer holds about what was written into it.
bool fresh_pages_are_huge() noexcept;
// True when the virtio devices listed under `devices` (a sysfs folder, such
// as /sys/bus/virtio/devices) include a memory balloon that offers free page
// reporting, through which the host takes back the guest's free memory.
bool host_takes_back_free_memory(const char* devices) noexcept;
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
