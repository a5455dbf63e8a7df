// C objects of observability: its settings record.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/observability/settings.h"

using namespace zorv::c_api;

struct zorv_observability_config {
  zorv::observability::ObservabilityConfig value;
};

ZORV_C_API zorv_observability_config* zorv_observability_config_new(void) {
  // Empty braces leave the record at its own defaults; the caller owns the object and releases it
  // with the matching free function.
  return c_guarded([] { return new zorv_observability_config{}; });
}

ZORV_C_API void zorv_observability_config_free(zorv_observability_config* config) { delete config; }
