// rt::MemoryReturn — gives memory that large buffers took back to the system
// once they are freed.
//
// glibc maps a large block apart from its heaps only above a threshold that
// rises to the size of each such block freed, so after one burst of buffers
// of a few MiB the next ones come from the heaps, and their pages stay
// resident when they are freed: a server keeps the memory of its busiest
// moment. The owner of such buffers (a server's request and response frames)
// notes each release of a large one; once none has been noted for a quiet
// period, the allocator is asked to give its free pages back (malloc_trim).
// That is an action, not a setting: no allocator option of the host process
// changes.
//
// A steady stream of large buffers keeps postponing the trim, so the pages it
// reuses are not faulted in again on each message; but not beyond `longest`
// after the first release since the last trim, so a trickle cannot keep what
// a burst left. Trims start at least `quiet` apart whatever the releases, so
// peers that time their large messages force at most one per quiet period.
//
// The timer runs on the owner's io_context; `released` may be called from any
// thread. The object must go before its io_context.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace zorv::rt {

class MemoryReturn {
 public:
  // Buffers from this size on are worth a trim; smaller ones are left to the
  // allocator's own reuse.
  static constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;

  // A trim makes the next large message fault in every page it touches
  // again (a 16 MiB echo then costs several times a warm one), so the
  // quiet period is long enough that a peer sending one every second or so
  // does not pay that each time.
  explicit MemoryReturn(boost::asio::io_context& io, std::chrono::milliseconds quiet = std::chrono::seconds(2),
                        std::chrono::milliseconds longest = std::chrono::seconds(10));
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // A buffer of `bytes` (its capacity) is being freed now or just after.
  // Nothing happens below kLargeBuffer.
  void released(std::size_t bytes);
  // The trims done so far.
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
