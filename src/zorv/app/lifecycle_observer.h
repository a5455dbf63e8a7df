// The lifecycle observer ("ZORV.LifecycleObserver"): one Info record on
// "ZORV.Lifecycle" per hook event, "kind={} module={} phase={}" ("-" for an
// absent module or phase). Keeps no state; its handlers may run on any
// emitting thread (the logger is thread-safe). Each init adds nine handlers
// ("zor.lifecycle.{kind in lower case}").
#pragma once

#include <string>
#include <string_view>

#include "zorv/app/hook_bus.h"
#include "zorv/app/module.h"

namespace zorv {

// The observer's message for `event`, with `kind_name` in its own case.
std::string lifecycle_observer_message(std::string_view kind_name, const HookEvent& event);

class LifecycleObserver final : public ServiceModule {
 public:
  static constexpr std::string_view kName = "ZORV.LifecycleObserver";
  static constexpr std::string_view kTarget = "ZORV.Lifecycle";

  std::string_view name() const override { return kName; }
  // Registers the nine handlers; never fails.
  Status init(ServiceContext& ctx) override;
};

}  // namespace zorv
