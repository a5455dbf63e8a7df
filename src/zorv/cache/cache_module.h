// CacheModule — a cache configuration turned into a working cache.
//
// Built from a copy of a CacheConfig: selects the backend (falling back to
// memory when Redis cannot be used), wraps it in a CacheManager and keeps
// both. The copy never changes. The manager is thread-safe, so the module
// may be shared between threads; it has no lifecycle work of its own (the
// module interface's operations are the default no-ops).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "zorv/cache/config.h"
#include "zorv/cache/manager.h"
#include "zorv/app/module.h"

namespace zorv::cache {

class CacheModule final : public ServiceModule {
 public:
  // Never fails; with an unreachable Redis it waits out the connection's
  // retries first. Warnings go to `logger` (standard error when null).
  explicit CacheModule(CacheConfig config, const std::shared_ptr<Logger>& logger = nullptr);

  std::string_view name() const override { return "cache"; }

  const CacheConfig& config() const noexcept { return config_; }
  const std::shared_ptr<CacheManager>& manager() const noexcept { return manager_; }
  // The backend really built (Memory after a fallback).
  CacheBackendType backend_in_use() const noexcept { return in_use_; }

  // "Cache manager initialized with backend: {backend in use}", followed by
  // " (fallback from {configured})" when the configured Redis could not be used.
  std::string status_text() const;

 private:
  CacheConfig config_;
  CacheBackendType in_use_;
  std::shared_ptr<CacheManager> manager_;
};

}  // namespace zorv::cache
