#include "zorv/queue/config.h"

#include "zorv/util/text.h"

namespace zorv::queue {

std::string_view backend_type_name(QueueBackendType t) noexcept {
  switch (t) {
    case QueueBackendType::Memory: return "Memory";
    case QueueBackendType::RabbitMQ: return "RabbitMQ";
    case QueueBackendType::Kafka: return "Kafka";
    case QueueBackendType::Redis: return "Redis";
  }
  return "Memory";
}

QueueBackendType backend_type_from_string(std::string_view s) {
  // Every backend name is ASCII, so a text whose lower case is not cannot match.
  const std::string lower = util::unicode_lower_if_ascii(s).value_or(std::string());
  if (lower == "memory") return QueueBackendType::Memory;
  if (lower == "rabbitmq") return QueueBackendType::RabbitMQ;
  if (lower == "kafka") return QueueBackendType::Kafka;
  if (lower == "redis") return QueueBackendType::Redis;
  return QueueBackendType::Memory;
}

}  // namespace zorv::queue
