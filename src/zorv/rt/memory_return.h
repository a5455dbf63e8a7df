// rt::MemoryReturn — gives back the free pages that large messages left in
// the host's heap once they stop.
//
// The library's own large buffers are blocks in mappings of their own
// (rt::large_buffers), unmapped exactly when they go beyond the warm set.
// What is left to the heap is what the owner's handlers allocate (a response
// string, an interpreter's objects); glibc keeps blocks of a few MiB in its
// heaps once it has seen larger ones freed, and their pages stay resident
// when they are freed. The owner notes each release of a large buffer; once
// none has been noted for a quiet period, the heap is asked to give its free
// pages back (malloc_trim). That is an action, not a setting: no allocator
// option of the host process changes.
//
// A steady stream of large buffers keeps postponing the trim, but not beyond
// `longest` after the first release since the last trim, so a trickle cannot
// keep what a burst left. Trims start at least `quiet` apart whatever the
// releases, and in the whole process at least kTrimPause apart whatever the
// number of owners, so peers that time their large messages force at most
// one per quiet period. The blocks of the warm set are not the heap's: they
// go on their own once none was taken for the process's warm period
// (rt::large_buffers::warm_period).
//
// The timer runs on the owner's io_context; `released` may be called from any
// thread. The object must go before its io_context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zorv/rt/large_buffers.h"

namespace boost::asio {
class io_context;
}

namespace zorv::rt {

class MemoryReturn {
 public:
  // Buffers from this size on are worth a trim; smaller ones are left to the
  // allocator's own reuse. The size from which buffers get mappings of their
  // own, for the same reason.
  static constexpr std::size_t kLargeBuffer = large_buffers::kLarge;
  // Trims in the whole process start at least this far apart.
  static constexpr std::chrono::milliseconds kTrimPause{500};

  // A trim makes what the next large message takes from the heap fault in
  // again, so the quiet period is long enough that a peer sending one every
  // second or so does not pay that each time.
  explicit MemoryReturn(boost::asio::io_context& io, std::chrono::milliseconds quiet = std::chrono::seconds(2),
                        std::chrono::milliseconds longest = std::chrono::seconds(10));
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // A buffer of `bytes` (its capacity) is being freed now or just after.
  // Nothing happens below kLargeBuffer.
  void released(std::size_t bytes);
  // The trims this object did so far.
  std::uint64_t trims() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Tells `memory` of `buffer`'s capacity when it goes; declared just after
// the buffer, it goes just before it.
template <class Buffer>
class ReleaseNote {
 public:
  ReleaseNote(MemoryReturn& memory, const Buffer& buffer) : memory_(memory), buffer_(buffer) {}
  ~ReleaseNote() { memory_.released(buffer_.capacity()); }
  ReleaseNote(const ReleaseNote&) = delete;
  ReleaseNote& operator=(const ReleaseNote&) = delete;

 private:
  MemoryReturn& memory_;
  const Buffer& buffer_;
};

}  // namespace zorv::rt
