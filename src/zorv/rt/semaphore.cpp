/*
 * Hands out a counted set of permits in arrival order under one mutex. A caller that finds no free
 * permit, or finds others queued, queues a flag from its own stack. release() returns a permit and
 * dispatch() grants it to the front waiter.
 */
#include "zorv/rt/semaphore.h"

namespace zorv::rt {

void Semaphore::dispatch() {
  bool any = false;
  while (!queue_.empty() && available_ > 0) {
    --available_;
    queue_.front()->granted = true;
    queue_.pop_front();
    any = true;
  }
  // All waiters share one condition variable, so waking just one could pick a thread that was not
  // granted.
  if (any) cv_.notify_all();
}

std::expected<Semaphore::Permit, ChannelError> Semaphore::acquire() { return acquire_until(nullptr); }

std::expected<Semaphore::Permit, ChannelError> Semaphore::acquire_until(
    const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock l(mu_);
  if (closed_) return std::unexpected(ChannelError::Closed);
  if (queue_.empty() && available_ > 0) {
    --available_;
    return Permit(this);
  }
  Waiter self;
  auto it = queue_.insert(queue_.end(), &self);
  auto ready = [&] { return self.granted || closed_; };
  bool ok = true;
  if (deadline)
    ok = cv_.wait_until(l, *deadline, ready);
  else
    cv_.wait(l, ready);
  // A grant wins over a close or timeout: dispatch() has already spent the permit and popped the
  // entry, so `it` is no longer valid to erase.
  if (self.granted) return Permit(this);
  queue_.erase(it);
  return std::unexpected(ok ? ChannelError::Closed : ChannelError::Timeout);
}

std::expected<Semaphore::Permit, ChannelError> Semaphore::try_acquire() {
  std::lock_guard l(mu_);
  if (closed_) return std::unexpected(ChannelError::Closed);
  if (!queue_.empty() || available_ == 0) return std::unexpected(ChannelError::Full);
  --available_;
  return Permit(this);
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard l(mu_);
  return available_;
}

void Semaphore::close() {
  std::lock_guard l(mu_);
  closed_ = true;
  cv_.notify_all();
}

void Semaphore::release() {
  std::lock_guard l(mu_);
  ++available_;
  dispatch();
}

}  // namespace zorv::rt
