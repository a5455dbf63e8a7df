#include "zorv/rt/large_buffers.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zorv::rt::large_buffers {
namespace {

using clock = std::chrono::steady_clock;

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

// `n` rounded up to whole pages of the kind (at least one); 0 when that does
// not fit. A block of huge pages is whole huge pages: a 1 MiB one would
// otherwise have none and fault in 256 small pages where one would do.
std::size_t page_rounded(std::size_t n, Pages pages) noexcept {
  const std::size_t page = pages == Pages::Huge ? kHugePage : page_size();
  if (n > static_cast<std::size_t>(-1) - 2 * kHugePage) return 0;
  return (std::max<std::size_t>(n, 1) + page - 1) / page * page;
}

std::atomic<std::size_t> g_mapped{0};

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

constexpr std::size_t kMaxShares = 4;
// A thread faults in at least this much of small pages: about 0.1 ms of
// faults, some times what its start costs.
constexpr std::size_t kSmallPagesShare = std::size_t{256} << 10;

// [first, last) cut at boundaries of `align` (a power of two) into shares of
// at least `least` (as much or more), at most kMaxShares of them and no more
// than the cores: their bounds, and how many.
struct Shares {
  std::uintptr_t bounds[kMaxShares + 1];
  std::size_t count;
};
Shares cut_into_shares(std::uintptr_t first, std::uintptr_t last, std::size_t least, std::size_t align) noexcept {
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t length = last - first;
  Shares s{};
  s.count = std::min({kMaxShares, cores, std::max<std::size_t>(1, length / least)});
  // A share is `align` or longer, so rounding down keeps them in order.
  s.bounds[0] = first;
  for (std::size_t i = 1; i < s.count; ++i) s.bounds[i] = (first + length / s.count * i) & ~(align - 1);
  s.bounds[s.count] = last;
  return s;
}

void populate(std::uintptr_t lo, std::uintptr_t hi) noexcept {
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
}

// Runs `work(lo, hi)` over [first, last) in shares of at least kShare: one on
// this thread, the others on threads of their own. Returns once all are done.
// A share whose thread cannot start runs here.
template <class Work>
void in_shares(std::uintptr_t first, std::uintptr_t last, const Work& work) noexcept {
  const Shares shares = cut_into_shares(first, last, kShare, kHugePage);
  const std::uintptr_t* bounds = shares.bounds;
  std::thread helpers[kMaxShares - 1];
  for (std::size_t i = 1; i < shares.count; ++i) {
    try {
      helpers[i - 1] = std::thread([&work, lo = bounds[i], hi = bounds[i + 1]] { work(lo, hi); });
    } catch (const std::system_error&) {
      work(bounds[i], bounds[i + 1]);
    }
  }
  work(bounds[0], bounds[1]);
  for (std::thread& t : helpers)
    if (t.joinable()) t.join();
}

// A block of small pages has them for its first huge page's worth, and huge
// ones past it: a peer that trickles holds what it sent there, one that has
// sent more than 2 MiB at most twice what it sent, and a large message
// faults in one page per 2 MiB of most of its bytes.
void advise_small_pages(char* data, std::size_t length) noexcept {
  ::madvise(data, std::min<std::size_t>(length, kHugePage), MADV_NOHUGEPAGE);
  if (length > kHugePage) advise_fresh_pages(data + kHugePage, length - kHugePage);
}

// A mapping of `length` bytes (a multiple of the page) with `pages`' advice;
// huge ones start on a huge page boundary, so every whole 2 MiB of them can be
// a huge page. Null when the system refuses.
char* map_pages(std::size_t length, Pages pages) noexcept {
  const std::size_t spare = pages == Pages::Huge ? kHugePage : 0;
  void* p = ::mmap(nullptr, length + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  auto begin = reinterpret_cast<std::uintptr_t>(p);
  if (pages == Pages::Huge) {
    const auto raw = begin;
    begin = (raw + kHugePage - 1) & ~(kHugePage - 1);
    if (begin > raw) ::munmap(p, begin - raw);
    const std::uintptr_t end = begin + length;
    if (raw + length + spare > end) ::munmap(reinterpret_cast<void*>(end), raw + length + spare - end);
    advise_fresh_pages(reinterpret_cast<void*>(begin), length);
  } else {
    advise_small_pages(reinterpret_cast<char*>(begin), length);
  }
  g_mapped.fetch_add(length, std::memory_order_relaxed);
  return reinterpret_cast<char*>(begin);
}

void unmap_pages(char* data, std::size_t length) noexcept {
  ::munmap(data, length);
  g_mapped.fetch_sub(length, std::memory_order_relaxed);
}

std::chrono::milliseconds period_from_environment() noexcept {
  const char* text = std::getenv("ZORV_MEMORY_WARM_MS");
  if (!text) return kDefaultWarmPeriod;
  const std::string_view s(text);
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  // Unreadable, or beyond any sensible wait: the default.
  if (ec != std::errc() || end != s.data() + s.size() || ms > std::uint64_t{365} * 24 * 3600 * 1000)
    return kDefaultWarmPeriod;
  return std::chrono::milliseconds(ms);
}

// The warm set. Its expiry thread runs while it keeps blocks and ends once it
// is empty; the set is never destroyed, as users may run during exit.
struct WarmSet {
  std::mutex mu;  // every field below
  std::condition_variable changed;
  std::vector<Block> blocks;  // by capacity, smallest first
  std::size_t bytes = 0;
  clock::time_point last_take{};
  std::chrono::milliseconds period = period_from_environment();
  bool expiring = false;  // the expiry thread runs

  // Requires mu; `gone` takes the blocks, to be unmapped outside the lock.
  std::size_t empty_locked(std::vector<Block>& gone) {
    gone.swap(blocks);
    return std::exchange(bytes, 0);
  }

  void expire() {
    std::unique_lock l(mu);
    while (!blocks.empty()) {
      const clock::time_point due = last_take + period;
      if (clock::now() < due) {
        changed.wait_until(l, due);
        continue;
      }
      std::vector<Block> gone;
      empty_locked(gone);
      l.unlock();
      gone.clear();
      l.lock();
    }
    expiring = false;
  }

  // Requires mu.
  void start_expiry_locked() {
    if (expiring) return;
    try {
      std::thread([this] { expire(); }).detach();
      expiring = true;
    } catch (const std::system_error&) {
      // No thread to be had: the blocks are kept only until the next take
      // or give-back looks, and until then they are within the bound.
    }
  }
};

WarmSet& warm();

// A child of fork() has no expiry thread, and the set's lock may have been
// taken by a thread that is not there: the forking thread holds it across
// the fork, and the child makes it and the set anew without the blocks,
// which are its own copies to unmap.
void before_fork() { warm().mu.lock(); }
void after_fork_in_parent() { warm().mu.unlock(); }
void after_fork_in_child();

WarmSet* g_warm = nullptr;

WarmSet& warm() {
  static WarmSet* w = [] {
    g_warm = new WarmSet;
    ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return g_warm;
  }();
  return *w;
}

void after_fork_in_child() {
  WarmSet* inherited = g_warm;
  std::vector<Block> blocks = std::move(inherited->blocks);
  const std::chrono::milliseconds period = inherited->period;
  // The old lock and condition stay unused (leaked on purpose): their state
  // names threads of the parent.
  inherited = new (inherited) WarmSet;
  inherited->period = period;
  blocks.clear();
}

}  // namespace

Block Block::map(std::size_t capacity, Pages pages) noexcept {
  const std::size_t length = page_rounded(capacity, pages);
  Block b;
  if (length == 0) return b;
  b.data_ = map_pages(length, pages);
  if (b.data_) {
    b.capacity_ = length;
    b.pages_ = pages;
  }
  return b;
}

Block::~Block() {
  if (data_) unmap_pages(data_, capacity_);
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      faulted_(std::exchange(other.faulted_, 0)),
      pages_(other.pages_) {}

Block& Block::operator=(Block&& other) noexcept {
  Block gone(std::move(*this));
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  faulted_ = std::exchange(other.faulted_, 0);
  pages_ = other.pages_;
  return *this;
}

void Block::append(std::string_view bytes) noexcept {
  if (bytes.empty()) return;
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

bool Block::grow(std::size_t capacity) noexcept {
  if (capacity <= capacity_) return true;
  const std::size_t length = page_rounded(capacity, pages_);
  if (length == 0) return false;
  if (data_ && ::mremap(data_, capacity_, length, 0) != MAP_FAILED) {
    g_mapped.fetch_add(length - capacity_, std::memory_order_relaxed);
    if (pages_ == Pages::Huge)
      advise_fresh_pages(data_, length);
    else
      advise_small_pages(data_, length);
    capacity_ = length;
    return true;
  }
  Block bigger = map(length, pages_);
  if (!bigger.data_) return false;
  bigger.append(view());
  bigger.faulted_ = bigger.size_;
  *this = std::move(bigger);
  return true;
}

Block Block::take_pages_of(void* p, std::size_t n) noexcept {
  const HugePages pages = whole_huge_pages(reinterpret_cast<std::uintptr_t>(p), n);
  Block b;
  if (pages.last > pages.first) {
    const std::size_t length = pages.last - pages.first;
    // Onto a huge page boundary, so whole huge pages move as they are.
    Block to = map(length, Pages::Huge);
    if (to.data_ && ::mremap(reinterpret_cast<void*>(pages.first), length, length,
                             MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to.data_) != MAP_FAILED) {
      b = std::move(to);
      b.faulted_ = length;  // the owner's bytes were written whole
    }
  }
  // The pages at the ends, and all of them when none moved.
  drop_pages(p, n);
  return b;
}

bool Block::move_pages_to(void* p, std::size_t n) noexcept {
  const HugePages pages = whole_huge_pages(reinterpret_cast<std::uintptr_t>(p), n);
  if (pages_ != Pages::Huge || pages.last <= pages.first) return false;
  const std::size_t length = pages.last - pages.first;
  if (length > capacity_ ||
      ::mremap(data_, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(pages.first)) ==
          MAP_FAILED)
    return false;
  // What moved is the other owner's now; the rest of the block goes.
  if (capacity_ > length) ::munmap(data_ + length, capacity_ - length);
  g_mapped.fetch_sub(capacity_, std::memory_order_relaxed);
  data_ = nullptr;
  size_ = capacity_ = faulted_ = 0;
  return true;
}

bool fresh_pages_are_huge() noexcept {
  static const bool huge = !host_takes_back_free_memory("/sys/bus/virtio/devices");
  return huge;
}

std::size_t FaultAhead::piece() noexcept {
  // Whole huge pages where fresh memory has them; else small pages, which
  // fault in fast, in pieces large enough to be worth a thread's turn.
  return fresh_pages_are_huge() ? kHugePage : kSmallPagesShare;
}

void FaultAhead::reach(const Block& block, std::size_t n) noexcept {
  n = std::min(n, block.capacity());
  const std::size_t from = std::max(reached_, block.faulted());
  if (n <= from || stamp_.inherited()) return;
  reached_ = n;
  const auto base = reinterpret_cast<std::uintptr_t>(block.data());
  std::unique_lock l(mu_);
  if (next_ == 0) next_ = base + from;  // the first call since finish()
  end_ = base + n;
  piece_ = piece();
  std::size_t wanted = (end_ - next_ + piece_ - 1) / piece_;
  for (std::size_t i = 0; i < kThreads && wanted > 0; ++i) {
    if (threads_[i].joinable() && !ended_[i]) {
      --wanted;  // running, and takes its share of what is new
      continue;
    }
    if (threads_[i].joinable()) {
      l.unlock();  // it has left its loop: the join is short
      threads_[i].join();
      l.lock();
    }
    ended_[i] = false;
    try {
      threads_[i] = std::thread([this, i] { work(i); });
      --wanted;
    } catch (const std::system_error&) {
      ended_[i] = true;
      break;
    }
  }
  // No thread could start: one piece here, so the reader still gains.
  if (wanted > 0 && std::none_of(threads_, threads_ + kThreads, [](const std::thread& t) { return t.joinable(); })) {
    const std::uintptr_t lo = next_, hi = std::min(end_, next_ + piece_);
    next_ = hi;
    l.unlock();
    populate(lo, hi);
  }
}

void FaultAhead::work(std::size_t slot) noexcept {
  std::unique_lock l(mu_);
  while (next_ < end_) {
    const std::uintptr_t lo = next_, hi = std::min(end_, next_ + piece_);
    next_ = hi;
    l.unlock();
    populate(lo, hi);
    l.lock();
  }
  ended_[slot] = true;
}

void FaultAhead::finish() noexcept {
  // In a child made by fork() the threads are the parent's: not this
  // process's to wait for, nor its lock to take.
  if (stamp_.inherited()) {
    for (std::thread& t : threads_)
      if (t.joinable()) t.detach();
    reached_ = 0;
    return;
  }
  {
    std::lock_guard l(mu_);
    end_ = next_;
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  std::fill(std::begin(ended_), std::end(ended_), false);
  next_ = end_ = 0;
  reached_ = 0;
}

bool host_takes_back_free_memory(const char* devices) noexcept {
  DIR* dir = ::opendir(devices);
  if (!dir) return false;
  bool reporting = false;
  // A memory balloon (virtio device 5) that offers free page reporting
  // (feature bit 5; the features file is one 0 or 1 per bit).
  auto read = [](const std::string& path, char* out, std::size_t size) -> std::string_view {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, out, size);
    ::close(fd);
    return n > 0 ? std::string_view(out, static_cast<std::size_t>(n)) : std::string_view();
  };
  try {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string at = std::string(devices) + "/" + e->d_name;
      char device[16], features[8];
      const std::string_view id = read(at + "/device", device, sizeof device);
      const std::string_view bits = read(at + "/features", features, sizeof features);
      if (id.starts_with("0x0005") && bits.size() > 5 && bits[5] == '1') reporting = true;
    }
  } catch (const std::bad_alloc&) {
  }
  ::closedir(dir);
  return reporting;
}

// Only whole 2 MiB pages of the buffer's own: memory beside it is left as
// its owner has it.
void advise_fresh_pages(void* p, std::size_t n) noexcept {
  const HugePages pages = whole_huge_pages(reinterpret_cast<std::uintptr_t>(p), n);
  if (pages.last > pages.first)
    ::madvise(reinterpret_cast<void*>(pages.first), pages.last - pages.first,
              fresh_pages_are_huge() ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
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

Block take(std::size_t capacity, Pages pages) noexcept {
  WarmSet& w = warm();
  {
    std::lock_guard l(w.mu);
    w.last_take = clock::now();
    // A block of small pages serves either kind; one of huge pages only
    // those that ask for them.
    auto it = std::find_if(w.blocks.begin(), w.blocks.end(), [&](const Block& b) {
      return b.capacity() >= capacity && (pages == Pages::Huge || b.pages() == Pages::Small);
    });
    if (it != w.blocks.end()) {
      Block out = std::move(*it);
      w.blocks.erase(it);
      w.bytes -= out.capacity();
      return out;
    }
  }
  return Block::map(capacity, pages);
}

namespace {

// A kept block of huge pages of at least `capacity`, never a new one; empty
// when none is kept.
Block take_kept(std::size_t capacity) noexcept {
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  auto it = std::find_if(w.blocks.begin(), w.blocks.end(),
                         [&](const Block& b) { return b.capacity() >= capacity && b.pages() == Pages::Huge; });
  if (it == w.blocks.end()) return Block();
  w.last_take = clock::now();
  Block out = std::move(*it);
  w.blocks.erase(it);
  w.bytes -= out.capacity();
  return out;
}

// The warm set would keep `n` more bytes now.
bool room_for(std::size_t n) noexcept {
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  return w.period.count() > 0 && w.bytes + n <= kWarmBytes;
}

}  // namespace

void give_back(Block& block) noexcept {
  Block mine = std::move(block);
  if (mine.capacity() == 0) return;
  mine.faulted_ = std::max(mine.faulted_, mine.size());
  mine.set_size(0);
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  // Unmapped as `mine` goes, after the lock.
  if (w.bytes + mine.capacity() > kWarmBytes || w.period.count() == 0) return;
  w.bytes += mine.capacity();
  auto at = std::find_if(w.blocks.begin(), w.blocks.end(),
                         [&](const Block& b) { return b.capacity() >= mine.capacity(); });
  try {
    w.blocks.insert(at, std::move(mine));
  } catch (const std::bad_alloc&) {
    w.bytes -= mine.capacity();
    return;
  }
  w.start_expiry_locked();
}

void fill(void* p, std::string_view from) noexcept {
  const std::size_t n = from.size();
  const auto to = reinterpret_cast<std::uintptr_t>(p);
  const HugePages pages = whole_huge_pages(to, n);
  if (pages.last > pages.first) {
    Block warm = take_kept(pages.last - pages.first);
    if (warm.capacity() > 0) {
      if (warm.move_pages_to(p, n)) {
        std::memcpy(p, from.data(), n);
        return;
      }
      give_back(warm);
    }
  }
  advise_fresh_pages(p, n);
  // Fresh pages' faults wait on the system, not on the memory's speed: in
  // shares they overlap.
  in_shares(to, to + n, [&](std::uintptr_t lo, std::uintptr_t hi) {
    std::memcpy(reinterpret_cast<char*>(lo), from.data() + (lo - to), hi - lo);
  });
}

void give_back_pages_of(void* p, std::size_t n) noexcept {
  if (!room_for(n)) {
    drop_pages(p, n);
    return;
  }
  Block pages = Block::take_pages_of(p, n);
  give_back(pages);
}

std::size_t release_if_quiet(std::chrono::steady_clock::duration quiet) {
  std::vector<Block> gone;
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  if (w.blocks.empty() || clock::now() - w.last_take < quiet) return 0;
  return w.empty_locked(gone);
}

std::size_t kept_bytes() {
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  return w.bytes;
}

std::size_t mapped_bytes() { return g_mapped.load(std::memory_order_relaxed); }

std::chrono::milliseconds warm_period() {
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  return w.period;
}

void set_warm_period(std::chrono::milliseconds period) {
  WarmSet& w = warm();
  std::lock_guard l(w.mu);
  w.period = std::max(period, std::chrono::milliseconds(0));
  w.changed.notify_all();
}

}  // namespace zorv::rt::large_buffers
