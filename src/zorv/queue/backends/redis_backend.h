// RedisQueueBackend: one queue kept in Redis lists.
//
// Keys (the queue name used unchanged): the list "{queue}" of waiting
// messages in their JSON form, the list "{queue}_processing" of messages
// received and not yet settled, and the list "{queue}_dlq" of messages that
// were rejected past their max_retries (whole message JSON).
// `receive` moves the head element to the processing list (BLMOVE, waiting
// up to 5 s), so a message a consumer took survives that consumer's crash;
// `ack` removes it there; `nack` waits 1000 x 2^retry_count ms (at most
// 32 s, holding the consumer) and pushes the message back with
// retry_count + 1, or at once to "{queue}_dlq" once that passes max_retries.
// A consumer takes back into the queue, at its first receive and at the
// receive after a failed command, the messages of the processing list that it
// did not hand out: a BLMOVE the client gave up on (a paused server) may
// still run on the server, and a consumer that ended without settling leaves
// its messages there. Delivery is at least once: a message that another live
// consumer of the same queue holds unsettled at that moment is delivered again.
// Each producer and consumer owns one connection (no reconnection) and
// serialises its calls on it; the backend opens a connection per stats,
// purge or delete call. Errors are RedisError with the client's text, JSON
// failures Serde.
#pragma once

#include <memory>
#include <string>

#include "zorv/queue/queue.h"
#include "zorv/clients/redis_connection.h"

namespace zorv::queue {

class RedisQueueBackend : public QueueBackend {
 public:
  // Parses `connection_url` (no network traffic). Fails with RedisError when
  // it is not a Redis URL (e.g. "memory://localhost").
  static Result<std::shared_ptr<RedisQueueBackend>> create(std::string queue_name, std::string_view connection_url);

  Result<std::unique_ptr<QueueProducer>> create_producer(std::string_view queue_name) override;
  Result<std::unique_ptr<QueueConsumer>> create_consumer(std::string_view queue_name) override;
  // message_count: LLEN of the queue's list; other counts 0.
  Result<QueueStats> get_stats(std::string_view queue_name) override;
  // DEL of the queue's list; the processing and dead-letter lists stay.
  Status purge_queue(std::string_view queue_name) override;
  Status delete_queue() override;

  const std::string& queue_name() const noexcept { return queue_name_; }

 private:
  RedisQueueBackend(std::string queue_name, clients::RedisUrl url) : queue_name_(std::move(queue_name)), url_(std::move(url)) {}
  Result<std::shared_ptr<clients::RedisConnection>> open() const;

  std::string queue_name_;
  clients::RedisUrl url_;
};

}  // namespace zorv::queue
