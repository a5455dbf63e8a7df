// rt::Pending<T> — the owned pending result of an asynchronous operation.
//
// A Pending holds either a ready value or the work that produces it. The
// caller awaits it exactly once with `await()`, on the thread that drives the
// call (inside its CallScope); the work may use whatever the operation was
// given until then, and may spawn tasks on `CallScope::current()`. A Pending
// is move-only and may be dropped unawaited (its work then never runs).
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace zorv::rt {

template <class T>
class Pending {
 public:
  // Work that runs when the result is awaited.
  explicit Pending(std::move_only_function<T()> work) : work_(std::move(work)) {}
  // An already completed result (completes without suspending).
  static Pending ready(T value) {
    Pending p;
    p.value_.emplace(std::move(value));
    return p;
  }
  Pending(Pending&&) noexcept = default;
  Pending& operator=(Pending&&) noexcept = default;

  // Runs the work to completion on the calling thread and gives its result.
  // REQUIRES: not awaited before.
  T await() && {
    if (value_) return std::move(*value_);
    return work_();
  }
  // True when the result is already there (no work to run).
  bool is_ready() const noexcept { return value_.has_value(); }

 private:
  Pending() = default;
  std::move_only_function<T()> work_;
  std::optional<T> value_;
};

}  // namespace zorv::rt
