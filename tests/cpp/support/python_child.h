// A Python script of the tests run as a child process by Debian's
// interpreter: it prints one line when it is ready (its ports), and ends
// when its standard input closes. The object closes that input when it goes
// and waits `linger` for the child, then kills it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorv::testing {

class PythonChild {
 public:
  // `script` is relative to the source tree.
  explicit PythonChild(const std::string& script, std::chrono::milliseconds linger = std::chrono::seconds(1))
      : linger_(linger) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string path = std::string(ZORV_SOURCE_DIR) + "/" + script;
      ::execl("/usr/bin/python3", "python3", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
    ::close(out[0]);
  }
  ~PythonChild() {
    ::close(stdin_);
    const auto deadline = std::chrono::steady_clock::now() + linger_;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  PythonChild(const PythonChild&) = delete;
  PythonChild& operator=(const PythonChild&) = delete;

  // What the child printed first (empty when it ended before a line).
  const std::string& first_line() const { return first_line_; }

 private:
  std::chrono::milliseconds linger_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string first_line_;
};

}  // namespace zorv::testing
