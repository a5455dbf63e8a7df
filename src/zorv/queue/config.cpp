#include "zorv/queue/config.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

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
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string lower;
  u.toUTF8String(lower);
  if (lower == "memory") return QueueBackendType::Memory;
  if (lower == "rabbitmq") return QueueBackendType::RabbitMQ;
  if (lower == "kafka") return QueueBackendType::Kafka;
  if (lower == "redis") return QueueBackendType::Redis;
  return QueueBackendType::Memory;
}

}  // namespace zorv::queue
