/*
 * Checks that an Executor copes with a fork, after which the child has a copy of its memory but
 * none of its worker threads. In the child it must count as not running, and stopping, deleting or
 * starting it must not depend on the threads left in the parent. Each test then posts work in the
 * parent to show that its executor was not disturbed.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <memory>

#include "support/forking.h"
#include "zorv/rt/executor.h"

namespace {

using zorv::rt::Executor;
using zorv::testing::in_child;

// The long limit matters only when the work never runs; otherwise the wait ends as soon as the
// promise is set.
bool runs_posted(Executor& executor) {
  std::promise<void> ran;
  auto done = ran.get_future();
  executor.post([&] { ran.set_value(); });
  return done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

// A started executor whose thread waits in the reactor (a timer is pending),
// as a server's does.
struct Busy {
  Busy() : timer(executor->io_context()) {
    executor->start();
    timer.expires_after(std::chrono::hours(1));
    timer.async_wait([](auto) {});
    EXPECT_TRUE(runs_posted(*executor));
  }
  ~Busy() { executor->stop(); }
  // Must stay above the timer: members are built in this order, and the timer needs the executor's
  // io_context. They are destroyed in reverse, so the timer goes first.
  std::unique_ptr<Executor> executor = std::make_unique<Executor>(2);
  boost::asio::steady_timer timer;
};

TEST(ExecutorFork, InAChildStopAndDropReturnAtOnceAndTheParentGoesOn) {
  Busy busy;
  // Exit codes say which step failed: gtest cannot report from the child.
  EXPECT_EQ(in_child([&] {
              if (busy.executor->running()) return 1;
              busy.executor->stop();
              busy.executor->stop();
              // Released from its owner so that the destructor runs here, in the child, after two
              // stops.
              auto* dropped = busy.executor.release();
              delete dropped;
              return 0;
            }),
            0);
  EXPECT_TRUE(busy.executor->running());
  EXPECT_TRUE(runs_posted(*busy.executor));
}

TEST(ExecutorFork, AChildStartsAContextOfItsOwn) {
  Busy busy;
  EXPECT_EQ(in_child([&] {
              if (!busy.executor->start()) return 1;
              if (!busy.executor->running()) return 2;
              if (!runs_posted(*busy.executor)) return 3;
              busy.executor->stop();
              if (busy.executor->running()) return 4;
              if (!busy.executor->start() || !runs_posted(*busy.executor)) return 5;
              busy.executor->stop();
              return 0;
            }),
            0);
  EXPECT_TRUE(runs_posted(*busy.executor));
}

}  // namespace
