// Internal faults of the asynchronous layer and the driving-thread mark.
//
// A thread "drives asynchronous work" while a `CallScope` or a `DrivingMark`
// is alive on it: the per-call scope of a host call, a task spawned by such a
// call, or a thread of an owned `Executor`. On such a thread a call that would
// block to wait for asynchronous work (a nested per-call scope, a blocking lock
// acquisition) is refused with an `InternalFault`, which the binding layers
// turn into their panic error. The mark is thread-local: no locking.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zorv::rt {

// A nested wait for asynchronous work on a thread that already drives some.
inline constexpr std::string_view kNestedRuntimeText =
    "Cannot start a runtime from within a runtime. This happens because a function attempted to "
    "block the current thread while the thread is being used to drive asynchronous tasks.";

// A blocking lock acquisition on a thread that drives asynchronous work.
inline constexpr std::string_view kBlockingInRuntimeText =
    "Cannot block the current thread from within a runtime. This happens because a function "
    "attempted to block the current thread while the thread is being used to drive "
    "asynchronous tasks.";

// An internal fault: a failed internal check, not an error value. Library code
// throws it only where the host must see a panic; binding layers catch it at
// their boundary (`what()` is the text).
class InternalFault : public std::runtime_error {
 public:
  explicit InternalFault(std::string_view text) : std::runtime_error(std::string(text)) {}
};

namespace detail {
// The driving mark, checked by every host call. constinit: no dynamic
// initialisation, so a read needs no TLS wrapper call. The library is loaded
// with dlopen, so its TLS uses the default dynamic model, never initial-exec.
extern constinit thread_local bool t_driving;
[[noreturn]] void throw_nested_runtime();
}  // namespace detail

// True while the calling thread drives asynchronous work. Never fails.
bool thread_drives_async_work() noexcept;

// Throws InternalFault(kNestedRuntimeText) when the thread drives asynchronous
// work; call it before starting a wait for a call's work.
inline void ensure_not_in_runtime() {
  if (detail::t_driving) [[unlikely]]
    detail::throw_nested_runtime();
}
// Throws InternalFault(kBlockingInRuntimeText) likewise; call it before a
// blocking lock acquisition.
void ensure_can_block();

// Marks the calling thread as driving asynchronous work for the mark's
// lifetime (nests; restores the previous state). Used by threads the library
// owns that run asynchronous work, and by CallScope.
class DrivingMark {
 public:
  DrivingMark() noexcept;
  ~DrivingMark();
  DrivingMark(const DrivingMark&) = delete;
  DrivingMark& operator=(const DrivingMark&) = delete;

 private:
  bool previous_;
};

}  // namespace zorv::rt
