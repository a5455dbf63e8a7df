// C objects of the file area and the logging settings.
#include "zorv.h"
#include "zorv/c_api/c_frame.h"
#include "zorv/fs/file_system.h"
#include "zorv/log/config.h"

using namespace zorv::c_api;

struct zorv_fs {
  zorv::FileSystem value;
};
struct zorv_log_config {
  zorv::LogConfig value;
};

// Unlike the Java file area, a rooting failure is not papered over: NULL.
ZORV_C_API zorv_fs* zorv_fs_new_auto(void) {
  return c_guarded([]() -> zorv_fs* {
    auto fs = zorv::FileSystem::new_auto_root();
    if (!fs) return nullptr;
    return new zorv_fs{std::move(*fs)};
  });
}

ZORV_C_API void zorv_fs_free(zorv_fs* fs) { delete fs; }

ZORV_C_API zorv_log_config* zorv_log_config_new(void) {
  return c_guarded([] { return new zorv_log_config{zorv::LogConfig::defaults()}; });
}

ZORV_C_API void zorv_log_config_free(zorv_log_config* config) { delete config; }
