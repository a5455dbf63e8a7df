#include "zorv/clients/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zorv::clients {
namespace {

Error os_error(int err) {
  return Error::io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// True once the program has ended; it stays a zombie, unreaped, so its pid
// (the id of its process group) cannot be taken by another process yet.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;
  }
}

// Reads what the pipe holds right now (the program has ended; what it left
// running may still write, but nothing more is waited for).
void drain(int fd, std::string& output, std::size_t cap, bool& truncated) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const std::size_t room = cap - output.size();
    if (static_cast<std::size_t>(n) > room) {
      output.append(buf, room);
      truncated = true;
      return;
    }
    output.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<ProcessResult> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return fail(os_error(EINVAL));
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling and an empty mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own process group, so that what it starts can be ended with it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error(rc));
  write_end.reset();

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // How often an ended program is looked for while its pipe stays open
  // (something it started holds the write end).
  constexpr long long kExitCheckMs = 20;
  bool ended = false;
  bool eof = false;
  char buf[65536];
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    if (eof) {
      // The output is closed but the program goes on: bounded by the deadline.
      ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), kExitCheckMs) * 1000));
      ended = has_ended(pid);
      continue;
    }
    pollfd p{read_end.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kExitCheckMs)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (has_ended(pid)) {
        drain(read_end.get(), result.output, options.max_output_bytes, result.truncated);
        ended = true;
      }
      continue;
    }
    const ssize_t n = ::read(read_end.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // end of output (or an error reading it)
      eof = true;
      ended = has_ended(pid);
      continue;
    }
    const std::size_t room = options.max_output_bytes - result.output.size();
    if (static_cast<std::size_t>(n) > room) {
      result.output.append(buf, room);
      result.truncated = true;
      break;
    }
    result.output.append(buf, static_cast<std::size_t>(n));
  }
  // The whole group goes: the program and whatever it started and left
  // behind. The leader is not reaped yet, so its group id is still ours.
  ::kill(-pid, SIGKILL);
  read_end.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = (result.timed_out || result.truncated) ? -1 : exit_code_of(status);
  return result;
}

}  // namespace zorv::clients
