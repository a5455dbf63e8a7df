// Queue settings: which backend, where it connects, limits, timeouts, retry
// policy and optional dead-letter settings. Plain values, copied when handed
// over; only backend_type and connection_string take part in queue work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::queue {

enum class QueueBackendType : std::uint8_t { Memory = 0, RabbitMQ = 1, Kafka = 2, Redis = 3 };

// "Memory", "RabbitMQ", "Kafka", "Redis".
std::string_view backend_type_name(QueueBackendType t) noexcept;
// Full Unicode lower-casing, then an exact match of "memory", "rabbitmq",
// "kafka" or "redis"; anything else is Memory. Never fails.
QueueBackendType backend_type_from_string(std::string_view s);

struct RetryPolicy {
  std::uint32_t max_retries = 3;
  std::uint64_t initial_delay_ms = 1000;
  std::uint64_t max_delay_ms = 60000;
  double backoff_multiplier = 2.0;
  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

struct DeadLetterConfig {
  bool enabled = false;
  std::uint32_t max_retry_count = 3;
  std::string dead_letter_queue_name = "dead_letter";
  std::uint32_t ttl_hours = 24;
  friend bool operator==(const DeadLetterConfig&, const DeadLetterConfig&) = default;
};

struct QueueConfig {
  bool enabled = true;
  QueueBackendType backend_type = QueueBackendType::Memory;
  std::string connection_string = "memory://localhost";
  std::uint32_t max_connections = 10;
  std::uint64_t message_max_size = 1048576;
  std::uint64_t consumer_timeout_ms = 30000;
  std::uint64_t producer_timeout_ms = 5000;
  RetryPolicy retry_policy;
  std::optional<DeadLetterConfig> dead_letter_config;
  friend bool operator==(const QueueConfig&, const QueueConfig&) = default;

  static QueueConfig with_redis_backend(std::string connection_string) {
    QueueConfig c;
    c.backend_type = QueueBackendType::Redis;
    c.connection_string = std::move(connection_string);
    return c;
  }
};

}  // namespace zorv::queue
