/*
 * Tests the session map and the per-session queues without any socket. Sessions are built around
 * bare queues that no task drains, so what a send, close or broadcast left behind can be read
 * straight from the queue and the session's record. A broadcast offers the message to each listed
 * queue without waiting, counts those that accept it and wakes the consumers that had armed
 * themselves on an empty queue, in batches through a shared group or one by one through the
 * queue's own waker.
 */
#include "zorv/ws/session_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace zorv::ws {
namespace {

// The id goes in twice, as the session's key and in its record, because listings return the
// records. No wake group is given, and the record starts active so that a later change to inactive
// can be seen.
std::shared_ptr<Session> make_session(const std::string& id) {
  SessionInfo info;
  info.session_id = id;
  info.remote_addr = "127.0.0.1:5000";
  info.is_active = true;
  return std::make_shared<Session>(id, info, std::make_shared<SessionQueue>());
}

TEST(SessionManager, LimitRefusesAndAcceptsAfterRemoval) {
  // A limit of 0 means no session at all, not an unlimited number.
  SessionManager none(0);
  auto refused = none.add_session(make_session("a"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "WebSocket error: Session error: Max connections reached: 0");

  SessionManager two(2);
  ASSERT_TRUE(two.add_session(make_session("a")));
  ASSERT_TRUE(two.add_session(make_session("b")));
  auto third = two.add_session(make_session("c"));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "WebSocket error: Session error: Max connections reached: 2");
  two.remove_session("a");
  // The same id that was refused above is accepted now, so the refusal left nothing behind and the
  // removal freed a place.
  EXPECT_TRUE(two.add_session(make_session("c")));
  EXPECT_EQ(two.get_session_count(), 2u);
}

TEST(SessionManager, SameIdReplacesAndUnknownIdsChangeNothing) {
  // With room for a single session, the second add can succeed only if it is treated as a
  // replacement.
  SessionManager m(1);
  auto first = make_session("a");
  auto second = make_session("a");
  ASSERT_TRUE(m.add_session(first));
  ASSERT_TRUE(m.add_session(second));  // a replacement is no new session, even at the limit
  EXPECT_EQ(m.get_session_count(), 1u);
  EXPECT_EQ(m.get_session("a"), second);
  EXPECT_EQ(m.get_session("zz"), nullptr);
  m.remove_session("zz");
  EXPECT_EQ(m.get_session_count(), 1u);
  // The replaced session removing itself leaves its replacement; the
  // replacement removes itself.
  m.remove_session(*first);
  EXPECT_EQ(m.get_session("a"), second);
  // Removal by session compares the object and not just the id, which is what keeps a connection
  // that ends late from taking out its successor. Removal by id takes whatever is stored under it.
  m.remove_session(*make_session("zz"));
  EXPECT_EQ(m.get_session_count(), 1u);
  m.remove_session(*second);
  EXPECT_EQ(m.get_session_count(), 0u);
}

TEST(SessionManager, SendCountsMessagesAndBytes) {
  auto s = make_session("a");
  ASSERT_TRUE(SessionManager::send_to_session(*s, "12345"));
  ASSERT_TRUE(SessionManager::send_to_session(*s, ""));
  // The record is copied out in one statement, so the read lock is gone before the checks run.
  auto info = *s->info().read();
  // Counted when the message is queued, since nothing has been popped yet. The empty message
  // counts as a message and adds 0 bytes: 5 + 0 = 5.
  EXPECT_EQ(info.messages_sent, 2u);
  EXPECT_EQ(info.bytes_sent, 5u);
  auto item = s->queue().try_pop();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->kind, QueueItem::Kind::Binary);
  EXPECT_EQ(*item->data, "12345");
}

TEST(SessionManager, ClosedQueueFailsAndCountsNothing) {
  auto s = make_session("a");
  s->queue().close();
  auto sent = SessionManager::send_to_session(*s, "abc");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "WebSocket error: Session error: Failed to send message: channel closed");
  auto closed = SessionManager::close_session(*s);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "WebSocket error: Session error: Failed to close session: channel closed");
  auto info = *s->info().read();
  // A failed send or close leaves the record as it was: no message is counted and the session
  // still reads as active.
  EXPECT_EQ(info.messages_sent, 0u);
  EXPECT_TRUE(info.is_active);
}

TEST(SessionManager, BroadcastCountsAcceptingQueuesAndNeverWaits) {
  SessionManager m(10);
  auto a = make_session("a"), b = make_session("b"), gone = make_session("c"), full = make_session("d");
  for (auto& s : {a, b, gone, full}) ASSERT_TRUE(m.add_session(s));
  gone->queue().close();
  // The items carry no data because only their number matters; nothing in this test pops them.
  for (std::size_t i = 0; i < SessionQueue::kCapacity; ++i) ASSERT_TRUE(full->queue().try_push(QueueItem::binary(nullptr)));

  // Of four sessions the closed and the full one refuse at once, which leaves 2. The refusals are
  // not counted in their records either.
  EXPECT_EQ(m.broadcast("hi"), 2u);
  EXPECT_EQ(a->info().read()->messages_sent, 1u);
  EXPECT_EQ(b->info().read()->bytes_sent, 2u);
  EXPECT_EQ(full->info().read()->messages_sent, 0u);
  EXPECT_EQ(SessionManager(1).broadcast("x"), 0u);
}

