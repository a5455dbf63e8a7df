// ZORVQueueMessage: the unit every queue backend stores and hands out, and
// its JSON form — the one representation in which messages leave the process
// (Redis list elements, RabbitMQ bodies, the memory backend's file).
//
// A message is a plain value: copy it freely, from any thread. The writer and
// reader are stateless.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorv/base/error.h"

namespace zorv::queue {

struct QueueMessage {
  std::string id;                         // random v4 UUID
  std::vector<std::uint8_t> payload;      // never interpreted here
  std::unordered_map<std::string, std::string> headers;
  std::chrono::system_clock::time_point timestamp;
  std::uint32_t retry_count = 0;
  std::uint32_t max_retries = 3;

  // A new message: fresh id, no headers, the current time, counters 0 and 3.
  static QueueMessage create(std::vector<std::uint8_t> payload);
  static QueueMessage create_from_text(std::string_view text);

  friend bool operator==(const QueueMessage&, const QueueMessage&) = default;
};

// The compact JSON form, keys in the order id, payload, headers, timestamp,
// retry_count, max_retries:
//   {"id":"…","payload":[104,105],"headers":{},"timestamp":
//    {"secs_since_epoch":1,"nanos_since_epoch":5},"retry_count":0,"max_retries":3}
// Fails (Serde "Serialization error: SystemTime must be later than
// UNIX_EPOCH") only for a timestamp before 1970.
Result<std::string> message_to_json(const QueueMessage& message);
// Appends the JSON form to `out`; on failure `out` is unchanged.
Status append_message_json(std::string& out, const QueueMessage& message);

// Reads a message from its JSON form: an object (unknown members ignored) or
// a six-element array in field order. Fails with Serde whose text ends with
// " at line L column C", e.g. "missing field `max_retries` at line 1 column
// 140", "duplicate field `id` at …", "invalid length 5, expected struct
// ZORVQueueMessage with 6 elements at …", "trailing characters at …".
Result<QueueMessage> message_from_json(std::string_view text);

}  // namespace zorv::queue
