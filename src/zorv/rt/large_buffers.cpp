#include "zorv/rt/large_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace zorv::rt::large_buffers {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The whole huge pages within the `n` bytes at `begin`: [first, last), empty
// when last <= first.
struct HugePages {
  std::uintptr_t first, last;
};
HugePages whole_huge_pages(std::uintptr_t begin, std::size_t n) noexcept {
  return {(begin + kHugePage - 1) & ~(kHugePage - 1), (begin + n) & ~(kHugePage - 1)};
}

std::size_t page_size() noexcept {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::atomic<std::size_t> g_mapped{0};

struct Kept {
  std::mutex mu;
  std::vector<Block> blocks;  // by capacity, smallest first
  std::size_t bytes = 0;
  std::chrono::steady_clock::time_point last_take{};
};

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: callers may run during exit
  return *k;
}

}  // namespace

// Mapped with a huge page's worth to spare, then cut to start on a huge page
// boundary, so every whole 2 MiB of it can be a huge page.
Block::Block(std::size_t capacity) {
  const std::size_t page = page_size();
  const std::size_t length = (std::max<std::size_t>(capacity, 1) + page - 1) / page * page;
  void* p = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  const auto raw = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (raw + kHugePage - 1) & ~(kHugePage - 1);
  if (begin > raw) ::munmap(p, begin - raw);
  const std::uintptr_t end = begin + length;
  if (raw + length + kHugePage > end) ::munmap(reinterpret_cast<void*>(end), raw + length + kHugePage - end);
  data_ = reinterpret_cast<char*>(begin);
  capacity_ = length;
  advise_huge_pages(data_, capacity_);
  g_mapped.fetch_add(capacity_, std::memory_order_relaxed);
}

Block::~Block() {
  if (!data_) return;
  ::munmap(data_, capacity_);
  g_mapped.fetch_sub(capacity_, std::memory_order_relaxed);
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
  Block gone(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  return *this;
}

void Block::append(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Only whole 2 MiB pages of the buffer's own: memory beside it is left as
// its owner has it.
void advise_huge_pages(void* p, std::size_t n) noexcept {
  const HugePages pages = whole_huge_pages(reinterpret_cast<std::uintptr_t>(p), n);
  if (pages.last > pages.first)
    ::madvise(reinterpret_cast<void*>(pages.first), pages.last - pages.first, MADV_HUGEPAGE);
}

void drop_pages(void* p, std::size_t n) noexcept {
  const std::uintptr_t page = page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
  const std::uintptr_t last = (begin + n) & ~(page - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

std::size_t resident_bound(const char* data, std::size_t size, std::size_t capacity) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const HugePages pages = whole_huge_pages(begin, capacity);
  const std::uintptr_t end = begin + size;
  if (size == 0 || end <= pages.first || end > pages.last) return size;
  return ((end + kHugePage - 1) & ~(kHugePage - 1)) - begin;
}

Block take(std::size_t capacity) {
  Kept& k = kept();
  {
    std::lock_guard l(k.mu);
    k.last_take = std::chrono::steady_clock::now();
    auto it = std::find_if(k.blocks.begin(), k.blocks.end(),
                           [&](const Block& b) { return b.capacity() >= capacity; });
    if (it != k.blocks.end()) {
      Block out = std::move(*it);
      k.blocks.erase(it);
      k.bytes -= out.capacity();
      return out;
    }
  }
  return Block(capacity);
}

void give_back(Block& block) {
  Block mine = std::move(block);
  if (mine.capacity() == 0) return;
  mine.set_size(0);
  Kept& k = kept();
  std::lock_guard l(k.mu);
  if (k.bytes + mine.capacity() > kKeptBytes) return;  // unmapped as `mine` goes, after the lock
  k.bytes += mine.capacity();
  auto at = std::find_if(k.blocks.begin(), k.blocks.end(),
                         [&](const Block& b) { return b.capacity() >= mine.capacity(); });
  k.blocks.insert(at, std::move(mine));
}

std::size_t release_if_quiet(std::chrono::steady_clock::duration quiet) {
  std::vector<Block> freed;
  Kept& k = kept();
  {
    std::lock_guard l(k.mu);
    if (k.blocks.empty() || std::chrono::steady_clock::now() - k.last_take < quiet) return 0;
    freed.swap(k.blocks);
    return std::exchange(k.bytes, 0);
  }
}

std::size_t kept_bytes() {
  Kept& k = kept();
  std::lock_guard l(k.mu);
  return k.bytes;
}

std::size_t mapped_bytes() { return g_mapped.load(std::memory_order_relaxed); }

}  // namespace zorv::rt::large_buffers