TEST(SessionManager, CloseIsQueuedBeyondCapacityAndLeavesTheSessionListed) {
  SessionManager m(10);
  auto s = make_session("a");
  ASSERT_TRUE(m.add_session(s));
  for (std::size_t i = 0; i < SessionQueue::kCapacity; ++i) ASSERT_TRUE(s->queue().try_push(QueueItem::binary(nullptr)));
  // The close may exceed the capacity, since otherwise a peer that has stopped reading could not
  // be closed. It marks the session inactive but does not remove it from the map.
  ASSERT_TRUE(SessionManager::close_session(*s));
  EXPECT_EQ(m.get_session_count(), 1u);
  auto listed = m.get_all_sessions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].is_active);
  EXPECT_EQ(s->queue().size(), SessionQueue::kCapacity + 1);  // the messages first, then the close
}

TEST(SessionManager, ListingShowsTheDefaultRecordForABusySession) {
  SessionManager m(10);
  auto a = make_session("a"), b = make_session("b");
  ASSERT_TRUE(m.add_session(a));
  ASSERT_TRUE(m.add_session(b));
  // The lock is held by this very thread, so a listing that waited for it would never return.
  auto busy = b->info().write();
  auto listed = m.get_all_sessions();
  ASSERT_EQ(listed.size(), 2u);
  // The order of the listing is not assumed, so the default records are counted and not looked up
  // by position.
  int defaults = 0;
  for (const auto& info : listed)
    if (info.session_id.empty() && info.remote_addr.empty() && !info.is_active && info.connected_at == 0) ++defaults;
  EXPECT_EQ(defaults, 1);
}

TEST(SessionQueue, FullQueueWaitIsBounded) {
  SessionQueue q(1);
  ASSERT_TRUE(q.try_push(QueueItem::binary(nullptr)));
  EXPECT_EQ(q.try_push(QueueItem::binary(nullptr)).error(), rt::ChannelError::Full);
  // Nothing pops, so the wait runs its full 20 ms and ends in Timeout, where the call without a
  // wait reported Full at once.
  EXPECT_EQ(q.push_for(QueueItem::binary(nullptr), std::chrono::milliseconds(20)).error(), rt::ChannelError::Timeout);
  q.close();
  EXPECT_EQ(q.try_push(QueueItem::binary(nullptr)).error(), rt::ChannelError::Closed);
  // Closing drops the item that was still queued, and from then on a push reports Closed and not
  // Full.
  EXPECT_EQ(q.size(), 0u);
}

// Broadcast walks a list kept between calls: every change of the map shows in
// the next broadcast, and a removed session is not kept alive by the list.
TEST(SessionManager, BroadcastSeesEveryChangeAndKeepsNoRemovedSession) {
  SessionManager m(10);
  auto a = make_session("a");
  ASSERT_TRUE(m.add_session(a));
  EXPECT_EQ(m.broadcast("1"), 1u);
  EXPECT_EQ(m.broadcast("2"), 1u);  // the same list again
  ASSERT_TRUE(m.add_session(make_session("b")));
  EXPECT_EQ(m.broadcast("3"), 2u);
  auto replacement = make_session("b");
  // Only a weak reference is kept, so the manager holds the last owning ones. If the list kept for
  // broadcasts still held the old session after the replacement, it would not have expired.
  std::weak_ptr<Session> replaced = m.get_session("b");
  ASSERT_TRUE(m.add_session(replacement));
  EXPECT_TRUE(replaced.expired());
  EXPECT_EQ(m.broadcast("4"), 2u);
  EXPECT_EQ(replacement->queue().size(), 1u);  // "4" went to the new session "b"

  std::weak_ptr<Session> removed = a;
  // The test's own reference has to go first, or the session would outlive its removal anyway. The
  // check comes before the next broadcast, so the list must let go at the removal itself.
  a.reset();
  m.remove_session("a");
  EXPECT_TRUE(removed.expired());
  EXPECT_EQ(m.broadcast("5"), 1u);
  m.remove_session("b");
  EXPECT_EQ(m.broadcast("6"), 0u);
}

