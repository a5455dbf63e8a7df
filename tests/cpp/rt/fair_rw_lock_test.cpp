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

}  // namespace
}  // namespace zorv::rt
