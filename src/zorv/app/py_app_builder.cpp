// ZORVAppBuilder. A Python builder is empty between calls: every with_ method
// moves the whole state into the builder it returns, so chains carry the state
// from object to object.
#include <utility>
#include <vector>
#include <string>

#include "zorv/app/app_builder.h"
#include "zorv/app/py_app_classes.h"
#include "zorv/app/py_modules.h"
#include "zorv/log/py_log.h"
#include "zorv/observability/py_observability.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// Moves the builder's state out, leaving it as newly constructed.
AppBuilder take(AppBuilder& b) {
  // The order matters: the state has to leave b before b is overwritten. The move alone does not
  // promise an empty source, so the next line assigns a fresh AppBuilder to make that certain.
  AppBuilder out = std::move(b);
  b = AppBuilder();
  return out;
}

AppBuilder make_builder() { return AppBuilder(); }

// The setter works on the local builder, which is then returned by value, so the caller holds the
// state in a new object and b stays empty. The two functions below follow the same three steps.
AppBuilder with_config(AppBuilder& b, PathText config_path) {
  AppBuilder out = take(b);
  out.with_config(std::move(config_path.text));
  return out;
}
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

// Builds the module from the declaration alone and gives the entry sole ownership through the
// unique_ptr.
ModuleEntry sync_entry(const PyServiceModuleRecord& r) {
  return ModuleEntry::make_sync(std::make_unique<DeclaredServiceModule>(r.decl));
}
// Serves both the async service record and the adapter record, since it needs nothing but a decl
// member. This is where an adapter becomes an asynchronous module.
template <class R>
ModuleEntry async_entry(const R& r) {
  return ModuleEntry::make_async(std::make_unique<DeclaredAsyncServiceModule>(r.decl));
}

// The argument conversion copies every element before the body runs, so a
// refused element leaves the builder unchanged.
template <class R, ModuleEntry (*Make)(const R&)>
AppBuilder with_one(AppBuilder& b, R module) {
  AppBuilder out = take(b);
  out.with_module(Make(module));
  return out;
}
// The state is taken once, before the loop, and the modules are added in list order. An empty list
// adds nothing but still moves the state into the returned builder.
template <class R, ModuleEntry (*Make)(const R&)>
AppBuilder with_many(AppBuilder& b, std::vector<R> modules) {
  AppBuilder out = take(b);
  for (const R& m : modules) out.with_module(Make(m));
  return out;
}

// The state is taken before the build starts, so b is empty afterwards even when the result is an
// error. A second call on the same object builds from a fresh AppBuilder.
Result<AppRuntime> build(AppBuilder& b) { return AppBuilder::build(take(b)); }

ClassSpec build_app_builder() {
  using Svc = PyServiceModuleRecord;
  using Asv = PyAsyncServiceModuleRecord;
  using Adp = PyModuleAdapterRecord;
  // Record type and entry maker are template arguments, so each binding is its own function.
  // py_with_zor_module and py_with_python_module name the same instantiation and behave alike.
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

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::AppBuilder, "ZORVAppBuilder", zorv::py::build_app_builder)
