// zorv::ServiceContext — what every module and hook handler receives.
//
// A context is the application's file area (by value: each copy has its own
// two paths) plus shared references to the logger, the configuration manager,
// the hook bus and, for a built application, the metrics registry. Copies
// share those four services. Fields are fixed after assembly; the services
// synchronise themselves, so copies may be used from several threads at once.
// The context adds no lock of its own.
//
// Producers: the application builder (from_parts, with a registry), the
// default construction `create()` (used by the Python class), and the
// configuration manager's reload path.
#pragma once

#include <memory>

#include "zorv/base/error.h"
#include "zorv/app/hook_bus.h"
#include "zorv/fs/file_system.h"

namespace zorv {

class Logger;
class ConfigManager;
namespace observability {
class MetricsRegistry;
}

class ServiceContext {
 public:
  // Assembles a context from its parts. REQUIRES: non-null logger, config and
  // hooks; `metrics` may be null (no registry). Never fails.
  static ServiceContext from_parts(FileSystem fs, std::shared_ptr<Logger> logger,
                                   std::shared_ptr<ConfigManager> config, std::shared_ptr<HookBus> hooks,
                                   std::shared_ptr<observability::MetricsRegistry> metrics);

  // The default construction: a configuration manager over
  // config/zor.{yaml,yml,toml,json} under the current directory (left out
  // when it cannot be determined) and the ZORV_ environment, loaded with a
  // failed load ignored; project root the current directory, data root that
  // joined with "fs.app_data_root" (or ".zor"); a logger from the `log.*`
  // keys; an empty hook bus; no metrics registry.
  // Fails with Other "detect project root failed: {}" when the current
  // directory cannot be determined for the project root.
  static Result<ServiceContext> create();

  const FileSystem& fs() const noexcept { return fs_; }
  const std::shared_ptr<Logger>& logger() const noexcept { return logger_; }
  const std::shared_ptr<ConfigManager>& config() const noexcept { return config_; }
  // The shared bus: enough to emit, and to register (the bus locks itself).
  HookBus& hooks() const noexcept { return *hooks_; }
  const std::shared_ptr<HookBus>& hooks_ptr() const noexcept { return hooks_; }
  // Exclusive access to the bus: non-null only while this context is the sole
  // holder of its bus (no other copy or reference alive).
  HookBus* hooks_mut() noexcept { return hooks_.use_count() == 1 ? hooks_.get() : nullptr; }
  // The registry, or null for a context made by create().
  const std::shared_ptr<observability::MetricsRegistry>& metrics_registry() const noexcept { return metrics_; }

 private:
  ServiceContext(FileSystem fs, std::shared_ptr<Logger> logger, std::shared_ptr<ConfigManager> config,
                 std::shared_ptr<HookBus> hooks, std::shared_ptr<observability::MetricsRegistry> metrics)
      : fs_(std::move(fs)),
        logger_(std::move(logger)),
        config_(std::move(config)),
        hooks_(std::move(hooks)),
        metrics_(std::move(metrics)) {}

  FileSystem fs_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<ConfigManager> config_;
  std::shared_ptr<HookBus> hooks_;
  std::shared_ptr<observability::MetricsRegistry> metrics_;
};

}  // namespace zorv
