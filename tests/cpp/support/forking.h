// Running a check in a child made by fork(), for tests of objects inherited
// across it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zorv::testing {

// Runs `body` in a forked child and returns its exit code: the number of the
// check that failed there, as the test runner cannot report from a child; -1
// when it did not end within `limit` (it is then killed). The child ends with
// _exit, so the runner's own state is not unwound there.
inline int in_child(const std::function<int()>& body, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs `hold` on a thread of its own, which keeps what it took until the fork
// has returned in the parent or, should the fork wait for it, for a bound.
class Holder {
 public:
  explicit Holder(std::function<void(const std::function<void()>&)> hold)
      : thread_([this, hold = std::move(hold)] {
          hold([this] {
            std::unique_lock l(mu_);
            held_ = true;
            cv_.notify_all();
            cv_.wait_for(l, std::chrono::milliseconds(500), [&] { return forked_; });
          });
        }) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return held_; });
  }
  ~Holder() {
    {
      std::lock_guard l(mu_);
      forked_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool forked_ = false;
  std::thread thread_;
};

}  // namespace zorv::testing
