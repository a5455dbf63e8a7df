/*
 * Assembles the service bundle, either from ready parts or by default construction. The default
 * path runs in dependency order: configuration sources are registered and loaded, the resulting
 * configuration decides the file area, and both together shape the logger.
 */
#include "zorv/app/service_context.h"

#include "zorv/app/context_setup.h"
#include "zorv/config/manager.h"
#include "zorv/log/config.h"
#include "zorv/log/logger.h"
#include "zorv/observability/metrics/registry.h"

namespace zorv {

ServiceContext ServiceContext::from_parts(FileSystem fs, std::shared_ptr<Logger> logger,
                                          std::shared_ptr<ConfigManager> config, std::shared_ptr<HookBus> hooks,
                                          std::shared_ptr<observability::MetricsRegistry> metrics) {
  return ServiceContext(std::move(fs), std::move(logger), std::move(config), std::move(hooks), std::move(metrics));
}

Result<ServiceContext> ServiceContext::create() {
  auto manager = std::make_shared<ConfigManager>();
  add_default_config_files(*manager);
  manager->add_environment_source();
  (void)manager->load();  // a failed load leaves the configuration empty
  // Taken after load(), so the file area and logger are built from one and the same configuration.
  const Config config = manager->config();
  auto fs = file_area_for(config);
  if (!fs) return fail(std::move(fs.error()));
  // The logger must be created before the next line moves the file area out of fs.
  auto logger = Logger::create(LogConfig::from_config(config), *fs);
  return from_parts(std::move(*fs), std::move(logger), std::move(manager), std::make_shared<HookBus>(), nullptr);
}

}  // namespace zorv
