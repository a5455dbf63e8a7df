#include "zorv/rt/fair_rw_lock_pair.h"

namespace zorv::rt {

void FairRwPairState::dispatch(unsigned h) {
  Queue& q = queues_[h];
  bool granted_any = false;
  std::uint64_t s = state_.load(std::memory_order_acquire);
  while (!q.waiters.empty()) {
    Waiter& head = *q.waiters.front();
    if (head.exclusive) {
      // While the half is queued, only its departing holders change its bits:
      // with no reader and no writer left, nobody else can.
      if ((of(h, s) & (kWriter | kReaderMask)) != 0) break;
      s = state_.fetch_or(at(h, kWriter), std::memory_order_acq_rel) | at(h, kWriter);
      head.granted = true;
      q.waiters.pop_front();
      granted_any = true;
      break;
    }
    if ((of(h, s) & kWriter) != 0) break;
    s = state_.fetch_add(at(h, 1), std::memory_order_acq_rel) + at(h, 1);
    head.granted = true;
    q.waiters.pop_front();
    granted_any = true;
  }
  if (q.waiters.empty() && (of(h, s) & kQueued) != 0) state_.fetch_and(~at(h, kQueued), std::memory_order_acq_rel);
  if (granted_any) q.cv.notify_all();
}

void FairRwPairState::redispatch(unsigned h) noexcept {
  std::lock_guard lock(queues_[h].mu);
  dispatch(h);
}

bool FairRwPairState::acquire(unsigned h, bool exclusive, const std::chrono::steady_clock::time_point* deadline) {
  Queue& q = queues_[h];
  std::unique_lock lock(q.mu);
  Waiter self{exclusive};
  auto it = q.waiters.insert(q.waiters.end(), &self);
  // From here no fast acquisition of this half overtakes the queue; its
  // holders may have left since the fast attempt failed, so serve it at once.
  state_.fetch_or(at(h, kQueued), std::memory_order_acq_rel);
  dispatch(h);
  auto is_granted = [&] { return self.granted; };
  if (deadline) {
    if (!q.cv.wait_until(lock, *deadline, is_granted)) {
      q.waiters.erase(it);
      dispatch(h);  // a writer that gave up may unblock readers behind it
      return false;
    }
  } else {
    q.cv.wait(lock, is_granted);
  }
  return true;
}

void FairRwPairState::lock_shared_both_slow() {
  lock_shared<0>();
  try {
    lock_shared<1>();
  } catch (...) {
    unlock_shared<0>();
    throw;
  }
}

}  // namespace zorv::rt
