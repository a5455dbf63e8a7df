/*
 * Registers one logging handler per hook kind, so that each emitted event becomes a text record;
 * the handlers hold no reference to the module object.
 */
#include "zorv/app/lifecycle_observer.h"

#include "zorv/app/service_context.h"
#include "zorv/log/logger.h"
#include "zorv/util/text.h"

namespace zorv {

std::string lifecycle_observer_message(std::string_view kind_name, const HookEvent& event) {
  std::string msg = "kind=";
  msg += kind_name;
  msg += " module=";
  msg += event.module ? std::string_view(*event.module) : std::string_view("-");
  msg += " phase=";
  msg += event.phase ? module_phase_text(*event.phase) : std::string_view("-");
  return msg;
}

Status LifecycleObserver::init(ServiceContext& ctx) {
  for (HookKind kind : kAllHookKinds) {
    // The view points into static name data, so the copy captured by the handler stays valid after
    // init returns.
    const std::string_view kind_name = hook_kind_name(kind);
    // Startup, for example, gets the id zor.lifecycle.startup.
    ctx.hooks().register_handler(kind, "zor.lifecycle." + util::ascii_lower(kind_name),
                                 [kind_name](const ServiceContext& c, const HookEvent& event) -> Status {
                                   c.logger()->info(kTarget, lifecycle_observer_message(kind_name, event));
                                   return {};
                                 });
  }
  return {};
}

}  // namespace zorv
