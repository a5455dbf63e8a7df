// ZORVLifecycleObserver: the built-in module that logs lifecycle events.
#include <string>

#include "zorv/app/lifecycle_observer.h"
#include "zorv/python/binding.h"

namespace zorv::py {

// Offers Python an object without state whose answers are constants: a name, a criticality of
// false and a fixed repr. Making one creates only this empty struct, so it starts no logging by
// itself.
struct PyLifecycleObserver {};  // ZORVLifecycleObserver: no state

namespace {

PyLifecycleObserver make_observer() { return {}; }
// The name comes from the C++ observer's own constant, so the two cannot drift apart.
std::string observer_name(const PyLifecycleObserver&) { return std::string(LifecycleObserver::kName); }
bool observer_is_critical(const PyLifecycleObserver&) { return false; }
std::string observer_repr(const PyLifecycleObserver&) { return "ZORVLifecycleObserver"; }

// Name and criticality are methods here, called with parentheses, whereas the module records
// expose them as properties.
ClassSpec build_observer() {
  return ClassBuilder<PyLifecycleObserver>(
             "ZORVLifecycleObserver",
             "ZORVLifecycleObserver()\n--\n\nThe built-in module that logs every lifecycle hook event on the "
             "target \"ZORV.Lifecycle\". The builder adds its own instance to every application.")
      .constructor<&make_observer>()
      .method<&observer_name>("name($self)\n--\n\n")
      .method<&observer_is_critical>("is_critical($self)\n--\n\n")
      .repr<&observer_repr>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::py::PyLifecycleObserver, "ZORVLifecycleObserver", zorv::py::build_observer)
