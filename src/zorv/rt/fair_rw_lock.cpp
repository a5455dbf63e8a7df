#include "zorv/rt/fair_rw_lock.h"

namespace zorv::rt {

void FairRwState::dispatch() {
  bool granted_any = false;
  while (!queue_.empty()) {
    Waiter& head = *queue_.front();
    if (head.exclusive) {
      if (writer_ || readers_ != 0) break;
      writer_ = true;
      head.granted = true;
      queue_.pop_front();
      granted_any = true;
      break;
    }
    if (writer_) break;
    ++readers_;
    head.granted = true;
    queue_.pop_front();
    granted_any = true;
  }
  if (granted_any) cv_.notify_all();
}

bool FairRwState::acquire(bool exclusive, const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock lock(mu_);
  // Fast path: nobody queued and compatible with the holders.
  if (queue_.empty()) {
    if (exclusive && !writer_ && readers_ == 0) {
      writer_ = true;
      return true;
    }
    if (!exclusive && !writer_) {
      ++readers_;
      return true;
    }
  }
  Waiter self{exclusive};
  auto it = queue_.insert(queue_.end(), &self);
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

void FairRwState::lock_shared() { acquire(false, nullptr); }
void FairRwState::lock() { acquire(true, nullptr); }

bool FairRwState::try_lock_shared() {
  std::lock_guard lock(mu_);
  if (writer_ || !queue_.empty()) return false;
  ++readers_;
  return true;
}

bool FairRwState::try_lock() {
  std::lock_guard lock(mu_);
  if (writer_ || readers_ != 0 || !queue_.empty()) return false;
  writer_ = true;
  return true;
}

bool FairRwState::lock_shared_until(std::chrono::steady_clock::time_point deadline) {
  return acquire(false, &deadline);
}
bool FairRwState::lock_until(std::chrono::steady_clock::time_point deadline) {
  return acquire(true, &deadline);
}

void FairRwState::unlock_shared() {
  std::lock_guard lock(mu_);
  --readers_;
  dispatch();
}

void FairRwState::unlock() {
  std::lock_guard lock(mu_);
  writer_ = false;
  dispatch();
}

}  // namespace zorv::rt
