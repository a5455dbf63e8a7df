#include "zorv/rt/large_buffers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::rt::large_buffers {
namespace {

using namespace std::chrono_literals;

// Starts from nothing kept (what earlier tests gave back goes).
void forget_kept() { release_if_quiet(0s); }

TEST(LargeBuffers, AGivenBackBlockIsTakenAgainByTheNextThatFits) {
  forget_kept();
  Block big = take(2 * kLarge);
  EXPECT_GE(big.capacity(), 2 * kLarge);
  big.append("some bytes");
  const char* memory = big.data();
  give_back(big);
  EXPECT_EQ(big.capacity(), 0u);
  Block small_need = take(kLarge);  // the kept one is large enough
  EXPECT_EQ(small_need.data(), memory);
  EXPECT_EQ(small_need.size(), 0u);
  Block more = take(4 * kLarge);  // none kept is large enough: a new one
  EXPECT_NE(more.data(), memory);
  EXPECT_GE(more.capacity(), 4 * kLarge);
}

// Blocks start on a huge page boundary and end on the page after their
// capacity; what is mapped is counted until it is unmapped.
TEST(LargeBuffers, BlocksAreMappingsOfTheirOwnUnmappedWhenBeyondTheKeptBound) {
  forget_kept();
  const std::size_t mapped = mapped_bytes();
  std::vector<Block> many;
  for (std::size_t i = 0; i < kKeptBytes / kLarge + 8; ++i) many.push_back(take(kLarge + 1));
  for (const Block& b : many) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % (std::uintptr_t{2} << 20), 0u);
    EXPECT_EQ(b.capacity(), kLarge + 4096);
  }
  EXPECT_EQ(mapped_bytes(), mapped + many.size() * (kLarge + 4096));
  for (Block& b : many) give_back(b);
  EXPECT_LE(kept_bytes(), kKeptBytes);
  EXPECT_GE(kept_bytes(), kKeptBytes - kLarge - 4096);
  EXPECT_EQ(mapped_bytes(), mapped + kept_bytes());  // those beyond are gone
  forget_kept();
  EXPECT_EQ(mapped_bytes(), mapped);
}

TEST(LargeBuffers, WhatIsKeptGoesOnlyOnceNoneWasTakenForTheQuietTime) {
  forget_kept();
  Block b = take(kLarge);
  give_back(b);
  EXPECT_EQ(release_if_quiet(1h), 0u);  // taken just now
  EXPECT_GT(kept_bytes(), 0u);
  EXPECT_GE(release_if_quiet(0s), kLarge);
  EXPECT_EQ(kept_bytes(), 0u);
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

// A fresh 16 MiB buffer faults 4096 pages in one by one without this.
TEST(LargeBuffers, NewBuffersAndAdvisedOnesAskForHugePages) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  forget_kept();
  constexpr std::size_t kSize = std::size_t{16} << 20;
  Block taken = take(kSize);
  EXPECT_TRUE(has_flag(vm_flags_at(taken.data() + kSize / 2), "hg")) << vm_flags_at(taken.data() + kSize / 2);

  // Memory of another owner, as a Python bytes object's is.
  char* other = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(other, nullptr);
  advise_huge_pages(other, kSize);
  EXPECT_TRUE(has_flag(vm_flags_at(other + kSize / 2), "hg")) << vm_flags_at(other + kSize / 2);
  std::free(other);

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
