#include "zorv/rt/host_signals.h"

#include <pthread.h>

#include <initializer_list>

namespace zorv::rt {
namespace {

sigset_t host_signals() noexcept {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGPROF, SIGVTALRM}) sigdelset(&set, sig);
  return set;
}

}  // namespace

HostSignalsBlocked::HostSignalsBlocked() noexcept {
  static const sigset_t blocked = host_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
}

// A signal sent meanwhile stays pending for the process and reaches a host
// thread once this one takes signals again.
HostSignalsBlocked::~HostSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace zorv::rt
