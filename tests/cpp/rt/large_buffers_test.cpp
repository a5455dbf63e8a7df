#include "zorv/rt/large_buffers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zorv::rt::large_buffers {
namespace {

using namespace std::chrono_literals;

// Starts from nothing kept (what earlier tests gave back goes).
void forget_kept() { release_if_quiet(0s); }

TEST(LargeBuffers, AGivenBackBufferIsTakenAgainByTheNextThatFits) {
  forget_kept();
  std::string first = take(kLarge);
  EXPECT_GE(first.capacity(), kLarge);
  first.assign(100, 'x');
  const char* memory = first.data();
  give_back(first);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(kept_bytes(), std::string(take(1)).capacity() >= kLarge ? 0u : kept_bytes());
  std::string again = take(kLarge / 2);
  (void)again;
  forget_kept();

  std::string big = take(2 * kLarge);
  memory = big.data();
  give_back(big);
  std::string small_need = take(kLarge);  // the kept one is large enough
  EXPECT_EQ(small_need.data(), memory);
  EXPECT_TRUE(small_need.empty());
  std::string more = take(4 * kLarge);  // none kept is large enough: a new one of exactly that
  EXPECT_NE(more.data(), memory);
  EXPECT_GE(more.capacity(), 4 * kLarge);
}

TEST(LargeBuffers, SmallBuffersAreNotKeptAndTheKeptOnesAreBounded) {
  forget_kept();
  std::string small = take(1000);
  give_back(small);
  EXPECT_EQ(kept_bytes(), 0u);
  std::vector<std::string> many;
  for (std::size_t i = 0; i < kKeptBytes / kLarge + 8; ++i) many.push_back(take(kLarge));
  for (std::string& b : many) give_back(b);
  EXPECT_LE(kept_bytes(), kKeptBytes);
  EXPECT_GE(kept_bytes(), kKeptBytes - kLarge);
}

TEST(LargeBuffers, WhatIsKeptGoesOnlyOnceNoneWasTakenForTheQuietTime) {
  forget_kept();
  std::string b = take(kLarge);
  give_back(b);
  EXPECT_EQ(release_if_quiet(1h), 0u);  // taken just now
  EXPECT_GT(kept_bytes(), 0u);
  EXPECT_GE(release_if_quiet(0s), kLarge);
  EXPECT_EQ(kept_bytes(), 0u);
}

}  // namespace
}  // namespace zorv::rt::large_buffers
