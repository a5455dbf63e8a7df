/*
 * Hands items from producer threads to one consumer through a deque under a mutex, and keeps a
 * session's description and activity time beside it. An asynchronous side that cannot go on sets
 * its armed flag under the lock. The operation that may let it continue clears that flag in the
 * same critical section and calls the waker after unlocking, so one arming gives at most one
 * wake-up and the woken side must try again. Blocking producers wait on the condition variable
 * instead.
 */
#include "zorv/ws/session.h"

#include <utility>

#include "zorv/util/clock.h"
#include "zorv/util/saturating.h"

namespace zorv::ws {

namespace {

QueueItem make_item(QueueItem::Kind kind, QueueItem::Origin origin, std::shared_ptr<const std::string> data,
                    std::uint16_t code = 0) {
  QueueItem item;
  item.kind = kind;
  item.origin = origin;
  item.data = std::move(data);
  item.close_code = code;
  return item;
}

}  // namespace

QueueItem QueueItem::binary(std::shared_ptr<const std::string> data, Origin origin) {
  return make_item(Kind::Binary, origin, std::move(data));
}
QueueItem QueueItem::binary_kept(std::shared_ptr<const void> keeper, std::string_view bytes) {
  // `data` must stay null here: bytes() prefers it and reads `kept` only without it.
  QueueItem item = make_item(Kind::Binary, Origin::Local, nullptr);
  item.keeper = std::move(keeper);
  item.kept = bytes;
  return item;
}
QueueItem QueueItem::text(std::shared_ptr<const std::string> data, Origin origin) {
  return make_item(Kind::Text, origin, std::move(data));
}
QueueItem QueueItem::close(std::uint16_t code, Origin origin) { return make_item(Kind::Close, origin, nullptr, code); }
QueueItem QueueItem::error(std::string text, std::uint16_t code) {
  return make_item(Kind::Error, Origin::Peer, std::make_shared<const std::string>(std::move(text)), code);
}

// A capacity of 0 becomes 1, since `messages_ >= 0` would always hold and every message would be
// refused as Full.
SessionQueue::SessionQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

SessionQueue::PushResult SessionQueue::try_push(QueueItem item) {
  auto pushed = try_push_quiet(std::move(item));
  if (!pushed) return std::unexpected(pushed.error());
  if (*pushed) wake_consumer();
  return {};
}

// Clearing the armed flag hands the duty to wake to the caller. With an armed consumer, a first
// push returns true and a second false, so ignoring the true leaves the consumer asleep although
// items wait. Pass only text or binary: each item is counted here, but take_front subtracts only
// those kinds.
std::expected<bool, rt::ChannelError> SessionQueue::try_push_quiet(QueueItem item) {
  std::lock_guard l(mu_);
  if (closed_) return std::unexpected(rt::ChannelError::Closed);
  if (messages_ >= capacity_) return std::unexpected(rt::ChannelError::Full);
  items_.push_back(std::move(item));
  ++messages_;
  return std::exchange(consumer_armed_, false);
}

void SessionQueue::wake_consumer() { wake(true, false); }

SessionQueue::PushResult SessionQueue::push_for(QueueItem item, std::chrono::milliseconds timeout) {
  bool consumer_waits = false;
  {
    std::unique_lock l(mu_);
    // The predicate also holds once the queue is closed, so close() ends the wait early and the
    // next check reports Closed rather than Timeout.
    if (!space_cv_.wait_for(l, timeout, [&] { return closed_ || messages_ < capacity_; }))
      return std::unexpected(rt::ChannelError::Timeout);
    if (closed_) return std::unexpected(rt::ChannelError::Closed);
    items_.push_back(std::move(item));
    ++messages_;
    consumer_waits = std::exchange(consumer_armed_, false);
  }
  wake(consumer_waits, false);
  return {};
}

SessionQueue::PushResult SessionQueue::push_control(QueueItem item) {
  bool consumer_waits = false;
  std::function<void()> on_control;
  {
    std::lock_guard l(mu_);
    if (closed_) return std::unexpected(rt::ChannelError::Closed);
    items_.push_back(std::move(item));
    // Set under the lock, so push_ping can read it relaxed there; the release store serves
    // closing(), which reads without the lock. `messages_` stays as it is because control items
    // take no room.
    closing_.store(true, std::memory_order_release);
    consumer_waits = std::exchange(consumer_armed_, false);
    on_control = on_control_;
  }
  wake(consumer_waits, false);
  if (on_control) on_control();
  return {};
}

bool SessionQueue::push_ping() {
  bool consumer_waits = false;
  {
    std::lock_guard l(mu_);
    if (closed_ || closing_.load(std::memory_order_relaxed)) return false;
    if (ping_queued_) return true;
    QueueItem ping;
    ping.kind = QueueItem::Kind::Ping;
    items_.push_front(std::move(ping));
    ping_queued_ = true;
    consumer_waits = std::exchange(consumer_armed_, false);
  }
  wake(consumer_waits, false);
  return true;
}

bool SessionQueue::push_or_arm(QueueItem& item) {
  bool consumer_waits = false;
  {
    std::lock_guard l(mu_);
    if (closed_) return true;
    // Only messages wait for room; other kinds go in even when the queue is full. The flag is set
    // under the lock that saw the queue full, so a pop cannot slip in between and leave the
    // producer unwoken.
    if (item.is_message() && messages_ >= capacity_) {
      producer_armed_ = true;
      return false;
    }
    if (item.is_message()) ++messages_;
    items_.push_back(std::move(item));
    consumer_waits = std::exchange(consumer_armed_, false);
  }
  wake(consumer_waits, false);
  return true;
}

// Needs a non-empty queue. Any pop disarms the producer, even one of a ping or control item that
// frees no room; the producer then calls push_or_arm again and re-arms if the queue is still full.
// Only our own ping clears `ping_queued_`, as a peer's ping never set it.
bool SessionQueue::take_front(std::optional<QueueItem>& out) {
  out.emplace(std::move(items_.front()));
  items_.pop_front();
  if (out->is_message()) --messages_;
  if (out->kind == QueueItem::Kind::Ping && out->origin == QueueItem::Origin::Local) ping_queued_ = false;
  return std::exchange(producer_armed_, false);
}

void SessionQueue::made_room(bool wake_producer) {
  space_cv_.notify_one();
  wake(false, wake_producer);
}

std::optional<QueueItem> SessionQueue::pop_or_arm() {
  std::optional<QueueItem> out;
  bool wake_producer = false;
  {
    std::lock_guard l(mu_);
    if (items_.empty()) {
      if (!closed_) consumer_armed_ = true;
      return std::nullopt;
    }
    wake_producer = take_front(out);
  }
  made_room(wake_producer);
  return out;
}

std::optional<QueueItem> SessionQueue::pop_local_binary(bool& armed) {
  std::optional<QueueItem> out;
  bool wake_producer = false;
  armed = false;
  {
    std::lock_guard l(mu_);
    if (items_.empty()) {
      armed = consumer_armed_ = !closed_;
      return std::nullopt;
    }
    const QueueItem& front = items_.front();
    // The item is looked at before it is taken, so one that is not ours to send stays at the front
    // and the consumer later finds it in its place.
    if (front.kind != QueueItem::Kind::Binary || front.origin != QueueItem::Origin::Local ||
        closing_.load(std::memory_order_relaxed))
      return std::nullopt;
    wake_producer = take_front(out);
  }
  made_room(wake_producer);
  return out;
}

std::optional<QueueItem> SessionQueue::try_pop() {
  std::optional<QueueItem> out;
  bool wake_producer = false;
  {
    std::lock_guard l(mu_);
    if (items_.empty()) return std::nullopt;
    wake_producer = take_front(out);
  }
  made_room(wake_producer);
  return out;
}

// Install these before a side first arms: a wake-up that finds no waker still uses up the armed
// flag and is not repeated.
void SessionQueue::set_wakers(std::function<void()> on_item, std::function<void()> on_space,
                              std::function<void()> on_control) {
  std::lock_guard l(mu_);
  on_item_ = std::move(on_item);
  on_space_ = std::move(on_space);
  on_control_ = std::move(on_control);
}

void SessionQueue::close() {
  bool consumer_waits = false;
  bool wake_producer = false;
  std::deque<QueueItem> dropped;
  {
    std::lock_guard l(mu_);
    closed_ = true;
    // Swapped out so that the payloads and keepers are released when `dropped` goes out of scope,
    // after the lock is free.
    dropped.swap(items_);
    messages_ = 0;
    ping_queued_ = false;
    consumer_waits = std::exchange(consumer_armed_, false);
    wake_producer = std::exchange(producer_armed_, false);
  }
  space_cv_.notify_all();
  wake(consumer_waits, wake_producer);
}

bool SessionQueue::is_closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

std::size_t SessionQueue::size() const {
  std::lock_guard l(mu_);
  return items_.size();
}

void SessionQueue::wake(bool item, bool space) {
  if (!item && !space) return;
  std::function<void()> on_item, on_space;
  {
    // The wakers are copied under the lock and called without it, so they may use this queue again
    // without deadlocking on `mu_`.
    std::lock_guard l(mu_);
    if (item) on_item = on_item_;
    if (space) on_space = on_space_;
  }
  if (on_item) on_item();
  if (on_space) on_space();
}

namespace {
std::int64_t mono_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
}  // namespace

Session::Session(std::string id, SessionInfo info, std::shared_ptr<SessionQueue> queue,
                 std::shared_ptr<Connection> connection, std::shared_ptr<WakeGroup> wake_group)
    : id_(std::move(id)),
      queue_(std::move(queue)),
      connection_(std::move(connection)),
      wake_group_(std::move(wake_group)),
      info_(std::make_shared<rt::FairRwLock<SessionInfo>>(std::move(info))),
      last_activity_ns_(mono_ns(std::chrono::steady_clock::now())) {}

// Two clocks are used: the steady one measures silence unaffected by changes of the system time,
// the system one fills the description. An empty message (size 0) still counts as received, while
// nullopt only refreshes the times.
void Session::record_activity(std::optional<std::size_t> message_bytes) {
  last_activity_ns_.store(mono_ns(std::chrono::steady_clock::now()), std::memory_order_relaxed);
  auto now = static_cast<std::uint64_t>(util::unix_seconds(std::chrono::system_clock::now()));
  auto info = info_->write();
  info->last_heartbeat = now;
  if (message_bytes) {
    util::saturating_increment(info->messages_received);
    info->bytes_received = util::saturating_add(info->bytes_received, std::uint64_t{*message_bytes});
  }
}

std::chrono::steady_clock::time_point Session::last_activity() const noexcept {
  return std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(last_activity_ns_.load(std::memory_order_relaxed)));
}

}  // namespace zorv::ws
