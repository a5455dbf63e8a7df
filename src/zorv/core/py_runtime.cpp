// Python classes of the application runtime: the builder, the runtime, the
// service context, the hook classes and the two built-in module classes.
//
// A Python builder is empty between calls: every with_ method moves the whole
// state into the builder it returns, so chains carry the state from object to
// object. py_run drives one complete lifecycle run on the calling thread with
// the interpreter lock held, inside its own CallScope (nested waiting calls
// made from the callback fault with the nested-runtime text).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zorv/config/manager.h"
#include "zorv/core/analytics.h"
#include "zorv/core/app_builder.h"
#include "zorv/core/app_runtime.h"
#include "zorv/core/hook_bus.h"
#include "zorv/core/lifecycle_observer.h"
#include "zorv/core/py_modules.h"
#include "zorv/core/service_context.h"
#include "zorv/fs/file_system.h"
#include "zorv/log/config.h"
#include "zorv/observability/metrics/registry.h"
#include "zorv/observability/settings.h"
#include "zorv/python/binding.h"
#include "zorv/python/core_classes.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {

// Value types of the classes that hold no runtime object of their own.
struct PyHookBus {  // ZORVHookBus: a bus Python can only hold
  // Every newly constructed value makes its own bus, while copies of a value share one through the
  // pointer.
  std::shared_ptr<HookBus> bus = std::make_shared<HookBus>();
};
// Empty, but still a type of its own, because each Python class is registered under a distinct C++
// type.
struct PyLifecycleObserver {};   // ZORVLifecycleObserver: no state
struct PyLogAnalyticsModule {};  // ZORVLogAnalyticsModule: documentation only

// Functions below return these three types before the class lines at the end of the file. C++
// wants an explicit specialization declared before any use that would instantiate the template, so
// these declarations have to stay above the bound functions.
template <> ClassCell& class_cell<AppRuntime>();
template <> ClassCell& class_cell<ServiceContext>();
template <> ClassCell& class_cell<PyHookBus>();

