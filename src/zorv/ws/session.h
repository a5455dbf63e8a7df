// One live WebSocket session: its id, its bounded queue, its upgraded
// connection and its description.
//
// The queue is the session's inbox. The server's reader puts the peer's
// messages into it (waiting for room, so a flooding peer is slowed down at
// the TCP level), the session manager puts binary messages and close
// requests into it, and the session's task is its only consumer: it answers
// or forwards each item on the connection. (While the task waits, a
// broadcast's wake-up sends our binary messages for it, on its thread.) Messages respect the capacity of
// 100; control items (close, error) always go in, so a close is never lost
// behind a full queue. A control item also marks the queue closing: the
// session is ending, and its task drops the messages still queued instead of
// sending them. The heartbeat's ping goes in front of the messages, outside
// the capacity, and at most one waits at a time. Once the task has ended the queue is closed and every push
// fails with ChannelError::Closed ("channel closed").
//
// A Session is shared (std::shared_ptr) by the session manager's map, the
// server's tasks and any caller of get_session; it does not keep its
// connection alive (the server's tasks own that, and end it with the server).
// All members are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/rt/channel.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/ws/records.h"

namespace zorv::ws {

// One item of a session queue: a WebSocket message, or an error of the
// connection. `origin` tells the peer's messages from ours.
struct QueueItem {
  enum class Kind { Text, Binary, Ping, Pong, Close, Frame, Error };
  enum class Origin { Peer, Local };

  Kind kind = Kind::Close;
  Origin origin = Origin::Local;
  std::shared_ptr<const std::string> data;  // payload (Error: its text); null means empty
  std::uint16_t close_code = 0;             // Close / Error: the close code to send, 0 for none
  // Or, for our own binary message, bytes that another owner keeps alive and
  // unchanged while `keeper` lives (a caller's immutable buffer, not copied).
  std::shared_ptr<const void> keeper;
  std::string_view kept;

  std::string_view bytes() const noexcept { return data ? std::string_view(*data) : kept; }
  std::size_t size() const noexcept { return bytes().size(); }
  bool is_message() const noexcept { return kind == Kind::Text || kind == Kind::Binary; }

  static QueueItem binary(std::shared_ptr<const std::string> data, Origin origin = Origin::Local);
  static QueueItem binary_kept(std::shared_ptr<const void> keeper, std::string_view bytes);
  static QueueItem text(std::shared_ptr<const std::string> data, Origin origin = Origin::Peer);
  static QueueItem close(std::uint16_t code = 0, Origin origin = Origin::Local);
  static QueueItem error(std::string text, std::uint16_t code = 0);
};

class SessionQueue {
 public:
  static constexpr std::size_t kCapacity = 100;
  using PushResult = std::expected<void, rt::ChannelError>;

  explicit SessionQueue(std::size_t capacity = kCapacity);
  SessionQueue(const SessionQueue&) = delete;
  SessionQueue& operator=(const SessionQueue&) = delete;

  // Queues a message without waiting: Full when 100 messages wait, Closed
  // when the consumer is gone.
  PushResult try_push(QueueItem item);
  // As try_push, but leaves the wake-up to the caller: true when the consumer
  // waits for an item and must be woken (wake_consumer), so that a producer
  // filling many queues at once can wake their consumers in batches.
  std::expected<bool, rt::ChannelError> try_push_quiet(QueueItem item);
  // Wakes the consumer as a push would have (its item waker).
  void wake_consumer();
  // Queues a message, waiting at most `timeout` for room (Timeout). Never
  // call it from the thread of the queue's own consumer.
  PushResult push_for(QueueItem item, std::chrono::milliseconds timeout);
  // Queues a control item (close, error) beyond the capacity and marks the
  // queue closing: Closed only.
  PushResult push_control(QueueItem item);
  // Queues our ping ahead of every message (a ping already waiting is
  // enough); false when the queue is closing or closed.
  bool push_ping();
  // True once a control item was queued: the session is ending.
  bool closing() const noexcept { return closing_.load(std::memory_order_acquire); }

