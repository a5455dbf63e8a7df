/*
 * Keeps a per-thread flag, set while a mark lives, that makes the blocking check throw.
 */
#include "zorv/rt/fault.h"

namespace zorv::rt {
namespace detail {
constinit thread_local bool t_driving = false;

void throw_nested_runtime() { throw InternalFault(kNestedRuntimeText); }
}  // namespace detail

using detail::t_driving;

bool thread_drives_async_work() noexcept { return t_driving; }

void ensure_can_block() {
  if (t_driving) throw InternalFault(kBlockingInRuntimeText);
}

DrivingMark::DrivingMark() noexcept : previous_(t_driving) { t_driving = true; }
// Storing plain false would cancel an enclosing mark; marks must end innermost first, on the
// thread that made them.
DrivingMark::~DrivingMark() { t_driving = previous_; }

}  // namespace zorv::rt
