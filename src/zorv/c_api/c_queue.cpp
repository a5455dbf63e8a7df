// C objects of the message queue: its settings record.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/queue/config.h"

using namespace zorv::c_api;

struct zorv_queue_config {
  zorv::queue::QueueConfig value;
};

ZORV_C_API zorv_queue_config* zorv_queue_config_new(void) {
  return c_guarded([] { return new zorv_queue_config{}; });
}

ZORV_C_API void zorv_queue_config_free(zorv_queue_config* config) { delete config; }
