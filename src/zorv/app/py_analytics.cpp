// ZORVLogAnalyticsModule: documentation of the built-in analytics module.
#include "zorv/python/binding.h"

namespace zorv::py {

// Registers a Python class that carries only a name and a help text: the struct is empty, and the
// builder gets no constructor, method or field for it.
struct PyLogAnalyticsModule {};  // ZORVLogAnalyticsModule: documentation only

namespace {

ClassSpec build_analytics() {
  return ClassBuilder<PyLogAnalyticsModule>(
             "ZORVLogAnalyticsModule",
             "The built-in module that counts lifecycle events and phase results of a run and writes them to "
             ".zor/observability/lifecycle_analytics.json under the application's data root after shutdown. "
             "The builder adds its own instance to every application; the configuration key "
             "analytics.enabled (default true) switches it off.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The class name is spelled here and in build_analytics, so a rename has to touch both.
ZORV_PY_CLASS(zorv::py::PyLogAnalyticsModule, "ZORVLogAnalyticsModule", zorv::py::build_analytics)
