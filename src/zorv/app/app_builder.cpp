/*
 * Collects settings and modules through chained setters, then turns them into a runtime in one
 * pass. The order inside build follows what each step needs: the loaded configuration decides the
 * file area and, unless one was given, the log settings; the file area is then used to create the
 * logger, and all of them move into the context.
 */
#include "zorv/app/app_builder.h"

#include "zorv/config/manager.h"
#include "zorv/app/analytics.h"
#include "zorv/app/context_setup.h"
#include "zorv/app/lifecycle_observer.h"
#include "zorv/app/module_sorter.h"
#include "zorv/log/logger.h"
#include "zorv/observability/metrics/registry.h"

namespace zorv {

AppBuilder& AppBuilder::with_config(std::string path) {
  config_paths_.push_back(std::move(path));
  return *this;
}

AppBuilder& AppBuilder::with_logging(LogConfig config) {
  log_config_ = std::move(config);
  return *this;
}

AppBuilder& AppBuilder::with_observability(observability::ObservabilityConfig config) {
  observability_config_ = std::move(config);
  return *this;
}

AppBuilder& AppBuilder::with_module(ModuleEntry entry) {
  // A run passes over entries marked failed, so a mark left on a reused entry is cleared here.
  entry.failed = false;
  modules_.push_back(std::move(entry));
  return *this;
}

// The builder is movable but not copyable, so a caller gives up a named one with std::move.
Result<AppRuntime> AppBuilder::build(AppBuilder builder) {
  auto manager = std::make_shared<ConfigManager>();
  for (const auto& p : builder.config_paths_) manager->add_file_source(p);
  if (builder.config_paths_.empty()) add_default_config_files(*manager);
  manager->add_environment_source();
  if (auto st = manager->load(); !st) return fail(std::move(st.error()));
  // Kept as a separate value because manager is moved into the context below.
  const Config config = manager->config();

  auto fs = file_area_for(config);
  if (!fs) return fail(std::move(fs.error()));
  const LogConfig log_config = builder.log_config_ ? *builder.log_config_ : LogConfig::from_config(config);
  // The logger has to be made while *fs is still intact; the next statement moves it away.
  auto logger = Logger::create(log_config, *fs);
  auto context = ServiceContext::from_parts(std::move(*fs), std::move(logger), std::move(manager),
                                            std::make_shared<HookBus>(),
                                            std::make_shared<observability::MetricsRegistry>());

  ModuleList modules = std::move(builder.modules_);
  modules.push_back(ModuleEntry::make_sync(std::make_unique<LogAnalyticsModule>()));
  modules.push_back(ModuleEntry::make_sync(std::make_unique<LifecycleObserver>()));
  // The two built-in modules are already in the list, so they are sorted and checked together with
  // the host's.
  auto sorted = sort_modules(std::move(modules));
  if (!sorted) return fail(std::move(sorted.error()));
  return AppRuntime(std::move(context), std::make_shared<rt::FairRwLock<ModuleList>>(std::move(*sorted)));
}

}  // namespace zorv