// Records which sessions a broadcast woke, and in how many calls.
class RecordingGroup final : public WakeGroup {
 public:
  // The session pointers do not own anything; the list passed along is what keeps them alive. Each
  // pointer is therefore looked up in that list.
  void wake(std::shared_ptr<const SessionList> owner, std::vector<Session*> sessions) override {
    calls.push_back(sessions.size());
    for (Session* s : sessions) {
      EXPECT_NE(std::find_if(owner->begin(), owner->end(), [&](const auto& held) { return held.get() == s; }),
                owner->end());
      woken.push_back(s->id());
    }
  }
  std::vector<std::size_t> calls;
  std::vector<std::string> woken;
};

TEST(SessionManager, BroadcastWakesIdleConsumersOncePerSessionInBatchesPerGroup) {
  SessionManager m(1000);
  auto groups = std::array{std::make_shared<RecordingGroup>(), std::make_shared<RecordingGroup>()};
  int plain_wakes = 0;
  for (int i = 0; i < 300; ++i) {
    auto queue = std::make_shared<SessionQueue>();
    std::shared_ptr<WakeGroup> group;
    // Two thirds of the sessions are spread over the two groups and the rest get a waker on the
    // queue itself, so both ways of waking run within one broadcast.
    if (i % 3 != 2) {
      group = groups[i % 3];
    } else {
      queue->set_wakers([&] { ++plain_wakes; }, [] {});  // no group: the queue's own waker
    }
    // 3 and 10 share no factor, so each run of 30 sessions has exactly one busy session per kind:
    // 10 of every 100, which leaves 90 idle.
    if (i % 10 != 9) {
      ASSERT_FALSE(queue->pop_or_arm());  // an idle consumer, waiting for an item
    }
    std::string id = "s" + std::to_string(i);
    ASSERT_TRUE(m.add_session(std::make_shared<Session>(id, SessionInfo{}, queue, nullptr, group)));
  }
  // Busy sessions accept the message too; they merely need no wake.
  EXPECT_EQ(m.broadcast("x"), 300u);
  // 100 sessions per group, 90 of them idle (every tenth session is busy).
  for (auto& g : groups) {
    EXPECT_EQ(g->woken.size(), 90u);
    std::sort(g->woken.begin(), g->woken.end());
    // In the sorted ids a session woken twice would stand next to itself.
    EXPECT_EQ(std::adjacent_find(g->woken.begin(), g->woken.end()), g->woken.end());
    EXPECT_LT(g->calls.size(), 90u);
    for (auto n : g->calls) EXPECT_LE(n, 64u);
  }
  EXPECT_EQ(plain_wakes, 90);
  // A consumer already woken is not woken again by the next message.
  for (auto& g : groups) g->woken.clear();
  EXPECT_EQ(m.broadcast("y"), 300u);
  // Nobody has popped or armed again since the first message, so the second is queued without a
  // wake.
  for (auto& g : groups) EXPECT_TRUE(g->woken.empty());
  EXPECT_EQ(plain_wakes, 90);
}

// The parts of one group grow 8, 16, 32, then 64 at most; every idle
// consumer is woken once, whatever the count at the edges of a part.
TEST(SessionManager, BroadcastWakePartsGrowFromEightToSixtyFour) {
  struct Case {
    int idle;
    std::vector<std::size_t> parts;
  };
  // With 25 idle consumers the parts of 8 and 16 take 24 and the last one goes out alone. With
  // 250, 8 + 16 + 32 + 3 * 64 is 248, which leaves 2. A count that ends exactly on a part, such as
  // 8 or 24, must not cause an extra empty call.
  const Case cases[] = {
      {1, {1}},
      {8, {8}},
      {9, {8, 1}},
      {24, {8, 16}},
      {25, {8, 16, 1}},
      {56, {8, 16, 32}},
      {120, {8, 16, 32, 64}},
      {121, {8, 16, 32, 64, 1}},
      {184, {8, 16, 32, 64, 64}},
      {250, {8, 16, 32, 64, 64, 64, 2}},
  };
  for (const auto& c : cases) {
    SessionManager m(1000);
    auto group = std::make_shared<RecordingGroup>();
    for (int i = 0; i < c.idle; ++i) {
      auto queue = std::make_shared<SessionQueue>();
      // The pop finds the queue empty and arms it, which is what makes this consumer count as
      // idle.
      ASSERT_FALSE(queue->pop_or_arm());
      ASSERT_TRUE(m.add_session(std::make_shared<Session>("s" + std::to_string(i), SessionInfo{}, queue, nullptr, group)));
    }
    EXPECT_EQ(m.broadcast("x"), static_cast<std::uint64_t>(c.idle)) << c.idle;
    // Compares the sizes in the order of the calls, so the same parts in another order would fail.
    EXPECT_EQ(group->calls, c.parts) << c.idle;
    std::sort(group->woken.begin(), group->woken.end());
    EXPECT_EQ(std::adjacent_find(group->woken.begin(), group->woken.end()), group->woken.end()) << c.idle;
    EXPECT_EQ(group->woken.size(), static_cast<std::size_t>(c.idle)) << c.idle;
  }
}

}  // namespace
}  // namespace zorv::ws