  // For an asynchronous producer: queues `item` and returns true, or, when
  // the queue is full, leaves `item` alone, arms the space waker (called once
  // when room is made or the queue closes) and returns false. Closed: true
  // and the item is dropped.
  bool push_or_arm(QueueItem& item);
  // For the asynchronous consumer: the next item, or empty after arming the
  // item waker (called once when an item arrives or the queue closes).
  std::optional<QueueItem> pop_or_arm();
  // For a waker that stands in for the idle consumer: the next item if it is
  // one of our binary messages. Otherwise empty, with `armed` true when the
  // queue was empty and the item waker is armed again (as pop_or_arm), false
  // when the consumer itself must look (another kind of item, closing or
  // closed).
  std::optional<QueueItem> pop_local_binary(bool& armed);
  // The next item without waiting.
  std::optional<QueueItem> try_pop();

  // Wakers of the asynchronous consumer and producer, and the one called
  // after each control item is queued; called outside the queue's lock, on
  // the pushing or popping thread.
  void set_wakers(std::function<void()> on_item, std::function<void()> on_space,
                  std::function<void()> on_control = nullptr);

  // The consumer is gone: queued items are dropped, later pushes fail.
  void close();
  bool is_closed() const;
  std::size_t size() const;

 private:
  void wake(bool item, bool space);
  // Takes the front item (the lock held); true when the producer must be woken.
  bool take_front(std::optional<QueueItem>& out);
  void made_room(bool wake_producer);

  mutable std::mutex mu_;
  std::condition_variable space_cv_;
  std::deque<QueueItem> items_;
  std::size_t capacity_;
  std::size_t messages_ = 0;  // items counted against the capacity
  bool closed_ = false;
  bool ping_queued_ = false;
  std::atomic<bool> closing_{false};
  bool consumer_armed_ = false;
  bool producer_armed_ = false;
  std::function<void()> on_item_;
  std::function<void()> on_space_;
  std::function<void()> on_control_;
};

struct Connection;  // the upgraded connection; defined by the server
class Session;

using SessionList = std::vector<std::shared_ptr<Session>>;

// The consumers of sessions that run on one thread. A producer that fills
// many queues at once (broadcast) wakes each group's consumers with one call
// instead of one cross-thread wake-up per session.
class WakeGroup {
 public:
  virtual ~WakeGroup() = default;
  // Wakes the consumer of every session given, all of this group and all
  // held by `owner`, which keeps them alive for as long as the group needs.
  virtual void wake(std::shared_ptr<const SessionList> owner, std::vector<Session*> sessions) = 0;
};

class Session {
 public:
  // `info.session_id` should equal `id`. `connection` and `wake_group` may be
  // null (a session made without a server, as in tests of the manager); then
  // the queue's own waker wakes the consumer. The session refers to its
  // connection without owning it.
  Session(std::string id, SessionInfo info, std::shared_ptr<SessionQueue> queue,
          std::shared_ptr<Connection> connection = nullptr, std::shared_ptr<WakeGroup> wake_group = nullptr);

  const std::string& id() const noexcept { return id_; }
  SessionQueue& queue() const noexcept { return *queue_; }
  const std::shared_ptr<SessionQueue>& queue_handle() const noexcept { return queue_; }
  // The connection while the server's tasks still run it, else null.
  std::shared_ptr<Connection> connection() const noexcept { return connection_.lock(); }
  // Whether the server's tasks still run the connection; unlike connection(),
  // shares no ownership of it (which would let it end on this thread).
  bool has_connection() const noexcept { return !connection_.expired(); }
  WakeGroup* wake_group() const noexcept { return wake_group_.get(); }
  // The live description; writers hold its write lock only for one update.
  rt::FairRwLock<SessionInfo>& info() const noexcept { return *info_; }

  // A frame arrived from the peer: refreshes `last_heartbeat` (and the
  // monotonic activity time the heartbeat sweep reads); `message_bytes`
  // counts one received message of that size.
  void record_activity(std::optional<std::size_t> message_bytes);
  // Monotonic time of the last frame from the peer (creation time at first).
  std::chrono::steady_clock::time_point last_activity() const noexcept;

 private:
  std::string id_;
  std::shared_ptr<SessionQueue> queue_;
  std::weak_ptr<Connection> connection_;
  std::shared_ptr<WakeGroup> wake_group_;
  std::shared_ptr<rt::FairRwLock<SessionInfo>> info_;
  std::atomic<std::int64_t> last_activity_ns_;
};

}  // namespace zorv::ws
