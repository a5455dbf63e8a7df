/*
 * Checks a pair of reader-writer locks, each guarding its own value, with one call that takes both
 * for reading. Some tests hold a lock, probe both halves with attempts that do not wait, then
 * release it and probe again. Others queue a writer or let a timed attempt give up, and look at
 * who is held back afterwards. The last two race many threads to show that writers get their turn
 * and are alone in their half. Where a test takes the halves one by one, it takes the first before
 * the second.
 */
#include "zorv/rt/fair_rw_lock_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zorv/rt/call_scope.h"

namespace zorv::rt {
namespace {

using namespace std::chrono_literals;
using Pair = FairRwLockPair<int, int>;

// Tries about once a millisecond, so failure takes at least five seconds, with a last try after
// the final sleep. The predicate may run many times and must be fit for repeating.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// What each half grants while one acquisition is held.
struct Attempts {
  bool read_first, write_first, read_second, write_second;
};

// Each attempt is released before the next one.
Attempts attempt_all(Pair& p) {
  Attempts a{};
  // Only the bool is kept, so the guard dies with the statement. If it lived on, the write attempt
  // on the same half would fail because of this function's own read lock.
  a.read_first = p.first().try_read().has_value();
  a.write_first = p.first().try_write().has_value();
  a.read_second = p.second().try_read().has_value();
  a.write_second = p.second().try_write().has_value();
  return a;
}

TEST(FairRwLockPair, EachHalfIsItsOwnLockAndReadBothHoldsBoth) {
  struct Case {
    std::string held;
    Attempts expected;
  };
  // The expected values are in the order read first, write first, read second, write second. A
  // held read refuses only writers of its half, and a held write refuses readers as well: "first
  // read" gives true, false for the first half and leaves the second at true, true.
  const std::vector<Case> cases = {
      {"nothing", {true, true, true, true}},
      {"first read", {true, false, true, true}},
      {"first write", {false, false, true, true}},
      {"second read", {true, true, true, false}},
      {"second write", {true, true, false, false}},
      {"both read", {true, false, true, false}},
      {"first write, second read", {false, false, true, false}},
      {"first write, second write", {false, false, false, false}},
  };
  for (const auto& c : cases) {
    Pair p(1, 2);
    // Empty optionals let one body hold any mix of guards up to the common reset below. They come
    // after the pair, so they are also destroyed before it.
    std::optional<FairRwHalf<0, int>::ReadGuard> r1;
    std::optional<FairRwHalf<0, int>::WriteGuard> w1;
    std::optional<FairRwHalf<1, int>::ReadGuard> r2;
    std::optional<FairRwHalf<1, int>::WriteGuard> w2;
    std::optional<Pair::BothReadGuard> both;
    // The name is both the label in failure messages and the selector here. "nothing" matches no
    // branch, so no lock is taken.
    if (c.held == "first read") r1.emplace(p.first().read());
    if (c.held == "first write") w1.emplace(p.first().write());
    if (c.held == "second read") r2.emplace(p.second().read());
    if (c.held == "second write") w2.emplace(p.second().write());
    if (c.held == "both read") both.emplace(p.read_both());
    if (c.held == "first write, second read") {
      w1.emplace(p.first().write());
      r2.emplace(p.second().read());
    }
    if (c.held == "first write, second write") {
      w1.emplace(p.first().write());
      w2.emplace(p.second().write());
    }
    const Attempts got = attempt_all(p);
    EXPECT_EQ(got.read_first, c.expected.read_first) << c.held;
    EXPECT_EQ(got.write_first, c.expected.write_first) << c.held;
    EXPECT_EQ(got.read_second, c.expected.read_second) << c.held;
    EXPECT_EQ(got.write_second, c.expected.write_second) << c.held;
    r1.reset(), w1.reset(), r2.reset(), w2.reset(), both.reset();
    // Everything released: all of it is granted again.
    const Attempts after = attempt_all(p);
    EXPECT_TRUE(after.read_first && after.write_first && after.read_second && after.write_second) << c.held;
  }
}

TEST(FairRwLockPair, GuardsReachTheValues) {
  Pair p(1, 2);
  *p.first().write() = 10;
  *p.second().write() = 20;
  // The two write guards above were temporaries and are already gone; a write lock still held by
  // this thread would keep this call from returning.
  auto both = p.read_both();
  EXPECT_EQ(both.first(), 10);
  EXPECT_EQ(both.second(), 20);
  EXPECT_EQ(*p.first().read(), 10);
  // Two dereferences: the first opens the optional result, the second goes through the guard to
  // the value.
  EXPECT_EQ(**p.second().try_read(), 20);
}

// A writer queued on one half holds back later readers of that half, both
// readers included, and leaves the other half alone.
template <unsigned H>
void queued_writer_blocks_later_readers() {
  Pair p(0, 0);
  // The halves are different types, so the choice is made at compile time: the branch not taken is
  // dropped and the return type is deduced from the other.
  auto& half = [&]() -> auto& {
    if constexpr (H == 0) return p.first();
    else return p.second();
  }();
  // Reads both halves, so the writer below has to queue whichever half is under test.
  auto holder = std::make_optional(p.read_both());
  std::thread writer([&] { *half.write() = 1; });
  // The holder only reads, so another read would normally be granted. A refusal therefore shows
  // that the writer has joined the queue, and the late reader must not start before that.
  ASSERT_TRUE(eventually([&] { return !half.try_read().has_value(); }));
  // The other half still grants readers and, once the holder leaves, writers.
  if constexpr (H == 0) EXPECT_TRUE(p.second().try_read());
  else EXPECT_TRUE(p.first().try_read());
  std::atomic<int> seen{-1};
  std::thread late_reader([&] {
    auto both = p.read_both();
    seen = H == 0 ? both.first() : both.second();
  });
  // Gives the late reader time to slip past the writer if the lock would let it; -1 means it has
  // not read yet.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(seen.load(), -1);  // still waiting behind the writer
  holder.reset();
  writer.join();
  late_reader.join();
  EXPECT_EQ(seen.load(), 1);  // the late reader came after the writer
}

TEST(FairRwLockPair, AQueuedWriterOfTheFirstHalfHoldsBackLaterReaders) { queued_writer_blocks_later_readers<0>(); }
TEST(FairRwLockPair, AQueuedWriterOfTheSecondHalfHoldsBackLaterReaders) { queued_writer_blocks_later_readers<1>(); }

TEST(FairRwLockPair, WritersOfEitherHalfWaitForAReaderOfBoth) {
  Pair p(0, 0);
  auto both = std::make_optional(p.read_both());
  // Each timed write gives up because of the reader and must take its request out of the queue. A
  // request left behind would refuse the reads below, just as a waiting writer does.
  EXPECT_FALSE(p.first().write_for(2ms));
  EXPECT_FALSE(p.second().write_for(2ms));
  // The writers that gave up hold nothing back.
  EXPECT_TRUE(p.first().try_read());
  EXPECT_TRUE(p.second().try_read());
  both.reset();
  EXPECT_TRUE(p.first().write_for(2ms));
  EXPECT_TRUE(p.second().write_for(2ms));
}

TEST(FairRwLockPair, GivingUpBehindAWriterLeavesTheQueueClean) {
  Pair p(0, 0);
  auto w = std::make_optional(p.second().write());
  // Here a reader and a writer both give up behind a held write lock. The first half is free all
  // along, and after the reset both halves must grant everything, so neither request may linger.
  EXPECT_FALSE(p.second().read_for(2ms));
  EXPECT_FALSE(p.second().write_for(2ms));
  EXPECT_TRUE(p.first().write_for(2ms));
  w.reset();
  const Attempts after = attempt_all(p);
  EXPECT_TRUE(after.read_first && after.write_first && after.read_second && after.write_second);
  EXPECT_EQ(p.read_both().second(), 0);
}

TEST(FairRwLockPair, BlockingFormsRefuseOnADrivingThread) {
  Pair p(0, 0);
  // No scope is open yet, so both blocking forms work on this thread. The scope below marks it,
  // and the same forms must then throw.
  EXPECT_NO_THROW(p.first().blocking_read());
  EXPECT_NO_THROW(p.second().blocking_write());
  CallScope scope;
  // Tries one blocking form on each half: the write on the first and the read on the second.
  for (int h = 0; h < 2; ++h) {
    try {
      if (h == 0) p.first().blocking_write();
      else p.second().blocking_read();
      FAIL() << "no fault for half " << h;
    } catch (const InternalFault& f) {
      EXPECT_STREQ(f.what(),
                   "Cannot block the current thread from within a runtime. This happens because a function "
                   "attempted to block the current thread while the thread is being used to drive asynchronous "
                   "tasks.");
    }
  }
  EXPECT_EQ(p.read_both().first(), 0);  // the awaiting form is allowed
}

// Readers of both arriving while others still hold them do not keep a writer
// of either half out.
TEST(FairRwLockPair, WritersAreServedDuringAnEndlessStreamOfReadersOfBoth) {
  Pair p(0, 0);
  std::atomic<int> written{0};
  std::atomic<bool> readers_ran_dry{false};
  std::atomic<int> started{0};
  // A cap that lets the test end even if the writers never get in. A reader that reaches it sets
  // the flag, which fails the test; normally the readers leave once both writes are counted.
  constexpr int kReads = 2'000'000;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      started.fetch_add(1);
      int i = 0;
      for (; i < kReads && written.load() < 2; ++i) {
        auto r = p.read_both();
        std::this_thread::yield();  // hold a little, so the holds overlap
      }
      if (i == kReads) readers_ran_dry = true;
    });
  // The writes wait until all four reader threads have begun, so that they meet competition.
  ASSERT_TRUE(eventually([&] { return started.load() == 4; }));
  *p.second().write() = 2;
  written.fetch_add(1);
  *p.first().write() = 1;
  written.fetch_add(1);
  for (auto& t : readers) t.join();
  EXPECT_FALSE(readers_ran_dry.load());
  auto both = p.read_both();
  EXPECT_EQ(both.first(), 1);
  EXPECT_EQ(both.second(), 2);
}

