// rt::broadcast_channel<T> — every receiver sees every message, up to a lag.
//
// The channel keeps the `capacity` most recent messages. Each receiver reads
// them in order; one that falls more than `capacity` messages behind loses
// the oldest and is told so once (Lagged, with the count). Sending never
// waits and never fails for lack of room; it fails with Closed ("channel
// closed") when no receiver exists. Receiving ends with Closed once every
// sender is gone and the receiver has read everything. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zorv/rt/channel.h"

namespace zorv::rt {

// A failed broadcast receive: Closed, Empty, Timeout, or Lagged with the
// number of messages the receiver lost.
struct BroadcastRecvError {
  ChannelError kind;
  std::uint64_t lagged = 0;
  // "channel closed", "channel empty", "timed out waiting on channel",
  // "channel lagged by {n}".
  std::string text() const;
};

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  std::condition_variable readable;
  std::deque<T> ring;          // the newest `capacity` messages
  std::uint64_t first_seq = 0;  // sequence number of ring.front()
  std::size_t capacity;
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::uint64_t next_seq() const { return first_seq + ring.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver;

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& o) : s_(o.s_) {
    std::lock_guard l(s_->mu);
    ++s_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(BroadcastSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BroadcastSender() {
    if (!s_) return;
    std::lock_guard l(s_->mu);
    if (--s_->senders == 0) s_->readable.notify_all();
  }

  // Offers `value` to every receiver; returns how many receivers exist, or
  // Closed (the value dropped) when there is none.
  std::expected<std::size_t, ChannelError> send(T value) {
    std::lock_guard l(s_->mu);
    if (s_->receivers == 0) return std::unexpected(ChannelError::Closed);
    s_->ring.push_back(std::move(value));
    if (s_->ring.size() > s_->capacity) {
      s_->ring.pop_front();
      ++s_->first_seq;
    }
    s_->readable.notify_all();
    return s_->receivers;
  }
  // A new receiver that sees messages sent from now on.
  BroadcastReceiver<T> subscribe() const { return BroadcastReceiver<T>(s_); }
  std::size_t receiver_count() const {
    std::lock_guard l(s_->mu);
    return s_->receivers;
  }

 private:
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::BroadcastState<T>> s_;
};

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : s_(std::move(o.s_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() {
    if (!s_) return;
    std::lock_guard l(s_->mu);
    --s_->receivers;
  }

  // The next message (a copy), waiting for one.
  std::expected<T, BroadcastRecvError> recv() { return take(nullptr, true); }
  template <class Rep, class Period>
  std::expected<T, BroadcastRecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    return take(&deadline, true);
  }
  // Never waits (Empty when nothing new).
  std::expected<T, BroadcastRecvError> try_recv() { return take(nullptr, false); }

 private:
  friend class BroadcastSender<T>;
  template <class U>
  friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast_channel(std::size_t);
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> s) : s_(std::move(s)) {
    std::lock_guard l(s_->mu);
    ++s_->receivers;
    next_ = s_->next_seq();
  }

  std::expected<T, BroadcastRecvError> take(const std::chrono::steady_clock::time_point* deadline,
                                            bool wait) {
    std::unique_lock l(s_->mu);
    auto ready = [&] { return next_ < s_->next_seq() || s_->senders == 0; };
    if (!wait) {
      if (!ready()) return std::unexpected(BroadcastRecvError{ChannelError::Empty});
    } else if (deadline) {
      if (!s_->readable.wait_until(l, *deadline, ready))
        return std::unexpected(BroadcastRecvError{ChannelError::Timeout});
    } else {
      s_->readable.wait(l, ready);
    }
    if (next_ < s_->first_seq) {
      std::uint64_t lost = s_->first_seq - next_;
      next_ = s_->first_seq;
      return std::unexpected(BroadcastRecvError{ChannelError::Lagged, lost});
    }
    if (next_ < s_->next_seq()) return s_->ring[static_cast<std::size_t>(next_++ - s_->first_seq)];
    return std::unexpected(BroadcastRecvError{ChannelError::Closed});
  }

  std::shared_ptr<detail::BroadcastState<T>> s_;
  std::uint64_t next_ = 0;
};

// A new channel keeping the `capacity` newest messages (0 counts as 1), with
// its sender and a first receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BroadcastState<T>>(capacity);
  BroadcastReceiver<T> r(s);
  return {BroadcastSender<T>(s), std::move(r)};
}

}  // namespace zorv::rt
