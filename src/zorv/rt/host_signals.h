// rt::HostSignalsBlocked — threads of ours leave the host's signals to the host.
//
// The kernel hands a signal sent to the process (Ctrl-C, kill) to any thread
// that does not block it. A handler the host installed then runs on one of
// our threads, where the host does not expect it: CPython 3.11, for one,
// only sets its flag there and leaves its main thread running, so a
// KeyboardInterrupt may never come. Every thread we start therefore blocks
// the asynchronous signals from its first instruction: it is created while
// the creating thread holds this guard, and inherits the mask. Faults raised
// by an instruction (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS),
// SIGABRT and the profiling timers stay open, so crashes and profilers behave
// as before.
#pragma once

#include <csignal>

namespace zorv::rt {

class HostSignalsBlocked {
 public:
  HostSignalsBlocked() noexcept;
  ~HostSignalsBlocked();
  HostSignalsBlocked(const HostSignalsBlocked&) = delete;
  HostSignalsBlocked& operator=(const HostSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zorv::rt
