/* Settings records and the memory cache: observability, cache, queue. */
#include "check.h"
#include "zorv.h"

int main(void) {
  /* All four objects of a round are alive together before any is released, so the kinds are also
     shown to coexist. Three rounds repeat creation after release. */
  for (int i = 0; i < 3; i++) {
    zorv_observability_config* obs = zorv_observability_config_new();
    zorv_cache_config* cache_config = zorv_cache_config_new();
    zorv_memory_cache* cache = zorv_memory_cache_new();
    zorv_queue_config* queue = zorv_queue_config_new();
    CHECK(obs != NULL);
    CHECK(cache_config != NULL);
    CHECK(cache != NULL);
    CHECK(queue != NULL);
    zorv_observability_config_free(obs);
    zorv_cache_config_free(cache_config);
    zorv_memory_cache_free(cache);
    zorv_queue_config_free(queue);
  }
  /* Each release function has its own NULL case, since each handles its own type. */
  zorv_observability_config_free(NULL);
  zorv_cache_config_free(NULL);
  zorv_memory_cache_free(NULL);
  zorv_queue_config_free(NULL);
  CHECK_DONE("c records");
}
