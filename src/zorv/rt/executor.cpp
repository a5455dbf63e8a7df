#include "zorv/rt/executor.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "zorv/rt/fault.h"
#include "zorv/rt/host_signals.h"
#include "zorv/rt/process_fork.h"

namespace zorv::rt {

struct Executor::Impl {
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  explicit Impl(std::size_t n) : thread_count(n == 0 ? 1 : n) {}

  boost::asio::io_context ctx;
  std::size_t thread_count;
  std::mutex mu;  // start/stop and the thread list
  std::optional<Guard> guard;
  std::vector<std::thread> threads;
  std::atomic<bool> running{false};

  // In a child: a context of its own. The inherited one shares the parent's
  // epoll set and its threads are the parent's, so it is left as it is.
  std::unique_ptr<Impl> remake() const { return std::make_unique<Impl>(thread_count); }
  void abandon() noexcept {}
};

namespace {
thread_local const void* tl_executor = nullptr;
}

Executor::Executor(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

Executor::~Executor() {
  Impl* own = impl_.if_own();
  if (!own) return;  // in a child: nothing of its own runs
  stop();
  // stop() called earlier from one of our threads left them for us to join.
  Impl& impl = *own;
  std::lock_guard l(impl.mu);
  for (auto& t : impl.threads)
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();  // destroyed from its own handler: nothing else can join it
      else
        t.join();
    }
  impl.threads.clear();
}

bool Executor::start() {
  Impl& impl = impl_.get();
  std::lock_guard l(impl.mu);
  if (impl.running.load()) return false;
  for (auto& t : impl.threads)
    if (t.joinable()) t.join();
  impl.threads.clear();
  impl.ctx.restart();
  impl.guard.emplace(impl.ctx.get_executor());
  impl.running.store(true);
  HostSignalsBlocked no_host_signals;
  for (std::size_t i = 0; i < impl.thread_count; ++i) {
    impl.threads.emplace_back([this, &impl] {
      DrivingMark mark;
      tl_executor = this;
      impl.ctx.run();
      tl_executor = nullptr;
    });
  }
  return true;
}

void Executor::stop() {
  Impl* impl = impl_.if_own();
  if (!impl) return;  // in a child: nothing of its own runs
  std::vector<std::thread> to_join;
  {
    std::lock_guard l(impl->mu);
    impl->running.store(false);
    impl->guard.reset();
    impl->ctx.stop();
    if (in_executor_thread()) return;
    to_join.swap(impl->threads);
  }
  for (auto& t : to_join)
    if (t.joinable()) t.join();
}

bool Executor::running() const noexcept {
  const Impl* impl = impl_.if_own();
  return impl && impl->running.load();
}

bool Executor::in_executor_thread() const noexcept { return tl_executor == this; }

void Executor::post(std::function<void()> fn) { boost::asio::post(impl_.get().ctx, std::move(fn)); }

boost::asio::io_context& Executor::io_context() noexcept { return impl_.get().ctx; }

}  // namespace zorv::rt
