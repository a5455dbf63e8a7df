/*
 * Keeps one backend per queue name and builds it on first use from the configured type. Connecting
 * to a broker or deleting a queue happens under the exclusive lock, so a slow one holds up lookups
 * and listings as well. Backends are shared pointers, so one already handed out outlives its
 * removal from the map.
 */
#include "zorv/queue/manager.h"

#include <mutex>

#include "zorv/queue/backends/memory_backend.h"
#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/queue/backends/redis_backend.h"

namespace zorv::queue {

Result<std::shared_ptr<QueueBackend>> QueueManager::create_queue(std::string_view name) {
  std::unique_lock lock(mutex_);
  std::string key(name);
  // Looked up under the same lock that covers the insertion, so two threads asking for a new name
  // cannot build two backends.
  if (auto it = queues_.find(key); it != queues_.end()) return it->second;
  std::shared_ptr<QueueBackend> backend;
  switch (config_.backend_type) {
    case QueueBackendType::Memory:
      backend = std::make_shared<MemoryQueueBackend>(key);
      break;
    case QueueBackendType::Redis: {
      auto r = RedisQueueBackend::create(key, config_.connection_string);
      if (!r) return fail(r.error());
      backend = std::move(*r);
      break;
    }
    case QueueBackendType::RabbitMQ: {
      // No management settings are passed, so statistics of these queues come from the passive
      // declaration.
      auto r = RabbitMQQueueBackend::create(key, config_.connection_string);
      if (!r) return fail(r.error());
      backend = std::move(*r);
      break;
    }
    case QueueBackendType::Kafka:
      return fail(Error::config("Kafka support is disabled. Enable the 'kafka' feature to use Kafka backend."));
  }
  queues_.emplace(std::move(key), backend);
  return backend;
}

std::shared_ptr<QueueBackend> QueueManager::get_queue(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = queues_.find(std::string(name));
  return it == queues_.end() ? nullptr : it->second;
}

std::vector<std::string> QueueManager::list_queues() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> out;
  out.reserve(queues_.size());
  for (const auto& [k, v] : queues_) out.push_back(k);
  return out;
}

Status QueueManager::delete_queue(std::string_view name) {
  std::unique_lock lock(mutex_);
  auto it = queues_.find(std::string(name));
  if (it == queues_.end()) return {};
  // Moved out first because erase destroys the map's pointer; the local one keeps the backend
  // alive for the call below.
  auto backend = std::move(it->second);
  queues_.erase(it);
  return backend->delete_queue();
}

}  // namespace zorv::queue
