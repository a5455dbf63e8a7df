#include "zorv/rt/memory_return.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "zorv/rt/executor.h"

namespace zorv::rt {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr auto kQuiet = 40ms;
constexpr auto kLongest = 200ms;

template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = clock::now() + limit;
  while (!done()) {
    if (clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(MemoryReturn, TrimsOnceAfterLargeReleasesGoQuiet) {
  struct Case {
    const char* name;
    std::vector<std::size_t> releases;
    std::uint64_t trims;
  };
  const Case cases[] = {
      {"nothing released", {}, 0},
      {"below the large size", {MemoryReturn::kLargeBuffer - 1, 64 << 10, 0}, 0},
      {"exactly the large size", {MemoryReturn::kLargeBuffer}, 1},
      {"a burst of large ones", std::vector<std::size_t>(200, 6 << 20), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Executor ex;
    ex.start();
    MemoryReturn m(ex.io_context(), kQuiet, kLongest);
    for (std::size_t bytes : k.releases) m.released(bytes);
    if (k.trims > 0) {
      EXPECT_TRUE(wait_until([&] { return m.trims() >= k.trims; }));
    }
    std::this_thread::sleep_for(10 * kQuiet);  // no further trim follows
    EXPECT_EQ(m.trims(), k.trims);
  }
}

// A stream of large releases postpones the trim, but not past `longest`; and
// however a peer times its large messages, trims start at least `quiet`
// apart.
TEST(MemoryReturn, StreamsPostponeTrimsWithinBounds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds every;
  };
  const Case cases[] = {
      {"a steady stream", 2ms},
      {"just past the quiet period, to force trims", kQuiet + 2ms},
      {"twice the quiet period", 2 * kQuiet},
  };
  constexpr auto kRun = 1200ms;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Executor ex;
    ex.start();
    MemoryReturn m(ex.io_context(), kQuiet, kLongest);
    const auto begin = clock::now();
    std::uint64_t releases = 0;
    while (clock::now() - begin < kRun) {
      m.released(MemoryReturn::kLargeBuffer);
      ++releases;
      std::this_thread::sleep_for(k.every);
    }
    const auto elapsed = clock::now() - begin;
    EXPECT_TRUE(wait_until([&] { return m.trims() >= 1; }));
    EXPECT_LE(m.trims(), std::uint64_t(elapsed / kQuiet) + 1) << releases << " releases";
    if (k.every < kQuiet) {
      // Each trim waited for `longest`, not for a quiet period that never came.
      EXPECT_GE(m.trims(), 2u);
      EXPECT_LE(m.trims(), std::uint64_t(elapsed / kLongest) + 2);
    }
  }
}

// However many owners stream large releases, trims in the process start at
// least kTrimPause apart.
TEST(MemoryReturn, OwnersTogetherTrimAtMostOncePerPause) {
  Executor ex;
  ex.start();
  std::vector<std::unique_ptr<MemoryReturn>> owners;
  for (int i = 0; i < 4; ++i) owners.push_back(std::make_unique<MemoryReturn>(ex.io_context(), 5ms, 20ms));
  const auto begin = clock::now();
  while (clock::now() - begin < 1500ms) {
    for (auto& m : owners) m->released(MemoryReturn::kLargeBuffer);
    std::this_thread::sleep_for(1ms);
  }
  const auto elapsed = clock::now() - begin;
  std::uint64_t trims = 0;
  for (auto& m : owners) trims += m->trims();
  EXPECT_LE(trims, std::uint64_t(elapsed / MemoryReturn::kTrimPause) + 1);
  EXPECT_GE(trims, 2u);
}

// Under the sanitizers: no use of a record gone while its wait was due or ran.
TEST(MemoryReturn, GoesSafelyWhileItsTimerIsDue) {
  Executor ex;
  ex.start();
  for (int i = 0; i < 50; ++i) {
    MemoryReturn m(ex.io_context(), 1ms, 1ms);
    m.released(MemoryReturn::kLargeBuffer);
    if (i % 2) std::this_thread::sleep_for(1ms);  // sometimes while its handler is due or runs
  }
  std::this_thread::sleep_for(20ms);
}

}  // namespace
}  // namespace zorv::rt
