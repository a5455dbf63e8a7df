#include "zorv/rt/large_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorv::rt::large_buffers {
namespace {

using namespace std::chrono_literals;

// Starts from nothing kept (what earlier tests gave back goes).
void forget_kept() { release_if_quiet(0s); }

TEST(LargeBuffers, AGivenBackBlockIsTakenAgainByTheNextThatFits) {
  forget_kept();
  Block big = take(2 * kLarge, Pages::Huge);
  EXPECT_GE(big.capacity(), 2 * kLarge);
  big.append("some bytes");
  const char* memory = big.data();
  give_back(big);
  EXPECT_EQ(big.capacity(), 0u);
  Block small_need = take(kLarge, Pages::Huge);  // the kept one is large enough
  EXPECT_EQ(small_need.data(), memory);
  EXPECT_EQ(small_need.size(), 0u);
  Block more = take(4 * kLarge, Pages::Huge);  // none kept is large enough: a new one
  EXPECT_NE(more.data(), memory);
  EXPECT_GE(more.capacity(), 4 * kLarge);
}

// Blocks of huge pages start on a huge page boundary and are whole huge
// pages; what is mapped is counted until it is unmapped.
TEST(LargeBuffers, BlocksAreMappingsOfTheirOwnUnmappedWhenBeyondTheWarmBound) {
  forget_kept();
  const std::size_t mapped = mapped_bytes();
  std::vector<Block> many;
  for (std::size_t i = 0; i < kWarmBytes / kLarge + 8; ++i) {
    many.push_back(take(kLarge + 1, Pages::Huge));
    ASSERT_GT(many.back().capacity(), 0u);
  }
  for (const Block& b : many) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % (std::uintptr_t{2} << 20), 0u);
    EXPECT_EQ(b.capacity(), std::size_t{2} << 20);
  }
  EXPECT_EQ(mapped_bytes(), mapped + many.size() * (std::size_t{2} << 20));
  for (Block& b : many) give_back(b);
  EXPECT_LE(kept_bytes(), kWarmBytes);
  EXPECT_EQ(kept_bytes(), kWarmBytes);
  EXPECT_EQ(mapped_bytes(), mapped + kept_bytes());  // those beyond are gone
  forget_kept();
  EXPECT_EQ(mapped_bytes(), mapped);
}

TEST(LargeBuffers, WhatIsKeptGoesOnlyOnceNoneWasTakenForTheQuietTime) {
  forget_kept();
  Block b = take(kLarge, Pages::Huge);
  give_back(b);
  EXPECT_EQ(release_if_quiet(1h), 0u);  // taken just now
  EXPECT_GT(kept_bytes(), 0u);
  EXPECT_GE(release_if_quiet(0s), kLarge);
  EXPECT_EQ(kept_bytes(), 0u);
}

// Both servers' blocks meet in one set: a block of small pages (a WebSocket
// reader's) serves a request for huge ones, never the other way round, since
// a trickling peer's first byte in a huge page would hold 2 MiB.
TEST(LargeBuffers, OneWarmSetServesBothKindsOfPagesWhereTheyFit) {
  forget_kept();
  Block small = take(2 * kLarge, Pages::Small);
  Block huge = take(2 * kLarge, Pages::Huge);
  ASSERT_GT(small.capacity(), 0u);
  ASSERT_GT(huge.capacity(), 0u);
  const char* small_memory = small.data();
  const char* huge_memory = huge.data();
  give_back(huge);
  Block for_small = take(kLarge, Pages::Small);  // the huge one does not serve it
  EXPECT_NE(for_small.data(), huge_memory);
  EXPECT_EQ(kept_bytes(), 2 * kLarge);
  give_back(small);
  Block for_huge = take(2 * kLarge, Pages::Huge);  // the smallest that fits: the small-page one
  EXPECT_EQ(for_huge.data(), small_memory);
  EXPECT_EQ(for_huge.pages(), Pages::Small);
  forget_kept();
}

