#include "zorv/rt/fair_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zorv/rt/call_scope.h"

namespace zorv::rt {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `pred` holds.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(FairRwLock, ReadersShareWritersExclude) {
  FairRwLock<int> lock(5);
  {
    auto r1 = lock.read();
    auto r2 = lock.try_read();
    ASSERT_TRUE(r2);
    EXPECT_EQ(**r2, 5);
    EXPECT_FALSE(lock.try_write());
  }
  {
    auto w = lock.write();
    *w = 6;
    EXPECT_FALSE(lock.try_read());
    EXPECT_FALSE(lock.try_write());
  }
  EXPECT_EQ(*lock.read(), 6);
}

TEST(FairRwLock, AQueuedWriterBlocksLaterReaders) {
  FairRwLock<std::vector<int>> lock;
  auto first_reader = std::make_optional(lock.read());
  std::atomic<bool> writer_done{false};
  std::thread writer([&] {
    auto w = lock.write();
    w->push_back(1);
    writer_done = true;
  });
  // Once the writer queues, a new reader may not overtake it.
  ASSERT_TRUE(eventually([&] { return !lock.try_read().has_value(); }));
  std::atomic<std::size_t> seen{99};
  std::thread late_reader([&] { seen = lock.read()->size(); });
  first_reader.reset();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(writer_done);
  EXPECT_EQ(seen.load(), 1u);  // the late reader came after the writer
}

TEST(FairRwLock, TimedAcquisitionGivesUpAndLetsOthersThrough) {
  FairRwLock<int> lock;
  auto r = std::make_optional(lock.read());
  EXPECT_FALSE(lock.write_for(5ms));
  // The writer that gave up no longer holds back readers.
  EXPECT_TRUE(lock.try_read());
  r.reset();
  EXPECT_TRUE(lock.write_for(5ms));
}

TEST(FairRwLock, BlockingFormsRefuseOnADrivingThread) {
  FairRwLock<int> lock;
  EXPECT_NO_THROW(lock.blocking_read());
  CallScope scope;
  try {
    lock.blocking_write();
    FAIL() << "no fault";
  } catch (const InternalFault& f) {
    EXPECT_STREQ(f.what(),
                 "Cannot block the current thread from within a runtime. This happens because a function "
                 "attempted to block the current thread while the thread is being used to drive asynchronous "
                 "tasks.");
  }
  // The awaiting form is what asynchronous work uses on that thread.
  EXPECT_EQ(*lock.read(), 0);
}

TEST(FairRwLock, ManyThreadsKeepACounterExact) {
  FairRwLock<long> lock(0);
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 3 == 0) {
          (void)*lock.read();
        } else {
          ++*lock.write();
        }
      }
    });
  for (auto& t : ts) t.join();
  long expected = 0;
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 2000; ++i) expected += (i + t) % 3 != 0;
  EXPECT_EQ(*lock.read(), expected);
}

// What the holders of a lock see of each other.
struct Occupancy {
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
};

// Readers, writers, try_* and timed forms mixed: a writer is always alone, a
// reader never sees a writer, and every write lands. Meant for the thread
// sanitizer build as much as for the plain one.
TEST(FairRwLock, MixedAcquisitionsKeepWritersExclusive) {
  FairRwLock<long> lock(0);
  Occupancy seen;
  std::atomic<long> writes{0};
  std::atomic<bool> overlap{false};
  auto as_reader = [&](const long&) {
    seen.readers.fetch_add(1);
    if (seen.writers.load() != 0) overlap = true;
    seen.readers.fetch_sub(1);
  };
  auto as_writer = [&](long& v) {
    if (seen.writers.fetch_add(1) != 0 || seen.readers.load() != 0) overlap = true;
    ++v;
    writes.fetch_add(1);
    seen.writers.fetch_sub(1);
  };
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        switch ((i * 7 + t) % 8) {
          case 0: as_writer(*lock.write()); break;
          case 1:
            if (auto w = lock.try_write()) as_writer(**w);
            break;
          case 2:
            if (auto w = lock.write_for(1ms)) as_writer(**w);
            break;
          case 3:
            if (auto r = lock.try_read()) as_reader(**r);
            break;
          case 4:
            if (auto r = lock.read_for(1ms)) as_reader(**r);
            break;
          default: as_reader(*lock.read()); break;
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(*lock.read(), writes.load());
  // Nothing is left queued or held: both fast forms succeed again.
  EXPECT_TRUE(lock.try_write());
  EXPECT_TRUE(lock.try_read());
}

// A stream of overlapping readers, each arriving while others still hold the
// lock, does not keep a writer out: it is served while the stream goes on.
TEST(FairRwLock, AWriterIsServedDuringAnEndlessStreamOfReaders) {
  FairRwLock<int> lock(0);
  std::atomic<bool> written{false};
  std::atomic<bool> readers_ran_dry{false};
  std::atomic<int> started{0};
  constexpr int kReads = 2'000'000;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      started.fetch_add(1);
      int i = 0;
      for (; i < kReads && !written.load(); ++i) {
        auto r = lock.read();
        std::this_thread::yield();  // hold a little, so the holds overlap
      }
      if (i == kReads) readers_ran_dry = true;
    });
  ASSERT_TRUE(eventually([&] { return started.load() == 4; }));
  {
    auto w = lock.write();
    *w = 1;
    written = true;
  }
  for (auto& t : readers) t.join();
  EXPECT_FALSE(readers_ran_dry.load());
  EXPECT_EQ(*lock.read(), 1);
}

// A reader that times out behind a writer leaves no trace: after the writer,
// readers and writers take the lock at once.
TEST(FairRwLock, GivingUpBehindAWriterLeavesTheQueueClean) {
  FairRwLock<int> lock;
  auto w = std::make_optional(lock.write());
  EXPECT_FALSE(lock.read_for(2ms));
  EXPECT_FALSE(lock.write_for(2ms));
  EXPECT_FALSE(lock.try_read());
  w.reset();
  EXPECT_TRUE(lock.try_read());
  EXPECT_TRUE(lock.try_write());
}

}  // namespace
}  // namespace zorv::rt
