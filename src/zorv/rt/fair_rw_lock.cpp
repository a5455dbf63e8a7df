#include "zorv/rt/fair_rw_lock.h"

namespace zorv::rt {

void FairRwState::dispatch() {
  bool granted_any = false;
  std::uint64_t s = state_.load(std::memory_order_acquire);
  while (!queue_.empty()) {
    Waiter& head = *queue_.front();
    if (head.exclusive) {
      // Only departing readers change the word meanwhile: with none left and
      // no writer, nobody else can.
      if ((s & (kWriter | kReaderMask)) != 0) break;
      s = state_.fetch_or(kWriter, std::memory_order_acq_rel) | kWriter;
      head.granted = true;
      queue_.pop_front();
      granted_any = true;
      break;
    }
    if ((s & kWriter) != 0) break;
    s = state_.fetch_add(1, std::memory_order_acq_rel) + 1;
    head.granted = true;
    queue_.pop_front();
    granted_any = true;
  }
  if (queue_.empty() && (s & kQueued) != 0) state_.fetch_and(~kQueued, std::memory_order_acq_rel);
  if (granted_any) cv_.notify_all();
}

void FairRwState::redispatch() noexcept {
  std::lock_guard lock(mu_);
  dispatch();
}

bool FairRwState::acquire(bool exclusive, const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock lock(mu_);
  Waiter self{exclusive};
  auto it = queue_.insert(queue_.end(), &self);
  // From here no fast acquisition overtakes the queue; the holders may have
  // left since the fast attempt failed, so the queue is served at once.
  state_.fetch_or(kQueued, std::memory_order_acq_rel);
  dispatch();
  auto is_granted = [&] { return self.granted; };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, is_granted)) {
      queue_.erase(it);
      dispatch();  // a writer that gave up may unblock readers behind it
      return false;
    }
  } else {
    cv_.wait(lock, is_granted);
  }
  return true;
}

}  // namespace zorv::rt
