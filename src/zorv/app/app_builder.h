// zorv::AppBuilder — turns an application description into an AppRuntime.
//
// A builder collects configuration paths, an optional log configuration, an
// optional observability configuration (stored, never read) and the host's
// modules, and `build` consumes it. Each build creates its own configuration
// manager, logger (whose flusher thread is the only thread started), hook
// bus, metrics registry and context. Plain value; one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "zorv/app/app_runtime.h"
#include "zorv/base/error.h"
#include "zorv/app/module.h"
#include "zorv/log/config.h"
#include "zorv/observability/settings.h"

namespace zorv {

class AppBuilder {
 public:
  AppBuilder() = default;
  AppBuilder(AppBuilder&&) noexcept = default;
  AppBuilder& operator=(AppBuilder&&) noexcept = default;

  // Appends a configuration path (used unchanged; relative to the current
  // directory when loaded).
  AppBuilder& with_config(std::string path);
  // Replaces the stored log configuration.
  AppBuilder& with_logging(LogConfig config);
  // Replaces the stored observability configuration.
  AppBuilder& with_observability(observability::ObservabilityConfig config);
  // Appends a module entry (its `failed` is false).
  AppBuilder& with_module(ModuleEntry entry);

  // Builds the runtime:
  //  1. configuration: the given paths in order, or, when none was given,
  //     config/zor.yaml, zor.yml, zor.toml, zor.json under the current
  //     directory (left out when it cannot be determined); then always the
  //     ZORV_ environment; loaded (a missing file is passed over);
  //  2. project root = the current directory, data root = that joined with
  //     "fs.app_data_root" (an absolute value replaces it) or ".zor";
  //  3. the stored log configuration, or one from the `log.*` keys; the
  //     logger, an empty hook bus, a metrics registry, the context;
  //  4. the host's modules, then ZORV.LogAnalytics and ZORV.LifecycleObserver,
  //     ordered by sort_modules.
  // Fails with the load's Error, Other "detect project root failed: {}",
  // MissingDependency or CircularDependency; what was made is released.
  static Result<AppRuntime> build(AppBuilder builder);

  const std::vector<std::string>& config_paths() const noexcept { return config_paths_; }
  const std::optional<LogConfig>& log_config() const noexcept { return log_config_; }
  const ModuleList& modules() const noexcept { return modules_; }

 private:
  ModuleList modules_;
  std::vector<std::string> config_paths_;
  std::optional<LogConfig> log_config_;
  std::optional<observability::ObservabilityConfig> observability_config_;
};

}  // namespace zorv
