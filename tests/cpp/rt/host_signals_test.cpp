/*
 * Reads the signal masks of the process's threads to check that those started by the executor and
 * the scope block process signals but take faults, and that a scoped guard holds a signal back
 * only while it lives. Both tests compare the calling thread's mask before and after.
 */
#include "zorv/rt/host_signals.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include "support/signal_takers.h"
#include "zorv/rt/call_scope.h"
#include "zorv/rt/executor.h"

namespace zorv::rt {
namespace {

using testing::blocked_signals_of;
using testing::other_threads_taking;

std::string own_tid() { return std::to_string(::syscall(SYS_gettid)); }

// A signal sent to the process must reach a host thread, where the host's
// handler expects to run; faults stay deliverable on ours.
TEST(HostSignals, ThreadsWeStartLeaveProcessSignalsToTheHostAndKeepFaults) {
  const auto caller_mask = blocked_signals_of(own_tid());
  Executor executor(2);
  ASSERT_TRUE(executor.start());
  CallScope scope;
  std::promise<void> running;
  scope.spawn([&](std::stop_token st) {
    running.set_value();
    while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // Masks are read only once the spawned work runs, so its thread is among those checked.
  running.get_future().wait();

  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGCHLD, SIGPIPE})
    EXPECT_EQ(other_threads_taking(sig), std::vector<std::string>{}) << strsignal(sig);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGPROF})
    EXPECT_GE(other_threads_taking(sig).size(), 3u) << strsignal(sig);
  EXPECT_EQ(blocked_signals_of(own_tid()), caller_mask);
  scope.request_stop();
}

TEST(HostSignals, TheGuardRestoresTheCallersMaskAndLetsAPendingSignalThrough) {
  // A handler without captures reaches only static storage, and volatile sig_atomic_t is what it
  // may write.
  static volatile sig_atomic_t taken = 0;
  struct sigaction action {}, previous{};
  action.sa_handler = [](int) { taken = 1; };
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  const auto before = blocked_signals_of(own_tid());
  {
    HostSignalsBlocked guard;
    raise(SIGUSR1);
    EXPECT_EQ(taken, 0);
  }
  // raise() targets this thread, so the blocked signal stayed pending until the guard's end
  // unblocked it.
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(blocked_signals_of(own_tid()), before);
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace zorv::rt
