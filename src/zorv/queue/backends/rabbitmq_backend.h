// RabbitMQQueueBackend: one durable broker queue over AMQP 0-9-1.
//
// Messages travel as their JSON form in persistent publishes confirmed by
// the broker, so a `send` that succeeded survives a broker restart. Each
// consumer is one basic.consume registration (manual ack) whose tag is the
// name given to `create_consumer`; a tag already in use on this backend is
// refused locally. `receive` waits up to 5 s for a delivery. `ack`/`nack`
// settle a delivery at most once (the record is taken before the broker
// call and put back if the call fails). Statistics come from the management
// HTTP interface when the backend has its settings, else from a passive
// declaration on a short-lived channel. All objects share one connection
// (AmqpConnection), safe to use from several threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "zorv/queue/queue.h"

namespace zorv::queue {

class AmqpConnection;

struct RabbitMQManagement {
  std::string url;  // base address, e.g. "http://127.0.0.1:15672"
  std::string username;
  std::string password;
};

class RabbitMQQueueBackend : public QueueBackend {
 public:
  // Connects, opens the channels and declares `queue_name` durable. Fails
  // with Other "RabbitMQ error: {}" (no credentials in the text).
  static Result<std::shared_ptr<RabbitMQQueueBackend>> create(std::string queue_name, std::string_view connection_url,
                                                              std::optional<RabbitMQManagement> management = {});

  Result<std::unique_ptr<QueueProducer>> create_producer(std::string_view queue_name) override;
  Result<std::unique_ptr<QueueConsumer>> create_consumer(std::string_view queue_name) override;
  Result<QueueStats> get_stats(std::string_view queue_name) override;
  Status purge_queue(std::string_view queue_name) override;
  Status delete_queue() override;

  // The management query alone (no fallback), for callers that want its
  // error: "Management API not configured. …", "Failed to connect to
  // RabbitMQ Management API: {}", "RabbitMQ Management API returned error:
  // 404 Not Found", "Failed to parse RabbitMQ response: {}".
  Result<QueueStats> fetch_management_stats() const;
  // The passive declaration alone.
  Result<QueueStats> fetch_declared_stats() const;

  // "{base without trailing slashes}/api/queues/%2f/{percent-encoded name}".
  static std::string management_queue_url(std::string_view base, std::string_view queue_name);

 private:
  RabbitMQQueueBackend() = default;
  std::string queue_name_;
  std::optional<RabbitMQManagement> management_;
  std::shared_ptr<AmqpConnection> connection_;
};

}  // namespace zorv::queue