// Growth keeps the bytes written, in place where it can and else in a new
// mapping; the count of mapped bytes follows.
TEST(LargeBuffers, AGrowingBlockKeepsItsBytes) {
  for (Pages pages : {Pages::Small, Pages::Huge}) {
    SCOPED_TRACE(pages == Pages::Small ? "small pages" : "huge pages");
    forget_kept();
    const std::size_t mapped = mapped_bytes();
    Block b = Block::map(64 << 10, pages);
    ASSERT_GE(b.capacity(), std::size_t{64} << 10);
    std::string bytes(64 << 10, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    b.append(bytes);
    // A mapping made meanwhile may hold the addresses after it: then it moves.
    ASSERT_TRUE(b.grow(256 << 10));
    Block neighbour = Block::map(64 << 10, pages);
    ASSERT_TRUE(b.grow(8 << 20));
    EXPECT_GE(b.capacity(), std::size_t{8} << 20);
    EXPECT_EQ(b.view(), bytes);
    EXPECT_EQ(mapped_bytes(), mapped + b.capacity() + neighbour.capacity());
    EXPECT_FALSE(b.grow(static_cast<std::size_t>(-1)));  // no room: unchanged
    EXPECT_EQ(b.view(), bytes);
  }
}

// The set empties on its own once no block was taken for the warm period,
// with no server left to look, and the period is the process's setting.
TEST(LargeBuffers, KeptBlocksGoOnTheirOwnAfterTheWarmPeriod) {
  const std::chrono::milliseconds before = warm_period();
  EXPECT_EQ(before, kDefaultWarmPeriod);  // the tests set no ZORV_MEMORY_WARM_MS
  forget_kept();
  set_warm_period(100ms);
  Block b = take(kLarge, Pages::Small);
  give_back(b);
  EXPECT_GT(kept_bytes(), 0u);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (kept_bytes() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(kept_bytes(), 0u);
  // A period of 0 keeps nothing.
  set_warm_period(0ms);
  b = take(kLarge, Pages::Small);
  give_back(b);
  EXPECT_EQ(kept_bytes(), 0u);
  set_warm_period(before);
}

// A child of fork() starts with an empty set of its own and can take and
// give back; the parent's kept blocks stay the parent's.
TEST(LargeBuffers, AForkedChildStartsWithAnEmptyWarmSet) {
  forget_kept();
  Block b = take(kLarge, Pages::Small);
  give_back(b);
  const std::size_t kept = kept_bytes();
  ASSERT_GT(kept, 0u);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = kept_bytes() == 0;
    Block c = take(kLarge, Pages::Small);
    ok = ok && c.capacity() > 0;
    const std::size_t own = c.capacity();
    give_back(c);
    ok = ok && kept_bytes() == own;
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(kept_bytes(), kept);
  forget_kept();
}

// The VmFlags of the mapping that holds `p`, from /proc/self/smaps.
std::string vm_flags_at(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

bool has_flag(const std::string& vm_flags, std::string_view flag) {
  std::istringstream words(vm_flags);
  std::string w;
  while (words >> w)
    if (w == flag) return true;
  return false;
}

// A fresh 16 MiB buffer faults 4096 pages in one by one without huge pages,
// and 8 pages taken back by the host with them where it takes back free
// memory: each asks for the kind that faults in fastest.
TEST(LargeBuffers, NewBuffersAndAdvisedOnesAskForThePagesThatFaultInFastest) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  const char* flag = host_takes_back_free_memory("/sys/bus/virtio/devices") ? "nh" : "hg";
  forget_kept();
  constexpr std::size_t kSize = std::size_t{16} << 20;
  Block taken = take(kSize, Pages::Huge);
  EXPECT_TRUE(has_flag(vm_flags_at(taken.data() + kSize / 2), flag)) << vm_flags_at(taken.data() + kSize / 2);

  // Memory of another owner, as a Python bytes object's is.
  char* other = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(other, nullptr);
  advise_fresh_pages(other, kSize);
  EXPECT_TRUE(has_flag(vm_flags_at(other + kSize / 2), flag)) << vm_flags_at(other + kSize / 2);
  std::free(other);
}

// A host takes back free memory through a memory balloon (virtio device 5)
// that offers free page reporting (feature bit 5).
TEST(LargeBuffers, TheHostTakesBackFreeMemoryOnlyThroughABalloonThatReportsIt) {
  struct Device {
    std::string id, features;
  };
  struct Case {
    const char* name;
    std::vector<Device> devices;
    bool takes_back;
  };
  const Case cases[] = {
      {"a balloon that reports", {{"0x0001", "1100010"}, {"0x0005", "0110010100000000"}}, true},
      {"a balloon that does not", {{"0x0005", "0110000100000000"}}, false},
      {"bit 5 of another device", {{"0x0001", "1111111111"}}, false},
      {"a features file cut short", {{"0x0005", "01100"}}, false},
      {"no devices", {}, false},
  };
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("zorv-virtio-" + std::to_string(::getpid()));
  for (const Case& c : cases) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      const std::filesystem::path at = root / ("virtio" + std::to_string(i));
      std::filesystem::create_directories(at);
      std::ofstream(at / "device") << c.devices[i].id << "\n";
      std::ofstream(at / "features") << c.devices[i].features << "\n";
    }
    EXPECT_EQ(host_takes_back_free_memory(root.c_str()), c.takes_back) << c.name;
  }
  std::filesystem::remove_all(root);
  EXPECT_FALSE(host_takes_back_free_memory(root.c_str())) << "no such folder";
}

