// Runs a program from an argument vector (no shell) and captures its output,
// for tests that compare with outside tools (promtool, psutil).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zorv::observability {

struct CommandResult {
  int exit_code = -1;   // -1 when the program could not be run or was killed
  std::string output;   // stdout and stderr together
};

// `stdin_path` empty: the program reads /dev/null.
inline CommandResult run_command(const std::vector<std::string>& argv, const std::string& stdin_path = "") {
  CommandResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.empty() ? "/dev/null" : stdin_path.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    // Read to the end so the child never blocks on a full pipe; keep at most 1 MiB.
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
      if (result.output.size() < (1u << 20)) result.output.append(buf, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  if (rc != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace zorv::observability
