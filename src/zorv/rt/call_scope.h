// rt::CallScope — the per-call asynchronous runtime of a host call.
//
// A host-facing method that waits for asynchronous work opens one CallScope
// on the calling thread for the length of the call. The scope
//   - marks the thread as driving asynchronous work, so a nested waiting call
//     made from it (a host callback calling another waiting method) is refused
//     with InternalFault(kNestedRuntimeText) instead of deadlocking;
//   - owns the tasks the call spawns: each runs on a thread of its own that the
//     scope starts on `spawn`, and the destructor asks every task to stop
//     (through its stop_token) and joins it before the call returns.
// A call whose work spawns nothing starts no thread: a scope is two
// thread-local stores and an empty vector.
// A scope belongs to the thread that opened it; `spawn` may also be called
// from the scope's own tasks.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "zorv/rt/fault.h"

namespace zorv::rt {

class CallScope {
 public:
  // Opens the scope. Throws InternalFault(kNestedRuntimeText) when the thread
  // already drives asynchronous work; then nothing is started.
  CallScope();
  // Requests stop of every spawned task and joins them; restores the thread.
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // Runs `task(stop_token)` concurrently on a new thread owned by this scope
  // and returns a future of its result (an exception of the task is stored in
  // the future). The task must return promptly once its stop_token is asked to
  // stop: the scope's destructor waits for it. The task's thread drives
  // asynchronous work (nested waiting calls on it are refused).
  template <class F>
  auto spawn(F task) -> std::future<std::invoke_result_t<F, std::stop_token>> {
    using R = std::invoke_result_t<F, std::stop_token>;
    auto packaged = std::make_shared<std::packaged_task<R(std::stop_token)>>(std::move(task));
    auto fut = packaged->get_future();
    start_thread([packaged](std::stop_token st) { (*packaged)(std::move(st)); });
    return fut;
  }

  // Asks every task spawned so far to stop (does not wait).
  void request_stop() noexcept;
  // Number of tasks spawned so far (threads started by this scope).
  std::size_t spawned_count() const;

  // The scope open on this thread (for a spawned task: the scope that owns
  // it), or null on a thread that drives no call.
  static CallScope* current() noexcept;

 private:
  void start_thread(std::function<void(std::stop_token)> body);

  // Refuses a nested scope before the thread is marked.
  struct NestedCheck {
    NestedCheck() { ensure_not_in_runtime(); }
  };

  NestedCheck check_;
  DrivingMark mark_;
  CallScope* previous_;
  mutable std::mutex mu_;
  std::vector<std::jthread> tasks_;
};

// Runs `work(scope)` inside a new CallScope and returns its result; the scope
// (and every task it spawned) has ended when this returns. Throws
// InternalFault(kNestedRuntimeText) without running `work` on a thread that
// already drives asynchronous work.
template <class F>
decltype(auto) block_on(F&& work) {
  CallScope scope;
  return std::forward<F>(work)(scope);
}

}  // namespace zorv::rt