// The pages of [from, to) that are resident, counted in small pages.
std::size_t resident_pages(const char* from, const char* to) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((static_cast<std::size_t>(to - from) + page - 1) / page);
  if (::mincore(const_cast<char*>(from), static_cast<std::size_t>(to - from), in.data()) != 0) return 0;
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char b) { return b & 1; }));
}

// Whether `done` holds within 10 s, looked at every millisecond.
template <class Done>
bool within_10s(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A reader's block is faulted in ahead of it as far as it asks and no
// further, on threads of its own, and its bytes are left as they are.
TEST(LargeBuffers, PagesAreFaultedInAheadAsFarAsAsked) {
  constexpr std::size_t M = std::size_t{1} << 20;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  forget_kept();
  Block block = take(16 * M, Pages::Huge);
  ASSERT_GE(block.capacity(), 16 * M);
  block.append("written first");
  FaultAhead ahead;
  ahead.reach(block, 6 * M);
  ahead.reach(block, 4 * M);  // behind what was asked: nothing more
  EXPECT_EQ(ahead.reached(), 6 * M);
  EXPECT_TRUE(within_10s([&] { return resident_pages(block.data(), block.data() + 6 * M) == 6 * M / page; }))
      << resident_pages(block.data(), block.data() + 6 * M);
  ahead.finish();
  EXPECT_EQ(resident_pages(block.data() + 8 * M, block.data() + 16 * M), 0u);
  EXPECT_EQ(block.view(), "written first");
  EXPECT_EQ(ahead.reached(), 0u);
  // Past the block: as far as it goes.
  ahead.reach(block, 64 * M);
  EXPECT_EQ(ahead.reached(), block.capacity());
  EXPECT_TRUE(within_10s([&] {
    return resident_pages(block.data(), block.data() + block.capacity()) == block.capacity() / page;
  }));
  ahead.finish();
}

// A child made by fork() while faults were under way does not wait for the
// parent's threads.
TEST(LargeBuffers, AForkedChildDoesNotWaitForTheParentsFaultsAhead) {
  forget_kept();
  Block block = take(std::size_t{64} << 20, Pages::Huge);
  ASSERT_GT(block.capacity(), 0u);
  FaultAhead ahead;
  ahead.reach(block, block.capacity());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);
    ahead.finish();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ahead.finish();
}

// Fresh memory is copied into in shares on a few threads: every byte lands,
// wherever the buffer starts and however long it is.
TEST(LargeBuffers, AFillOfFreshMemoryCopiesEveryByte) {
  constexpr std::size_t M = std::size_t{1} << 20;
  for (const std::size_t size : {M + 7, 9 * M + 3, 16 * M + 123}) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{4096 + 17}}) {
      forget_kept();
      std::string from(size, '\0');
      for (std::size_t i = 0; i < size; ++i) from[i] = static_cast<char>(i * 7 + i / 4096);
      std::vector<char> to(size + offset + 2, 'x');
      fill(to.data() + offset, from);
      EXPECT_TRUE(std::string_view(to.data() + offset, size) == from) << size << " at " << offset;
      EXPECT_EQ(to[offset + size], 'x') << size << " at " << offset;
      if (offset > 0) {
        EXPECT_EQ(to[offset - 1], 'x') << size << " at " << offset;
      }
    }
  }
}

