// queue/backends/ — the queue backends: memory (optionally persisted), Redis
// lists, and RabbitMQ over its AMQP connection owner. Start reading at
// memory_backend.h, then amqp_connection.h.
//
// MemoryQueueBackend: one queue in process memory, optionally mirrored to a
// file of waiting messages.
//
// Every producer and consumer of a backend shares one store guarded by one
// mutex. A message is handed out once; it stays in flight under the
// receiving consumer's name until `ack` drops it or `nack` puts it back at
// the end of the queue with retry_count + 1 — or, once retry_count would
// pass its max_retries, moves it to the dead-letter list. With a file path,
// the waiting messages are written after every change as a JSON array,
// replaced atomically (temporary file, fsync, rename, fsync of the
// directory); the operation returns once the file holds its change. Each
// message's JSON text is kept, so a change serialises only that message, and
// concurrent changes share one replacement; the file's bytes are still
// rewritten whole each time. Write failures do not fail the operation. The
// file is never read back and is removed on purge.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "zorv/queue/queue.h"

namespace zorv::queue {

struct MemoryQueueStore;

class MemoryQueueBackend : public QueueBackend {
 public:
  explicit MemoryQueueBackend(std::string name, std::optional<std::filesystem::path> persistence_path = {});

  Result<std::unique_ptr<QueueProducer>> create_producer(std::string_view queue_name) override;
  Result<std::unique_ptr<QueueConsumer>> create_consumer(std::string_view queue_name) override;
  // message_count: waiting; consumer_count: consumer names that received;
  // producer_count 1. Never fails.
  Result<QueueStats> get_stats(std::string_view queue_name) override;
  // Drops waiting, in-flight and dead-lettered messages and removes the file.
  // Fails (Other "Failed to clear persistence: {}") only when the file exists
  // and cannot be removed; the queue is emptied either way.
  Status purge_queue(std::string_view queue_name) override;
  Status delete_queue() override;

  // Messages moved out by `nack` past their max_retries, oldest first.
  std::deque<QueueMessage> dead_letters() const;

  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::shared_ptr<MemoryQueueStore> store_;
};

}  // namespace zorv::queue
