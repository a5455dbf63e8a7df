// QueueManager: the named queues of one queue configuration.
//
// Creating a queue builds one backend of the configured type (memory, Redis;
// Kafka is refused) and keeps it under the exact name given; later creations
// of that name return the same backend. The map sits behind one
// reader-writer lock: lookups and listings share it, creation and deletion
// hold it exclusively for their whole run. Safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorv/queue/config.h"
#include "zorv/queue/queue.h"

namespace zorv::queue {

class QueueManager {
 public:
  explicit QueueManager(QueueConfig config) : config_(std::move(config)) {}

  // The backend of `name`, built on first use. Fails, leaving the map as it
  // was, with Config "Kafka support is disabled. Enable the 'kafka' feature
  // to use Kafka backend." for Kafka, the Redis backend's RedisError for an
  // unusable Redis URL, or the RabbitMQ backend's Other "RabbitMQ error: {}".
  Result<std::shared_ptr<QueueBackend>> create_queue(std::string_view name);
  // The backend of `name`, or null.
  std::shared_ptr<QueueBackend> get_queue(std::string_view name) const;
  // Every queue name, in no particular order.
  std::vector<std::string> list_queues() const;
  // Removes `name` and deletes its queue; success for an unknown name. The
  // entry stays removed when the backend's deletion fails (its error is
  // returned).
  Status delete_queue(std::string_view name);

  const QueueConfig& config() const noexcept { return config_; }

 private:
  QueueConfig config_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<QueueBackend>> queues_;
};

}  // namespace zorv::queue