// Counts who is inside one half. It is kept apart from the lock and is atomic, so it can notice
// two holders at once without being a data race itself.
struct Occupancy {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
};

// Eight threads mixing every form on both halves, and the two-lock patterns
// (write first then read or write second): writers are always alone in their
// half, readers never see a writer, every write lands and nothing deadlocks.
// Meant for the thread sanitizer build as much as for the plain one.
TEST(FairRwLockPair, MixedAcquisitionsOnBothHalvesKeepWritersExclusive) {
  FairRwLockPair<long, long> p(0, 0);
  Occupancy seen[2];
  std::atomic<long> writes[2] = {0, 0};
  std::atomic<bool> overlap{false};
  // Both helpers must be called with the lock held. Each counts itself in before looking for
  // others, so an overlap can be noticed from either side.
  auto as_reader = [&](int h) {
    seen[h].readers.fetch_add(1);
    if (seen[h].writers.load() != 0) overlap = true;
    seen[h].readers.fetch_sub(1);
  };
  auto as_writer = [&](int h, long& v) {
    if (seen[h].writers.fetch_add(1) != 0 || seen[h].readers.load() != 0) overlap = true;
    // A plain increment on the guarded value: if two writers ran together, one update could be
    // lost and the final value would fall short of the atomic count.
    ++v;
    writes[h].fetch_add(1);
    seen[h].writers.fetch_sub(1);
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        // 7 and 12 share no factor, so any twelve turns in a row visit all twelve cases: thread 0
        // goes 0, 7, 2, 9, 4, 11 and so on. Adding t starts the threads at different cases, and 9,
        // 10 and 11 fall to the default.
        switch ((i * 7 + t) % 12) {
          case 0: as_writer(0, *p.first().write()); break;
          case 1: as_writer(1, *p.second().write()); break;
          case 2: {
            // The first half stays locked while the second is taken. Nested locking must keep this
            // order, because a thread doing the reverse could wait in a circle with this one.
            auto w = p.first().write();
            as_writer(0, *w);
            as_writer(1, *p.second().write());
            break;
          }
          case 3: {
            auto w = p.first().write();
            auto r = p.second().read();
            as_writer(0, *w);
            as_reader(1);
            break;
          }
          case 4:
            // A refused or timed-out attempt just skips its turn. Writes are counted only when
            // they happen, so the totals still match.
            if (auto w = p.first().try_write()) as_writer(0, **w);
            break;
          case 5:
            if (auto w = p.second().write_for(1ms)) as_writer(1, **w);
            break;
          case 6:
            // The guard is not used by name, but it keeps the lock held to the end of the if
            // statement.
            if (auto r = p.first().read_for(1ms)) as_reader(0);
            break;
          case 7:
            if (auto r = p.second().try_read()) as_reader(1);
            break;
          case 8: {
            auto r = p.first().read();
            as_reader(0);
            break;
          }
          default: {
            auto both = p.read_both();
            as_reader(0);
            as_reader(1);
            break;
          }
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(overlap.load());
  auto both = p.read_both();
  // Each value must equal the number of writes counted for its half, so no write was lost.
  EXPECT_EQ(both.first(), writes[0].load());
  EXPECT_EQ(both.second(), writes[1].load());
}

}  // namespace
}  // namespace zorv::rt
