// The threads of this process, other than the caller, that would take a
// signal sent to the process: /proc says each thread's blocked set.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zorv::testing {

constexpr std::uint64_t signal_bit(int sig) { return std::uint64_t{1} << (sig - 1); }

// The SigBlk line of /proc/self/task/<tid>/status, as a mask.
inline std::uint64_t blocked_signals_of(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  return 0;
}

inline std::vector<std::string> other_thread_ids() {
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::vector<std::string> tids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    if (entry.path().filename() != self) tids.push_back(entry.path().filename());
  return tids;
}

// glibc starts a thread with every signal blocked and sets its own mask once
// it runs; SIGSEGV is open on every thread past that point.
inline void wait_until_threads_run() {
  for (int i = 0; i < 400; ++i) {
    bool starting = false;
    for (const auto& tid : other_thread_ids()) starting |= (blocked_signals_of(tid) & signal_bit(SIGSEGV)) != 0;
    if (!starting) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline std::vector<std::string> other_threads_taking(int sig) {
  wait_until_threads_run();
  std::vector<std::string> takers;
  for (const auto& tid : other_thread_ids())
    if ((blocked_signals_of(tid) & signal_bit(sig)) == 0) takers.push_back(tid);
  return takers;
}

}  // namespace zorv::testing
