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
};

namespace {
thread_local const void* tl_executor = nullptr;
}

Executor::Executor(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

Executor::~Executor() {
  stop();
  // stop() called earlier from one of our threads left them for us to join.
  std::lock_guard l(impl_->mu);
  for (auto& t : impl_->threads)
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();  // destroyed from its own handler: nothing else can join it
      else
        t.join();
    }
  impl_->threads.clear();
}

bool Executor::start() {
  std::lock_guard l(impl_->mu);
  if (impl_->running.load()) return false;
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  impl_->ctx.restart();
  impl_->guard.emplace(impl_->ctx.get_executor());
  impl_->running.store(true);
  HostSignalsBlocked no_host_signals;
  for (std::size_t i = 0; i < impl_->thread_count; ++i) {
    impl_->threads.emplace_back([this] {
      DrivingMark mark;
      tl_executor = this;
      impl_->ctx.run();
      tl_executor = nullptr;
    });
  }
  return true;
}

void Executor::stop() {
  std::vector<std::thread> to_join;
  {
    std::lock_guard l(impl_->mu);
    impl_->running.store(false);
    impl_->guard.reset();
    impl_->ctx.stop();
    if (in_executor_thread()) return;
    to_join.swap(impl_->threads);
  }
  for (auto& t : to_join)
    if (t.joinable()) t.join();
}

bool Executor::running() const noexcept { return impl_->running.load(); }

bool Executor::in_executor_thread() const noexcept { return tl_executor == this; }

void Executor::post(std::function<void()> fn) { boost::asio::post(impl_->ctx, std::move(fn)); }

boost::asio::io_context& Executor::io_context() noexcept { return impl_->ctx; }

}  // namespace zorv::rt
