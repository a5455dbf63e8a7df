#include "zorv/rt/fault.h"

namespace zorv::rt {
namespace {
thread_local bool tl_driving = false;
}

bool thread_drives_async_work() noexcept { return tl_driving; }

void ensure_not_in_runtime() {
  if (tl_driving) throw InternalFault(kNestedRuntimeText);
}

void ensure_can_block() {
  if (tl_driving) throw InternalFault(kBlockingInRuntimeText);
}

DrivingMark::DrivingMark() noexcept : previous_(tl_driving) { tl_driving = true; }
DrivingMark::~DrivingMark() { tl_driving = previous_; }

}  // namespace zorv::rt