namespace {

// ---- ZORVAppBuilder ------------------------------------------------------------

// Moves the builder's state out, leaving it as newly constructed.
AppBuilder take(AppBuilder& b) {
  AppBuilder out = std::move(b);
  // A moved-from object need not be empty, so a new one is assigned. Without this, a second call
  // on the same Python builder would start from whatever the move left behind.
  b = AppBuilder();
  return out;
}

AppBuilder make_builder() { return AppBuilder(); }

// Pattern of all the with_ functions: take the state, change it, return it as a new Python object.
// After b2 = b.py_with_config("app.toml"), b2 holds the path and b is empty, so a caller who drops
// the return value loses the state.
AppBuilder with_config(AppBuilder& b, std::string config_path) {
  AppBuilder out = take(b);
  out.with_config(std::move(config_path));
  return out;
}
// The settings are the function's own copy, so moving them in leaves the caller's Python object
// alone.
AppBuilder with_logging(AppBuilder& b, LogConfig logging_config) {
  AppBuilder out = take(b);
  out.with_logging(std::move(logging_config));
  return out;
}
AppBuilder with_observability(AppBuilder& b, observability::ObservabilityConfig observability_config) {
  AppBuilder out = take(b);
  out.with_observability(std::move(observability_config));
  return out;
}

// The entry owns the new module through the unique_ptr. The record is const, so its declaration is
// not moved out, and adding the same Python module twice makes two separate module objects.
ModuleEntry sync_entry(const PyServiceModuleRecord& r) {
  return ModuleEntry::make_sync(std::make_unique<DeclaredServiceModule>(r.decl));
}
// A template because two record types, PyAsyncServiceModuleRecord and PyModuleAdapterRecord, both
// carry a decl from which a DeclaredAsyncServiceModule can be made. Adapters therefore enter the
// application as async modules.
template <class R>
ModuleEntry async_entry(const R& r) {
  return ModuleEntry::make_async(std::make_unique<DeclaredAsyncServiceModule>(r.decl));
}

// The argument conversion copies every element before the body runs, so a
// refused element leaves the builder unchanged.
template <class R, ModuleEntry (*Make)(const R&)>
AppBuilder with_one(AppBuilder& b, R module) {
  // Make is a template argument, so the choice between a sync and an async entry is fixed where
  // the method is bound, not tested at run time.
  AppBuilder out = take(b);
  out.with_module(Make(module));
  return out;
}
template <class R, ModuleEntry (*Make)(const R&)>
AppBuilder with_many(AppBuilder& b, std::vector<R> modules) {
  AppBuilder out = take(b);
  // Adds in list order, as the same number of single calls would. An empty list adds nothing, yet
  // the state has still moved to the returned builder.
  for (const R& m : modules) out.with_module(Make(m));
  return out;
}

// The state is taken before the build starts, so the Python builder is empty afterwards even when
// the build fails. Trying again means repeating the whole chain.
Result<AppRuntime> build(AppBuilder& b) { return AppBuilder::build(take(b)); }

// py_with_zor_module and py_with_python_module bind the same instantiation and so behave alike; a
// change to with_one for Adp reaches both.
ClassSpec build_app_builder() {
  using Svc = PyServiceModuleRecord;
  using Asv = PyAsyncServiceModuleRecord;
  using Adp = PyModuleAdapterRecord;
  return ClassBuilder<AppBuilder>(
             "ZORVAppBuilder",
             "ZORVAppBuilder()\n--\n\nBuilds an application: configuration paths, logging and observability "
             "settings and modules, then py_build(). Every py_with_ method returns a new builder holding the "
             "whole state and leaves this one empty; chain the calls.")
      .constructor<&make_builder>()
      .method<&with_config>("py_with_config($self, config_path)\n--\n\n")
      .method<&with_logging>("py_with_logging($self, logging_config)\n--\n\n")
      .method<&with_observability>("py_with_observability($self, observability_config)\n--\n\n")
      .method<&with_one<Svc, &sync_entry>>("py_with_module($self, module)\n--\n\n")
      .method<&with_many<Svc, &sync_entry>>("py_with_modules($self, modules)\n--\n\n")
      .method<&with_one<Asv, &async_entry<Asv>>>("py_with_async_module($self, module)\n--\n\n")
      .method<&with_many<Asv, &async_entry<Asv>>>("py_with_async_modules($self, modules)\n--\n\n")
      .method<&with_one<Adp, &async_entry<Adp>>>("py_with_zor_module($self, module)\n--\n\n")
      .method<&with_many<Adp, &async_entry<Adp>>>("py_with_zor_modules($self, modules)\n--\n\n")
      .method<&with_one<Adp, &async_entry<Adp>>>("py_with_python_module($self, module)\n--\n\n")
      .method<&build>("py_build($self)\n--\n\n")
      .build();
}

// ---- ZORVAppRuntime ------------------------------------------------------------

Status run(const AppRuntime& runtime, PyObject* callback) {
  // The private per-call runtime; refuses (PanicException) on a thread that
  // already drives one, before anything runs.
  rt::CallScope scope;
  // Cloned before the callback, so the lifecycle run works on its own object and the const runtime
  // behind the Python object is not the one being run.
  AppRuntime copy = runtime.clone();
  // Calls with no arguments, once, before the lifecycle starts. A null result means a Python
  // exception is set, and the branches below must deal with it: CPython reports a SystemError when
  // a function returns normally with an error still pending.
  PyObject* result = PyObject_CallObject(callback, nullptr);
  if (result) {
    // The callback's return value is not used; only the owned reference has to be dropped, or each
    // run would leak an object.
    Py_DECREF(result);
  } else if (PyErr_ExceptionMatches(panic_exception_type())) {
    // A panic is kept apart from ordinary exceptions: it is not cleared here but passed on to the
    // caller, so it cannot be lost like a plain callback failure.
    rethrow_callback_error();
  } else {
    // An ordinary failure of the callback (also: not callable) does not stop the run.
    PyErr_Clear();
  }
  // From here on the outcome is the lifecycle's alone; the Status does not tell whether the
  // callback failed.
  return copy.run();
}

// Shares ownership, so the logger stays alive in Python even after the runtime object is gone.
std::shared_ptr<Logger> runtime_logger(const AppRuntime& runtime) { return runtime.context().logger(); }
ServiceContext runtime_context(const AppRuntime& runtime) { return runtime.context(); }

// No constructor is bound here, which leaves py_build as the way to get one.
ClassSpec build_app_runtime() {
  return ClassBuilder<AppRuntime>("ZORVAppRuntime",
                                  "A built application: its service context and ordered module list. Made by "
                                  "ZORVAppBuilder.py_build(); py_run(callback) performs one lifecycle run.")
      .method<&run>("py_run($self, callback)\n--\n\n")
      .method<&runtime_logger>("logger($self)\n--\n\n")
      .method<&runtime_context>("get_context($self)\n--\n\n")
      .build();
}

// ---- ZORVServiceContext -------------------------------------------------------

Result<ServiceContext> make_context() { return ServiceContext::create(); }
// Returns a copy of the manager. It shares the stored configuration, so a later load through
// either is seen by both, but its source list is separate: a source added in Python does not reach
// the context's manager.
ConfigManager context_config(const ServiceContext& c) { return *c.config(); }
// The context is not consulted: each call makes a new bus, so two calls on one context return
// unrelated ones.
PyHookBus context_hooks(const ServiceContext&) { return PyHookBus{}; }
std::shared_ptr<Logger> context_logger(const ServiceContext& c) { return c.logger(); }
FileSystem context_fs(const ServiceContext& c) { return c.fs(); }
std::optional<observability::MetricsRegistry> context_metrics(const ServiceContext& c) {
  // Tested before the dereference below; a context without a registry gives None in Python.
  if (!c.metrics_registry()) return std::nullopt;
  return *c.metrics_registry();
}

// make_context can fail, and the text beside it ends in a colon and a space so that the cause can
// follow it.
ClassSpec build_service_context() {
  return ClassBuilder<ServiceContext>(
             "ZORVServiceContext",
             "ZORVServiceContext()\n--\n\nThe services a module sees: configuration, logger, file area and "
             "metrics registry.")
      .constructor<&make_context>("Failed to create service context: ")
      .method<&context_config>("config($self)\n--\n\n")
      .method<&context_hooks>("hooks($self)\n--\n\n")
      .method<&context_logger>("logger($self)\n--\n\n")
      .method<&context_fs>("fs($self)\n--\n\n")
      .method<&context_metrics>("metrics_registry($self)\n--\n\n")
      .build();
}

// ---- hook classes --------------------------------------------------------------

PyHookBus make_hook_bus() { return PyHookBus{}; }

ClassSpec build_hook_bus() {
  return ClassBuilder<PyHookBus>("ZORVHookBus", "ZORVHookBus()\n--\n\nHook bus for registering and emitting hooks.")
      .constructor<&make_hook_bus>()
      .build();
}

// Names repeat the C++ enumerators one for one. A new HookKind stays without a Python name until a
// pair is added here.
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

// Binds the type's name and documentation only, with no constructor, fields or methods.
ClassSpec build_hook_event() {
  return ClassBuilder<HookEvent>("ZORVHookEvent",
                                 "An event emitted on the hook bus: its kind and, for module events, the module "
                                 "and phase.")
      .build();
}

// ---- built-in module classes ----------------------------------------------------

PyLifecycleObserver make_observer() { return {}; }
// Uses the C++ module's own constant, so the two names cannot drift apart.
std::string observer_name(const PyLifecycleObserver&) { return std::string(LifecycleObserver::kName); }
// A literal, unlike the name: a change to the C++ module would not show here by itself.
bool observer_is_critical(const PyLifecycleObserver&) { return false; }
std::string observer_repr(const PyLifecycleObserver&) { return "ZORVLifecycleObserver"; }

// Constructing one in Python makes only a stateless value, separate from the instance the builder
// adds.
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

// Class text only. The file path, key and default quoted in it are plain words, to be updated by
// hand if the module changes.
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

// These lines sit outside the namespaces, so the wrapper structs need the zorv::py qualifier while
// the core types need only zorv.
ZORV_PY_CLASS(zorv::AppBuilder, "ZORVAppBuilder", zorv::py::build_app_builder)
ZORV_PY_CLASS(zorv::AppRuntime, "ZORVAppRuntime", zorv::py::build_app_runtime)
ZORV_PY_CLASS(zorv::ServiceContext, "ZORVServiceContext", zorv::py::build_service_context)
ZORV_PY_CLASS(zorv::py::PyHookBus, "ZORVHookBus", zorv::py::build_hook_bus)
ZORV_PY_CLASS(zorv::HookKind, "ZORVHookKind", zorv::py::build_hook_kind)
ZORV_PY_CLASS(zorv::HookEvent, "ZORVHookEvent", zorv::py::build_hook_event)
ZORV_PY_CLASS(zorv::py::PyLifecycleObserver, "ZORVLifecycleObserver", zorv::py::build_observer)
ZORV_PY_CLASS(zorv::py::PyLogAnalyticsModule, "ZORVLogAnalyticsModule", zorv::py::build_analytics)
