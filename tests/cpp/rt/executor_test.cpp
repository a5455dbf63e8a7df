#include "zorv/rt/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <latch>

#include "zorv/rt/call_scope.h"

namespace zorv::rt {
namespace {

using namespace std::chrono_literals;

TEST(Executor, RunsPostedWorkOnItsOwnDrivingThreads) {
  Executor ex(2);
  EXPECT_FALSE(ex.running());
  std::promise<std::pair<bool, bool>> seen;
  ex.post([&] { seen.set_value({thread_drives_async_work(), ex.in_executor_thread()}); });
  ASSERT_TRUE(ex.start());
  EXPECT_FALSE(ex.start());
  auto fut = seen.get_future();
  ASSERT_EQ(fut.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(fut.get(), std::make_pair(true, true));
  EXPECT_FALSE(ex.in_executor_thread());
  ex.stop();
  EXPECT_FALSE(ex.running());
}

TEST(Executor, TimersRunAndStopEndsTheWork) {
  std::atomic<int> ticks{0};
  std::promise<void> first;
  {
    Executor ex;
    boost::asio::steady_timer timer(ex.io_context());
    std::function<void()> arm = [&] {
      timer.expires_after(1ms);
      timer.async_wait([&](const boost::system::error_code& ec) {
        if (ec) return;
        if (ticks++ == 0) first.set_value();
        arm();
      });
    };
    arm();
    ex.start();
    ASSERT_EQ(first.get_future().wait_for(10s), std::future_status::ready);
    ex.stop();
    const int after_stop = ticks.load();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ticks.load(), after_stop);  // nothing runs once stop() returned
  }
}

TEST(Executor, CanBeRestartedAfterStop) {
  Executor ex;
  ex.start();
  ex.stop();
  std::promise<void> ran;
  ex.post([&] { ran.set_value(); });
  ex.start();
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(Executor, StopFromItsOwnThreadDoesNotDeadlock) {
  std::promise<void> done;
  {
    Executor ex;
    ex.post([&] {
      ex.stop();
      done.set_value();
    });
    ex.start();
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  }  // the destructor joins the thread that stopped it
}

// The servers give each connection a strand over a type-erased executor, and
// its last two copies often die on different threads (the accept handler's
// moved-from socket, the connection's finished coroutine). Under TSan this
// must not read as a race.
TEST(Executor, AStrandsLastCopiesCanDieOnDifferentThreads) {
  Executor ex(2);
  ASSERT_TRUE(ex.start());
  const boost::asio::any_io_executor base = ex.io_context().get_executor();
  for (int i = 0; i < 500; ++i) {
    boost::asio::any_io_executor first = boost::asio::make_strand(base);
    boost::asio::any_io_executor second = first;
    std::latch dropped(2);
    for (auto* copy : {&first, &second}) {
      boost::asio::post(base, [held = std::move(*copy), &dropped]() mutable {
        held = {};
        dropped.count_down();
      });
    }
    dropped.wait();
  }
}

}  // namespace
}  // namespace zorv::rt
