// Running a check in a child made by fork(), for tests of objects inherited
// across it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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

}  // namespace zorv::testing
