// C objects of the application runtime: the builder and the hook bus.
#include "zorv.h"
#include "zorv/app/app_builder.h"
#include "zorv/app/hook_bus.h"
#include "zorv/c_api/c_frame.h"

using namespace zorv::c_api;

struct zorv_app_builder {
  zorv::AppBuilder value;
};
struct zorv_hook_bus {
  zorv::HookBus value;
};

ZORV_C_API zorv_app_builder* zorv_app_builder_new(void) {
  // A constructor that throws ends the process inside c_guarded, so the caller gets no NULL for
  // it.
  return c_guarded([] { return new zorv_app_builder{}; });
}

// The struct is complete here, so delete also destroys the wrapped value; NULL does nothing.
ZORV_C_API void zorv_app_builder_free(zorv_app_builder* builder) { delete builder; }

ZORV_C_API zorv_hook_bus* zorv_hook_bus_new(void) {
  return c_guarded([] { return new zorv_hook_bus{}; });
}

ZORV_C_API void zorv_hook_bus_free(zorv_hook_bus* bus) { delete bus; }
