// Class cells of the logging classes, for files of other subsystems that take
// or return them.
#pragma once

#include <memory>

#include "zorv/log/config.h"
#include "zorv/log/level.h"
#include "zorv/log/logger.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <> ClassCell& class_cell<std::shared_ptr<Logger>>();  // ZORVLogger (a shared handle)
template <> ClassCell& class_cell<LogConfig>();                // ZORVLogConfig
template <> ClassCell& class_cell<LogLevel>();                 // ZORVLogLevel
}  // namespace zorv::py
