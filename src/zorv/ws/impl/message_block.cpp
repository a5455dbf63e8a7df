#include "zorv/ws/impl/message_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace zorv::ws::impl {

namespace {

// `n` rounded up to whole pages; 0 when that does not fit a size.
std::size_t page_rounded(std::size_t n) noexcept {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (n > static_cast<std::size_t>(-1) - page) return 0;
  return (n + page - 1) / page * page;
}

}  // namespace

std::unique_ptr<MessageBlock> MessageBlock::make(std::size_t capacity) noexcept {
  const std::size_t bytes = page_rounded(capacity == 0 ? 1 : capacity);
  if (bytes == 0) return nullptr;
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Small pages only: a huge page would make the first byte written into it
  // hold 2 MiB, more than a peer that trickles its message has sent.
  ::madvise(p, bytes, MADV_NOHUGEPAGE);
  std::unique_ptr<MessageBlock> block(new (std::nothrow) MessageBlock(static_cast<char*>(p), bytes));
  if (!block) ::munmap(p, bytes);
  return block;
}

MessageBlock::~MessageBlock() { ::munmap(data_, capacity_); }

bool MessageBlock::grow(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  const std::size_t bytes = page_rounded(capacity);
  if (bytes == 0) return false;
  // In place where the addresses after the block are free; else into new
  // pages, with a copy. (A move by the kernel would leave the sanitizers'
  // record of the old addresses behind for whatever is mapped there next.)
  if (::mremap(data_, capacity_, bytes, 0) != MAP_FAILED) {
    capacity_ = bytes;
    return true;
  }
  auto bigger = make(bytes);
  if (!bigger) return false;
  std::memcpy(bigger->data_, data_, size_);
  std::swap(data_, bigger->data_);
  std::swap(capacity_, bigger->capacity_);
  return true;
}

std::unique_ptr<MessageBlock> ReaderBlocks::take(std::size_t capacity) {
  std::unique_ptr<MessageBlock> block;
  {
    std::lock_guard l(mu_);
    quiet_ = false;
    block = std::move(spare_);
  }
  if (!block) return MessageBlock::make(capacity);
  block->clear();
  if (!block->grow(capacity)) return nullptr;
  return block;
}

std::shared_ptr<const MessageBlock> ReaderBlocks::hand_out(std::unique_ptr<MessageBlock> block) {
  return std::shared_ptr<const MessageBlock>(block.release(), [weak = weak_from_this()](const MessageBlock* p) {
    std::unique_ptr<MessageBlock> owned(const_cast<MessageBlock*>(p));
    if (auto self = weak.lock()) self->give_back(std::move(owned));
  });
}

void ReaderBlocks::give_back(std::unique_ptr<MessageBlock> block) {
  std::lock_guard l(mu_);
  // The block not kept is freed outside the lock, when `block` goes.
  if (!quiet_ && (!spare_ || block->capacity() > spare_->capacity())) spare_.swap(block);
}

void ReaderBlocks::release() {
  std::unique_ptr<MessageBlock> spare;
  std::lock_guard l(mu_);
  quiet_ = true;
  spare = std::move(spare_);
}

}  // namespace zorv::ws::impl
