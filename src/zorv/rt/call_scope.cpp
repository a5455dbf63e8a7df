/*
 * Tracks the open scope in a thread-local pointer and its task threads in a mutex-guarded list,
 * which start_thread fills and the destructor drains until none remain.
 */
#include "zorv/rt/call_scope.h"

#include "zorv/rt/host_signals.h"

namespace zorv::rt {
namespace {
thread_local CallScope* tl_scope = nullptr;
}  // namespace

CallScope::CallScope() : previous_(tl_scope) { tl_scope = this; }

CallScope::~CallScope() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mu_);
    for (auto& t : tasks_) t.request_stop();
  }
  // A task may spawn another while we wait, so drain until nothing is left.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) break;
      // Moves the threads out so the joins run without mu_; a task calling spawn needs that lock,
      // and holding it while joining would deadlock.
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) {
      // Reaches tasks spawned after the first stop pass.
      t.request_stop();
      if (t.joinable()) t.join();
    }
    tasks.clear();
  }
  tl_scope = previous_;
}

void CallScope::request_stop() noexcept {
  std::lock_guard lock(mu_);
  for (auto& t : tasks_) t.request_stop();
}

std::size_t CallScope::spawned_count() const {
  std::lock_guard lock(mu_);
  return tasks_.size();
}

CallScope* CallScope::current() noexcept { return tl_scope; }

void CallScope::start_thread(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mu_);
  HostSignalsBlocked no_host_signals;
  tasks_.emplace_back([this, body = std::move(body)](std::stop_token st) {
    DrivingMark mark;
    // Lets current() inside the task find the owning scope.
    tl_scope = this;
    body(std::move(st));
  });
}

}  // namespace zorv::rt
