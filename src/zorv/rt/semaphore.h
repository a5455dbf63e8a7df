// rt::Semaphore — a fair counting semaphore with RAII permits.
//
// Permits are handed out in arrival order (a waiter for one permit is not
// overtaken by later arrivals). A Permit returns its permit when destroyed; it
// must not outlive the semaphore. `close()` wakes every waiter with Closed and
// refuses later acquisitions. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <list>
#include <mutex>
#include <utility>

#include "zorv/rt/channel.h"

namespace zorv::rt {

class Semaphore {
 public:
  class Permit {
   public:
    Permit(Permit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (sem_) sem_->release();
    }

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* s) noexcept : sem_(s) {}
    Semaphore* sem_;
  };

  explicit Semaphore(std::size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits for a permit; Closed after close().
  std::expected<Permit, ChannelError> acquire();
  // Waits at most `timeout` (Timeout).
  template <class Rep, class Period>
  std::expected<Permit, ChannelError> acquire_for(std::chrono::duration<Rep, Period> timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    return acquire_until(&deadline);
  }
  // Never waits: Full when no permit is free (or someone is queued), Closed.
  std::expected<Permit, ChannelError> try_acquire();
  std::size_t available_permits() const;
  void close();

 private:
  std::expected<Permit, ChannelError> acquire_until(const std::chrono::steady_clock::time_point* deadline);
  void release();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t available_;
  struct Waiter {
    bool granted = false;
  };
  void dispatch();

  std::list<Waiter*> queue_;  // arrival order; each waiter lives on its own stack
  bool closed_ = false;
};

}  // namespace zorv::rt
