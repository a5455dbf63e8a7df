/*
 * Selects a backend from the configuration, hands it to a CacheManager and remembers which type
 * was built, so that status_text can report a fallback.
 */
#include "zorv/cache/cache_module.h"

namespace zorv::cache {

CacheModule::CacheModule(CacheConfig config, const std::shared_ptr<Logger>& logger) : config_(std::move(config)) {
  // Uses the member, as the `config` parameter has already been moved from.
  SelectedBackend selected = select_cache_backend(config_, logger);
  in_use_ = selected.type;
  manager_ = std::make_shared<CacheManager>(std::move(selected.backend));
}

std::string CacheModule::status_text() const {
  std::string text = "Cache manager initialized with backend: ";
  text += backend_type_name(in_use_);
  if (in_use_ != config_.backend_type) {
    text += " (fallback from ";
    text += backend_type_name(config_.backend_type);
    text += ")";
  }
  return text;
}

}  // namespace zorv::cache
