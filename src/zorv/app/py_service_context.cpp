// ZORVServiceContext: the services a module sees.
#include <memory>
#include <optional>

#include "zorv/app/py_app_classes.h"
#include "zorv/app/service_context.h"
#include "zorv/config/py_config.h"
#include "zorv/fs/py_file_system.h"
#include "zorv/log/py_log.h"
#include "zorv/observability/py_observability.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

Result<ServiceContext> make_context() { return ServiceContext::create(); }
// Dereferences the shared pointer and returns the manager by value, so the context must hold a
// non-null one, as from_parts requires.
ConfigManager context_config(const ServiceContext& c) { return *c.config(); }
PyHookBus context_hooks(const ServiceContext&) { return PyHookBus{}; }
// Unlike the configuration, the logger is handed out as the shared pointer itself, so the caller
// keeps the same logger alive.
std::shared_ptr<Logger> context_logger(const ServiceContext& c) { return c.logger(); }
FileSystem context_fs(const ServiceContext& c) { return c.fs(); }
// The null check must come before the dereference: a context from ServiceContext::create() carries
// no registry, and that case becomes an empty optional.
std::optional<observability::MetricsRegistry> context_metrics(const ServiceContext& c) {
  if (!c.metrics_registry()) return std::nullopt;
  return *c.metrics_registry();
}

// Construction goes through make_context, so an object built by this constructor starts with an
// empty hook bus and no metrics registry.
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

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::ServiceContext, "ZORVServiceContext", zorv::py::build_service_context)
