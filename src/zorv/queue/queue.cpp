/*
 * Builds the batch helpers as plain loops over the virtual send, receive and ack, stopping at the
 * first failure and undoing nothing that already succeeded.
 */
#include "zorv/queue/queue.h"

namespace zorv::queue {

Status QueueProducer::send_each(const std::vector<QueueMessage>& messages) {
  for (const auto& m : messages) {
    if (auto st = send(m); !st) return st;
  }
  return {};
}

Result<std::vector<std::optional<QueueMessage>>> QueueConsumer::receive_batch(std::size_t max_messages) {
  std::vector<std::optional<QueueMessage>> out;
  if (max_messages > out.max_size()) return fail(Error::other("receive_batch: max_messages too large"));
  // Reserve modestly: a huge count is only ever reached one receive at a time.
  out.reserve(std::min<std::size_t>(max_messages, 1024));
  for (std::size_t i = 0; i < max_messages; ++i) {
    auto r = receive();
    if (!r) {
      // Empty entries count as collected: if the first receive yields no message and the second
      // fails, the call still succeeds with one empty entry.
      if (out.empty()) return fail(r.error());
      return out;
    }
    out.push_back(std::move(*r));
  }
  return out;
}

Status QueueConsumer::ack_batch(const std::vector<std::string>& message_ids) {
  for (const auto& id : message_ids) {
    if (auto st = ack(id); !st) return st;
  }
  return {};
}

}  // namespace zorv::queue
