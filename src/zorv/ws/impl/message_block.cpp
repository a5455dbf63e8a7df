/*
 * Keeps at most one spare block for the reader: take reuses it when large enough, the last holder
 * of a message returns its block through hand_out's deleter, and release empties the spare.
 */
#include "zorv/ws/impl/message_block.h"

#include <utility>

namespace zorv::ws::impl {

namespace blocks = rt::large_buffers;

MessageBlock ReaderBlocks::take(std::size_t capacity) {
  MessageBlock block;
  {
    std::lock_guard l(mu_);
    quiet_ = false;
    if (spare_.capacity() >= capacity) block = std::move(spare_);
  }
  if (block.capacity() == 0) return blocks::take(capacity, blocks::Pages::Small);
  block.set_size(0);
  return block;
}

std::shared_ptr<const MessageBlock> ReaderBlocks::hand_out(MessageBlock block) {
  auto owned = std::make_unique<MessageBlock>(std::move(block));
  // Captures only a weak reference, so a message may outlive the ReaderBlocks.
  return std::shared_ptr<const MessageBlock>(owned.release(), [weak = weak_from_this()](const MessageBlock* p) {
    std::unique_ptr<MessageBlock> back(const_cast<MessageBlock*>(p));
    if (auto self = weak.lock())
      self->give_back(std::move(*back));
    else
      blocks::give_back(*back);
  });
}

void ReaderBlocks::give_back(MessageBlock block) {
  {
    std::lock_guard l(mu_);
    // The larger block stays as spare and the smaller goes on below; once release has set quiet_,
    // nothing is kept until the next take.
    if (!quiet_ && block.capacity() > spare_.capacity()) std::swap(spare_, block);
  }
  blocks::give_back(block);  // outside the lock: it may unmap
}

void ReaderBlocks::release() {
  MessageBlock spare;
  {
    std::lock_guard l(mu_);
    quiet_ = true;
    spare = std::move(spare_);
  }
  blocks::give_back(spare);
}

}  // namespace zorv::ws::impl
