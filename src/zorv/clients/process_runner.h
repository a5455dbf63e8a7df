// The library's one way to run a host program: from an argument vector, never
// through a shell, bounded in time and in output.
//
// The program is looked up on PATH (posix_spawnp) and started in a process
// group of its own. Its standard input is /dev/null, standard error is
// discarded, and no descriptor of ours other than the output pipe reaches it.
// The call blocks the calling thread until the program exits (what it left
// running may still hold the output open: that is not waited for), the time
// limit passes or the output passes its cap; then the whole process group is
// killed (SIGKILL), so nothing the program started outlives the call, and the
// program is reaped. Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "zorv/base/error.h"

namespace zorv::clients {

struct ProcessOptions {
  std::chrono::milliseconds timeout{10'000};
  std::size_t max_output_bytes = 8 * 1024 * 1024;
};

struct ProcessResult {
  std::string output;      // standard output, at most max_output_bytes
  int exit_code = -1;      // the exit status, or -1 when it did not exit normally
  bool timed_out = false;  // killed at the time limit
  bool truncated = false;  // killed when the output passed its cap
  // True when the program ran to its end and reported success.
  bool succeeded() const noexcept { return exit_code == 0 && !timed_out && !truncated; }
};

// Runs `argv[0]` with the arguments `argv[1..]`. Fails (Io, with the
// system's text "… (os error N)") only when the program cannot be started.
Result<ProcessResult> run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace zorv::clients
