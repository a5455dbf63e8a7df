// Class cells of the core-service and observability classes, for files of
// other subsystems that take or return them (e.g. the service context's
// config(), logger() and metrics()): include this, then use to_python(value)
// and FromPy<T> / plain parameters of these types as usual.
#pragma once

#include <memory>

#include "zorv/python/instance.h"

namespace zorv {
class Config;
class ConfigManager;
class FileSystem;
class Logger;
struct LogConfig;
enum class LogLevel : std::uint8_t;
namespace observability {
class MetricsRegistry;
class Tracer;
class ObservabilityConfig;
class ObservabilityModule;
}  // namespace observability
}  // namespace zorv

namespace zorv::py {

template <> ClassCell& class_cell<Config>();                              // ZORVConfig
template <> ClassCell& class_cell<ConfigManager>();                       // ZORVConfigManager
template <> ClassCell& class_cell<FileSystem>();                          // ZORVFileSystem
template <> ClassCell& class_cell<std::shared_ptr<Logger>>();             // ZORVLogger (a shared handle)
template <> ClassCell& class_cell<LogConfig>();                           // ZORVLogConfig
template <> ClassCell& class_cell<LogLevel>();                            // ZORVLogLevel
template <> ClassCell& class_cell<observability::MetricsRegistry>();      // ZORVMetricsRegistry (shares its map)
template <> ClassCell& class_cell<std::shared_ptr<observability::Tracer>>();  // ZORVTracer
template <> ClassCell& class_cell<observability::ObservabilityConfig>();  // ZORVObservabilityConfig
template <> ClassCell& class_cell<observability::ObservabilityModule>();  // ZORVObservabilityModule

}  // namespace zorv::py
