// Class cells of the configuration's Python classes, for files of other
// subsystems that take or return them.
#pragma once

#include "zorv/config/config.h"
#include "zorv/config/manager.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <> ClassCell& class_cell<Config>();         // ZORVConfig
template <> ClassCell& class_cell<ConfigManager>();  // ZORVConfigManager
}  // namespace zorv::py