long minor_faults() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// The whole huge pages of a dead heap buffer go to the warm set as they are,
// and from there into the next large heap buffer, which then needs no fault
// for them; without room in the set they go back to the system.
TEST(LargeBuffers, HeapPagesMoveThroughTheWarmSetWithoutFaults) {
  constexpr std::size_t kSize = (std::size_t{16} << 20) + 123;
  constexpr std::size_t M = std::size_t{1} << 20;
  forget_kept();
  char* dead = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(dead, nullptr);
  std::memset(dead, 'd', kSize);
  give_back_pages_of(dead, kSize);
  EXPECT_GE(kept_bytes(), 14 * M);
  // Still mapped, emptied: zeros read back, and the ends too.
  EXPECT_EQ(dead[kSize / 2], 0);
  EXPECT_EQ(dead[kSize - 2 * 4096], 0);

  char* next = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(next, nullptr);
  const std::string bytes(kSize, 'n');
  // The pages are the dead buffer's, faulted in already (a sanitizer's
  // shadow of them is not, so its faults are not counted there).
  // Only the ends outside its whole huge pages are the heap's own.
  const auto at = reinterpret_cast<std::uintptr_t>(next);
  const std::uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1), last = (at + kSize) & ~(kHugePage - 1);
  const long ends = static_cast<long>((first - at + at + kSize - last) / 4096 + 2);
  const long before = minor_faults();
  fill(next, bytes);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(minor_faults() - before, ends + 16);
#else
  (void)before, (void)ends;
#endif
  EXPECT_EQ(kept_bytes(), 0u);
  EXPECT_EQ(std::count(next, next + kSize, 'n'), static_cast<std::ptrdiff_t>(kSize));
  std::free(next);
  std::free(dead);

  // No room kept: the pages go back to the system.
  const std::chrono::milliseconds period = warm_period();
  set_warm_period(0ms);
  char* gone = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(gone, nullptr);
  std::memset(gone, 'g', kSize);
  give_back_pages_of(gone, kSize);
  EXPECT_EQ(kept_bytes(), 0u);
  EXPECT_EQ(gone[kSize / 2], 0);
  std::free(gone);
  set_warm_period(period);
}

// What a buffer being filled counts against a bound: its bytes, or the whole
// huge page they reach, only where the buffer has whole huge pages.
TEST(LargeBuffers, AFilledPartHoldsTheHugePageItReaches) {
  constexpr std::size_t M = std::size_t{1} << 20;
  struct Case {
    std::size_t offset;  // of the buffer from a huge page's start
    std::size_t capacity, size, held;
  };
  const Case cases[] = {
      {0, 8 * M, 0, 0},
      {0, 1 * M, 1000, 1000},           // no whole huge page in it
      {0, 8 * M, 1, 2 * M},             // the first huge page
      {0, 8 * M, 2 * M, 2 * M},         // exactly one
      {0, 8 * M, 2 * M + 1, 4 * M},     // a byte into the next
      {0, 8 * M, 8 * M, 8 * M},         // full
      {1 * M, 8 * M, M / 2, M / 2},     // before its first whole huge page
      {1 * M, 8 * M, M + 1, 3 * M},     // one byte into it: to its end
      {1 * M, 8 * M, 7 * M + M / 2, 7 * M + M / 2},  // past its last whole huge page
  };
  // Only the address's place within a huge page matters; nothing is touched.
  const std::uintptr_t base = std::uintptr_t{64} << 30;
  for (const Case& t : cases) {
    const char* data = reinterpret_cast<const char*>(base + t.offset);
    EXPECT_EQ(resident_bound(data, t.size, t.capacity), t.held)
        << "offset " << t.offset << " capacity " << t.capacity << " size " << t.size;
  }
}

}  // namespace
}  // namespace zorv::rt::large_buffers
