// Private to ws/: the memory of the large messages a server's reader reads.
//
// A large message is read straight into a block of small pages
// (rt::large_buffers::Block), which grows as its bytes arrive and becomes
// the message's payload: only pages written to become resident, so a block
// holds what the peer sent into it, rounded up to a page, and its memory goes
// back exactly when it is unmapped. (glibc would keep such a buffer in its
// heaps once one of that size was freed, and a server would then keep the
// memory of its busiest moment.)
//
// ReaderBlocks is one reader's: the block the owners of its last large
// message hand back is kept (its spare) for the next one, so a stream of
// large messages faults in no fresh pages; a block handed back while a spare
// is there, and the spare once the reader has been quiet a while
// (release()), go to the process's warm set, where the next large message of
// any peer finds them while the set's bound and warm period allow, and which
// unmaps them after. A quiet reader holds no block of its own. The reader
// calls take() and release() on its own thread; a message's last owner hands
// its block back on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "zorv/rt/large_buffers.h"

namespace zorv::ws::impl {

using MessageBlock = rt::large_buffers::Block;

class ReaderBlocks : public std::enable_shared_from_this<ReaderBlocks> {
 public:
  // The spare, emptied, if there is one and it holds `capacity`; else a block
  // of the warm set or a new one of at least `capacity`; empty when the
  // system has no room.
  MessageBlock take(std::size_t capacity);
  // Shares `block` with a message's owners: the last of them hands it back,
  // to be the spare if the reader is not quiet and it is larger than the
  // spare; the other goes to the warm set.
  std::shared_ptr<const MessageBlock> hand_out(MessageBlock block);
  // The reader is quiet (or gone): the spare goes to the warm set, and so
  // does each block handed back until the next take().
  void release();

 private:
  void give_back(MessageBlock block);

  std::mutex mu_;
  MessageBlock spare_;
  bool quiet_ = false;
};

}  // namespace zorv::ws::impl
