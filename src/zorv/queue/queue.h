// queue/ — the message queue, its producers and consumers, and the memory,
// Redis and RabbitMQ backends in backends/. Uses: base, util, rt, clients. Start
// reading at queue.h.
//
// The message queue: one named queue behind `QueueBackend`, producers that
// put messages in and consumers that take them out, acknowledge and reject.
//
// A backend is shared (std::shared_ptr) by the queue manager and any caller;
// producers and consumers are owned by whoever made them and keep what they
// need of the backend alive, so they stay usable after the backend handle is
// released. Every object is safe to call from several threads at once; each
// backend says what it serialises. Calls are plain blocking calls, each wait
// bounded as the backend documents.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/queue/message.h"

namespace zorv::queue {

struct QueueStats {
  std::string queue_name;
  std::uint64_t message_count = 0;
  std::uint64_t processed_count = 0;
  std::uint64_t redelivered_count = 0;
  std::uint32_t consumer_count = 0;
  std::uint32_t producer_count = 0;

  friend bool operator==(const QueueStats&, const QueueStats&) = default;
};

class QueueProducer {
 public:
  virtual ~QueueProducer() = default;
  // Puts one message at the back of the queue; fails with the backend's error.
  virtual Status send(QueueMessage message) = 0;
  // Puts the messages in, in order; on the first failure the ones before it
  // stay sent and the rest are not sent.
  virtual Status send_batch(std::vector<QueueMessage> messages) = 0;
  // One `send` of a copy per message, stopping at the first failure.
  Status send_each(const std::vector<QueueMessage>& messages);
};

class QueueConsumer {
 public:
  virtual ~QueueConsumer() = default;
  // The next message, or none (empty queue after the backend's wait, or paused).
  virtual Result<std::optional<QueueMessage>> receive() = 0;
  // The message with that id is done.
  virtual Status ack(std::string_view message_id) = 0;
  // The message with that id was not processed: the backend re-queues it
  // (retry_count + 1) or dead-letters it.
  virtual Status nack(std::string_view message_id) = 0;
  virtual Status pause() = 0;
  virtual Status resume() = 0;

  // Calls `receive` exactly `max_messages` times, keeping empty entries. When a
  // receive fails after some entries were collected, returns those entries
  // (so no received message is lost); a failure of the first receive is
  // returned as the error.
  Result<std::vector<std::optional<QueueMessage>>> receive_batch(std::size_t max_messages);
  // `ack` per id in order, stopping at the first failure.
  Status ack_batch(const std::vector<std::string>& message_ids);
};

// A consumer whose pause switch is a flag that its `receive` checks first.
class PausableConsumer : public QueueConsumer {
 public:
  Status pause() override {
    paused_.store(true, std::memory_order_relaxed);
    return {};
  }
  Status resume() override {
    paused_.store(false, std::memory_order_relaxed);
    return {};
  }

 protected:
  bool is_paused() const noexcept { return paused_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> paused_{false};
};

class QueueBackend {
 public:
  virtual ~QueueBackend() = default;
  // Backends serve their own queue; the name arguments are kept for the
  // interface's shape (the RabbitMQ consumer uses it as its consumer tag).
  virtual Result<std::unique_ptr<QueueProducer>> create_producer(std::string_view queue_name) = 0;
  virtual Result<std::unique_ptr<QueueConsumer>> create_consumer(std::string_view queue_name) = 0;
  virtual Result<QueueStats> get_stats(std::string_view queue_name) = 0;
  virtual Status purge_queue(std::string_view queue_name) = 0;
  virtual Status delete_queue() = 0;
};

}  // namespace zorv::queue
