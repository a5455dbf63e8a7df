#include "zorv/rt/large_buffers.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <mutex>
#include <vector>

namespace zorv::rt::large_buffers {
namespace {

struct Kept {
  std::mutex mu;
  std::vector<std::string> buffers;  // by capacity, smallest first
  std::size_t bytes = 0;
  std::chrono::steady_clock::time_point last_take{};
  // Large buffers freed (not kept) since the heap was last trimmed, and when.
  std::size_t freed_since_trim = 0;
  std::chrono::steady_clock::time_point last_trim{};
};

// A burst frees more large buffers than are kept; the allocator keeps what
// they took unless the heap is trimmed (it keeps even whole free pages in
// the heaps of other threads). Trimmed at most every kTrimPause, once as
// much as the kept buffers hold has been freed.
constexpr std::chrono::milliseconds kTrimPause{100};

void trim_if_due(Kept& k, std::size_t freed) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard l(k.mu);
    k.freed_since_trim += freed;
    if (k.freed_since_trim < kKeptBytes || now - k.last_trim < kTrimPause) return;
    k.freed_since_trim = 0;
    k.last_trim = now;
  }
  ::malloc_trim(0);
}

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The whole huge pages within the `n` bytes at `begin`: [first, last), empty
// when last <= first.
struct HugePages {
  std::uintptr_t first, last;
};
HugePages whole_huge_pages(std::uintptr_t begin, std::size_t n) noexcept {
  return {(begin + kHugePage - 1) & ~(kHugePage - 1), (begin + n) & ~(kHugePage - 1)};
}

}  // namespace

// Only whole 2 MiB pages of the buffer's own: memory beside it is left as
// the allocator has it.
void advise_huge_pages(void* p, std::size_t n) noexcept {
  const HugePages pages = whole_huge_pages(reinterpret_cast<std::uintptr_t>(p), n);
  if (pages.last > pages.first)
    ::madvise(reinterpret_cast<void*>(pages.first), pages.last - pages.first, MADV_HUGEPAGE);
}

std::size_t resident_bound(const char* data, std::size_t size, std::size_t capacity) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const HugePages pages = whole_huge_pages(begin, capacity);
  const std::uintptr_t end = begin + size;
  if (size == 0 || end <= pages.first || end > pages.last) return size;
  return ((end + kHugePage - 1) & ~(kHugePage - 1)) - begin;
}

namespace {

Kept& kept() {
  static Kept* k = new Kept;  // never destroyed: callers may run during exit
  return *k;
}

}  // namespace

std::string take(std::size_t capacity) {
  Kept& k = kept();
  {
    std::lock_guard l(k.mu);
    k.last_take = std::chrono::steady_clock::now();
    auto it = std::find_if(k.buffers.begin(), k.buffers.end(),
                           [&](const std::string& b) { return b.capacity() >= capacity; });
    if (it != k.buffers.end()) {
      std::string out = std::move(*it);
      k.buffers.erase(it);
      k.bytes -= out.capacity();
      return out;
    }
  }
  std::string out;
  out.reserve(capacity);
  advise_huge_pages(out.data(), capacity);
  return out;
}

void give_back(std::string& buffer) {
  std::string mine;
  mine.swap(buffer);
  if (mine.capacity() < kLarge) return;
  mine.clear();
  Kept& k = kept();
  {
    std::lock_guard l(k.mu);
    if (k.bytes + mine.capacity() <= kKeptBytes) {
      k.bytes += mine.capacity();
      auto at = std::find_if(k.buffers.begin(), k.buffers.end(),
                             [&](const std::string& b) { return b.capacity() >= mine.capacity(); });
      k.buffers.insert(at, std::move(mine));
      return;
    }
  }
  const std::size_t freed = mine.capacity();
  std::string().swap(mine);
  trim_if_due(k, freed);
}

std::size_t release_if_quiet(std::chrono::steady_clock::duration quiet) {
  std::vector<std::string> freed;
  Kept& k = kept();
  std::size_t bytes = 0;
  {
    std::lock_guard l(k.mu);
    if (k.buffers.empty() || std::chrono::steady_clock::now() - k.last_take < quiet) return 0;
    freed.swap(k.buffers);
    bytes = std::exchange(k.bytes, 0);
    k.freed_since_trim = 0;
    k.last_trim = std::chrono::steady_clock::now();
  }
  freed.clear();
  ::malloc_trim(0);
  return bytes;
}

std::size_t kept_bytes() {
  Kept& k = kept();
  std::lock_guard l(k.mu);
  return k.bytes;
}

}  // namespace zorv::rt::large_buffers
