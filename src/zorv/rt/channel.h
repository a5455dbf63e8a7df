// rt::bounded_channel<T> — a bounded multi-producer, single-consumer queue.
//
// Senders are copyable handles; the one Receiver is move-only. The channel is
// closed for sending once the Receiver is gone or has called `close()`
// ("channel closed"), and ends for receiving once every Sender is gone and the
// queue is empty. Messages are received in the order they were accepted.
// Every wait has a timed form; all operations are safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace zorv::rt {

enum class ChannelError {
  Closed,   // "channel closed"
  Full,     // "no available capacity"
  Timeout,  // "timed out waiting on channel"
  Empty,    // "channel empty"
  Lagged,   // a broadcast receiver fell behind (see broadcast.h)
};

// The error's text, as listed above ("channel lagged" for Lagged). Never fails.
std::string_view channel_error_text(ChannelError e) noexcept;

namespace detail {
template <class T>
struct BoundedState {
  explicit BoundedState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mu;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_closed = false;
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : s_(o.s_) {
    std::lock_guard l(s_->mu);
    ++s_->senders;
  }
  Sender(Sender&& o) noexcept = default;
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard l(s_->mu);
    if (--s_->senders == 0) s_->readable.notify_all();
  }

  // Puts `value` into the queue, waiting while it is full. Fails with Closed
  // (the value is dropped) when the receiver is gone.
  std::expected<void, ChannelError> send(T value) { return put(std::move(value), nullptr); }
  // As send, waiting at most `timeout`; Timeout when no room came in time.
  template <class Rep, class Period>
  std::expected<void, ChannelError> send_for(T value, std::chrono::duration<Rep, Period> timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    return put(std::move(value), &deadline);
  }
  // Never waits: Full when the queue is full, Closed when the receiver is gone.
  std::expected<void, ChannelError> try_send(T value) {
    std::lock_guard l(s_->mu);
    if (s_->receiver_closed) return std::unexpected(ChannelError::Closed);
    if (s_->items.size() >= s_->capacity) return std::unexpected(ChannelError::Full);
    s_->items.push_back(std::move(value));
    s_->readable.notify_one();
    return {};
  }
  // True once the receiver is gone or closed.
  bool is_closed() const {
    std::lock_guard l(s_->mu);
    return s_->receiver_closed;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t);
  template <class U>
  friend class Receiver;
  explicit Sender(std::shared_ptr<detail::BoundedState<T>> s) : s_(std::move(s)) {}

  std::expected<void, ChannelError> put(T&& value, const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock l(s_->mu);
    auto ready = [&] { return s_->receiver_closed || s_->items.size() < s_->capacity; };
    if (deadline) {
      if (!s_->writable.wait_until(l, *deadline, ready)) return std::unexpected(ChannelError::Timeout);
    } else {
      s_->writable.wait(l, ready);
    }
    if (s_->receiver_closed) return std::unexpected(ChannelError::Closed);
    s_->items.push_back(std::move(value));
    s_->readable.notify_one();
    return {};
  }

  std::shared_ptr<detail::BoundedState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    Receiver(std::move(o)).swap(*this);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next message, waiting for one; empty once every sender is gone and
  // nothing is left (Closed).
  std::expected<T, ChannelError> recv() { return take(nullptr); }
  // As recv, waiting at most `timeout` (Timeout).
  template <class Rep, class Period>
  std::expected<T, ChannelError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    return take(&deadline);
  }
  // Never waits: Empty when nothing is queued, Closed when nothing will come.
  std::expected<T, ChannelError> try_recv() {
    std::lock_guard l(s_->mu);
    if (!s_->items.empty()) return pop();
    return std::unexpected(s_->senders == 0 ? ChannelError::Closed : ChannelError::Empty);
  }
  // Refuses further sends; queued messages can still be received.
  void close() {
    if (!s_) return;
    std::lock_guard l(s_->mu);
    s_->receiver_closed = true;
    s_->writable.notify_all();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::BoundedState<T>> s) : s_(std::move(s)) {}
  void swap(Receiver& o) noexcept { std::swap(s_, o.s_); }

  T pop() {
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    s_->writable.notify_one();
    return v;
  }
  std::expected<T, ChannelError> take(const std::chrono::steady_clock::time_point* deadline) {
    std::unique_lock l(s_->mu);
    auto ready = [&] { return !s_->items.empty() || s_->senders == 0; };
    if (deadline) {
      if (!s_->readable.wait_until(l, *deadline, ready)) return std::unexpected(ChannelError::Timeout);
    } else {
      s_->readable.wait(l, ready);
    }
    if (!s_->items.empty()) return pop();
    return std::unexpected(ChannelError::Closed);
  }

  std::shared_ptr<detail::BoundedState<T>> s_;
};

// A new channel holding at most `capacity` messages (0 counts as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::BoundedState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zorv::rt
