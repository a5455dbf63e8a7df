// ZORVHookBus, ZORVHookKind and ZORVHookEvent.
#include "zorv/app/hook_bus.h"
#include "zorv/app/py_app_classes.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// Gives Python a hook bus it can create and hold, the named kinds of hook events, and an event
// class. Neither the bus nor the event gets a method or field here, so both are opaque to Python
// code. Each build function describes one class, and the macros at the end tie it to its C++ type.
PyHookBus make_hook_bus() { return PyHookBus{}; }

ClassSpec build_hook_bus() {
  // Each constructor call yields a separate bus, because the member initializer of PyHookBus runs
  // make_shared again. Copies of one PyHookBus share its bus.
  return ClassBuilder<PyHookBus>("ZORVHookBus", "ZORVHookBus()\n--\n\nHook bus for registering and emitting hooks.")
      .constructor<&make_hook_bus>()
      .build();
}

ClassSpec build_hook_kind() {
  return ClassBuilder<HookKind>("ZORVHookKind", "The kind of a hook event.")
      .enumeration({{"Startup", HookKind::Startup},
                    {"Shutdown", HookKind::Shutdown},
                    {"BeforeModulesInit", HookKind::BeforeModulesInit},
                    {"AfterModulesInit", HookKind::AfterModulesInit},
                    {"BeforeModulesStart", HookKind::BeforeModulesStart},
                    {"AfterModulesStart", HookKind::AfterModulesStart},
                    {"BeforeModulesShutdown", HookKind::BeforeModulesShutdown},
                    {"AfterModulesShutdown", HookKind::AfterModulesShutdown},
                    {"ConfigReload", HookKind::ConfigReload}})
      .build();
}

// No constructor is registered, unlike for the bus.
ClassSpec build_hook_event() {
  return ClassBuilder<HookEvent>("ZORVHookEvent",
                                 "An event emitted on the hook bus: its kind and, for module events, the module "
                                 "and phase.")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::PyHookBus, "ZORVHookBus", zorv::py::build_hook_bus)
ZORV_PY_CLASS(zorv::HookKind, "ZORVHookKind", zorv::py::build_hook_kind)
ZORV_PY_CLASS(zorv::HookEvent, "ZORVHookEvent", zorv::py::build_hook_event)
