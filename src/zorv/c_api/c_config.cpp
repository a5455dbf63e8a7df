// C objects of configuration: the flat map and its text lookup.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/config/config.h"

using namespace zorv::c_api;

struct zorv_config {
  zorv::Config value;
};

ZORV_C_API zorv_config* zorv_config_new(void) {
  return c_guarded([] { return new zorv_config{}; });
}

ZORV_C_API void zorv_config_free(zorv_config* config) { delete config; }

// The result is a malloc'd copy to release with zorv_string_free. NULL covers a NULL config, an
// unreadable key, an absent key and a value holding a NUL byte alike.
ZORV_C_API char* zorv_config_get_string(const zorv_config* config, const char* key) {
  return c_guarded([&]() -> char* {
    if (!config) return nullptr;
    auto k = read_c_string(key);
    if (!k) return nullptr;
    auto value = config->value.get(*k);
    if (!value) return nullptr;
    return new_c_string(*value);
  });
}
