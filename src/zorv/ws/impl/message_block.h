// Private to ws/: the memory of the large messages a server's reader reads.
//
// A large message is read straight into a MessageBlock: pages mapped for it
// alone, grown in place where the addresses after them are free (else into
// new pages, with a copy) and unmapped when the block goes, so its memory goes back to the system the
// moment it is freed. (glibc would keep such a block in its heaps once one
// of that size was freed, and a server would then keep the memory of its
// busiest moment.) Only pages written to become resident: a block holds what
// the peer sent into it, rounded up to a page.
//
// ReaderBlocks is one reader's: the block the owners of its last large
// message hand back is kept (its spare) for the next one, so a stream of
// large messages faults in no fresh pages; once the reader has been quiet a
// while, release() frees the spare, and the blocks handed back after it,
// until the reader takes a block again. The reader calls take() and
// release() on its own thread; a message's last owner hands its block back
// on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace zorv::ws::impl {

class MessageBlock {
 public:
  // At least `capacity` bytes (rounded up to pages), none written yet; null
  // when the system has no room.
  static std::unique_ptr<MessageBlock> make(std::size_t capacity) noexcept;
  ~MessageBlock();
  MessageBlock(const MessageBlock&) = delete;
  MessageBlock& operator=(const MessageBlock&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return size_; }
  // The room after the bytes written so far.
  char* end() noexcept { return data_ + size_; }
  std::size_t room() const noexcept { return capacity_ - size_; }
  // `n` more bytes were written at end().
  void commit(std::size_t n) noexcept { size_ += n; }
  void clear() noexcept { size_ = 0; }
  // At least `capacity` bytes, the written ones kept; false (and the block
  // unchanged) when the system has no room.
  bool grow(std::size_t capacity) noexcept;
  std::string_view bytes() const noexcept { return {data_, size_}; }

 private:
  MessageBlock(char* data, std::size_t capacity) noexcept : data_(data), capacity_(capacity) {}

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

class ReaderBlocks : public std::enable_shared_from_this<ReaderBlocks> {
 public:
  // The spare, emptied, if there is one, grown to `capacity` if smaller;
  // else a new block of `capacity`; null when the system has no room. Blocks
  // handed back are kept again.
  std::unique_ptr<MessageBlock> take(std::size_t capacity);
  // Shares `block` with a message's owners: the last of them hands it back,
  // to be kept if it is larger than the spare and the reader is not quiet.
  std::shared_ptr<const MessageBlock> hand_out(std::unique_ptr<MessageBlock> block);
  // The reader is quiet (or gone): the spare is freed, and so is each block
  // handed back until the next take().
  void release();

 private:
  void give_back(std::unique_ptr<MessageBlock> block);

  std::mutex mu_;
  std::unique_ptr<MessageBlock> spare_;
  bool quiet_ = false;
};

}  // namespace zorv::ws::impl
