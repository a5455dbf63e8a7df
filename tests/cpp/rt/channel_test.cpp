/*
 * Checks how a bounded channel, a broadcast channel and a semaphore pass things between threads,
 * and which ChannelError they give when they cannot. Attempts that do not wait report Full or
 * Empty, limited waits report Timeout, and an ended channel or semaphore reports Closed. A full
 * bounded channel holds its sender back, while a broadcast sender goes on and a slow receiver
 * loses the oldest messages. Many tests end a handle by moving it into a local in a small block,
 * which destroys it there.
 */
#include "zorv/rt/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "zorv/rt/broadcast.h"
#include "zorv/rt/semaphore.h"

namespace zorv::rt {
namespace {

using namespace std::chrono_literals;

TEST(ChannelErrorText, Texts) {
  EXPECT_EQ(channel_error_text(ChannelError::Closed), "channel closed");
  EXPECT_EQ(channel_error_text(ChannelError::Full), "no available capacity");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((BroadcastRecvError{ChannelError::Lagged, 3}.text()), "channel lagged by 3");
  EXPECT_EQ((BroadcastRecvError{ChannelError::Closed}.text()), "channel closed");
}

TEST(BoundedChannel, DeliversInOrderAndRefusesWhenFull) {
  auto [tx, rx] = bounded_channel<std::string>(2);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.send("b"));
  // "a" and "b" fill both places, so "c" is refused at once or after the wait. Neither attempt may
  // leave it queued: the channel is empty after two receives.
  EXPECT_EQ(tx.try_send("c").error(), ChannelError::Full);
  EXPECT_EQ(tx.send_for("c", 2ms).error(), ChannelError::Timeout);
  EXPECT_EQ(*rx.recv(), "a");
  EXPECT_EQ(*rx.try_recv(), "b");
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Empty);
  EXPECT_EQ(rx.recv_for(2ms).error(), ChannelError::Timeout);
}

TEST(BoundedChannel, SendWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  // With room for one value, the second send can finish only after the first receive. The order is
  // 1, then 2, however the threads are timed.
  std::thread producer([tx = tx]() mutable { EXPECT_TRUE(tx.send(2)); });
  EXPECT_EQ(*rx.recv(), 1);
  EXPECT_EQ(*rx.recv(), 2);
  producer.join();
}

TEST(BoundedChannel, ClosedWhenReceiverGoneOrClosed) {
  auto [tx, rx] = bounded_channel<int>(4);
  ASSERT_TRUE(tx.send(1));
  rx.close();
  EXPECT_EQ(tx.send(2).error(), ChannelError::Closed);
  EXPECT_TRUE(tx.is_closed());
  EXPECT_EQ(*rx.recv(), 1);  // what was accepted is still delivered
  {
    // Here nobody calls close(): losing the receiver alone must close the channel for senders.
    auto [tx2, rx2] = bounded_channel<int>(1);
    { auto gone = std::move(rx2); }
    EXPECT_EQ(tx2.try_send(1).error(), ChannelError::Closed);
  }
}

TEST(BoundedChannel, ReceiveEndsWhenEverySenderIsGone) {
  auto [tx, rx] = bounded_channel<int>(4);
  // A copy is a sender in its own right, so the channel stays open until both are gone. The queued
  // 7 is still delivered before Closed is reported.
  auto tx2 = tx;
  ASSERT_TRUE(tx2.send(7));
  { auto a = std::move(tx); }
  { auto b = std::move(tx2); }
  EXPECT_EQ(*rx.recv(), 7);
  EXPECT_EQ(rx.recv().error(), ChannelError::Closed);
  EXPECT_EQ(rx.try_recv().error(), ChannelError::Closed);
}

TEST(BroadcastChannel, EveryReceiverSeesEveryMessage) {
  auto [tx, rx1] = broadcast_channel<int>(8);
  auto rx2 = tx.subscribe();
  // A successful send returns how many receivers the message went to.
  EXPECT_EQ(*tx.send(1), 2u);
  EXPECT_EQ(*tx.send(2), 2u);
  EXPECT_EQ(*rx1.recv(), 1);
  EXPECT_EQ(*rx1.recv(), 2);
  EXPECT_EQ(*rx2.recv(), 1);
  EXPECT_EQ(*rx2.try_recv(), 2);
  EXPECT_EQ(rx2.try_recv().error().kind, ChannelError::Empty);
}

TEST(BroadcastChannel, ASlowReceiverLosesTheOldestAndIsToldOnce) {
  auto [tx, rx] = broadcast_channel<int>(3);
  // Five sends into three places leave 2, 3 and 4. The receiver first learns that it lost two
  // messages (0 and 1), then goes on from 2.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i));
  auto lag = rx.recv();
  ASSERT_FALSE(lag);
  EXPECT_EQ(lag.error().kind, ChannelError::Lagged);
  EXPECT_EQ(lag.error().lagged, 2u);
  EXPECT_EQ(*rx.recv(), 2);
  EXPECT_EQ(*rx.recv(), 3);
  EXPECT_EQ(*rx.recv(), 4);
}

TEST(BroadcastChannel, SendWithoutReceiversIsClosedAndEndOfSendersEndsReceiving) {
  auto [tx, rx] = broadcast_channel<int>(2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.send(1).error(), ChannelError::Closed);
  // A new subscriber makes sending possible again. It gets 9 first, not the 1 that was refused.
  auto late = tx.subscribe();
  ASSERT_TRUE(tx.send(9));
  { auto gone = std::move(tx); }
  EXPECT_EQ(*late.recv(), 9);
  EXPECT_EQ(late.recv().error().kind, ChannelError::Closed);
}

TEST(Semaphore, PermitsAreCountedAndReturned) {
  Semaphore sem(2);
  auto a = sem.try_acquire();
  auto b = sem.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sem.available_permits(), 0u);
  EXPECT_EQ(sem.try_acquire().error(), ChannelError::Full);
  EXPECT_EQ(sem.acquire_for(2ms).error(), ChannelError::Timeout);
  { auto gone = std::move(*a); }
  EXPECT_EQ(sem.available_permits(), 1u);
  EXPECT_TRUE(sem.acquire_for(2ms));
  // One permit is free at this point, since the one acquired above was given back at once; closing
  // still wins over it.
  sem.close();
  EXPECT_EQ(sem.acquire().error(), ChannelError::Closed);
}

TEST(Semaphore, WaiterGetsThePermitWhenReleased) {
  Semaphore sem(1);
  // The optional lets the test give the permit back at a chosen moment, with reset().
  auto held = std::make_optional(*sem.acquire());
  std::thread waiter([&] { EXPECT_TRUE(sem.acquire()); });
  std::this_thread::sleep_for(1ms);
  held.reset();
  waiter.join();
  EXPECT_EQ(sem.available_permits(), 1u);
}

}  // namespace
}  // namespace zorv::rt
