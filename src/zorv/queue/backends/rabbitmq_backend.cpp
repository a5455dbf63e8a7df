/*
 * Adapts the queue interface to one shared AMQP connection. A send becomes a publish of the
 * message's JSON, and a receive polls the connection for deliveries under the consumer's tag. The
 * delivery tag of a received message is kept in that consumer until ack or nack looks it up by
 * message id, so a message has to be settled through the consumer that received it. The connection
 * is opened and the queue declared before a producer or consumer can be made.
 */
#include "zorv/queue/backends/rabbitmq_backend.h"

#include <map>
#include <mutex>

#include "zorv/queue/backends/amqp_connection.h"

namespace zorv::queue {
namespace {

// A receive that finds nothing ends after 5000 ms, that is about 25 slices of 200 ms, with an
// empty result and not an error.
constexpr std::chrono::milliseconds kReceiveWait{5000};
// Waits are taken in slices so that publishes on the shared connection are
// not held up behind a long-waiting consumer.
constexpr std::chrono::milliseconds kReceiveSlice{200};

class RabbitProducer : public QueueProducer {
 public:
  RabbitProducer(std::shared_ptr<AmqpConnection> c, std::string q) : conn_(std::move(c)), queue_(std::move(q)) {}

  Status send(QueueMessage message) override {
    auto json = message_to_json(message);
    if (!json) return fail(json.error());
    return conn_->publish(queue_, *json);
  }

  Status send_batch(std::vector<QueueMessage> messages) override {
    // Stops at the first failure. The messages before it are already published and are not taken
    // back, so sending the whole batch again would duplicate them.
    for (auto& m : messages)
      if (auto st = send(std::move(m)); !st) return st;
    return {};
  }

 private:
  std::shared_ptr<AmqpConnection> conn_;
  std::string queue_;
};

class RabbitConsumer : public PausableConsumer {
 public:
  RabbitConsumer(std::shared_ptr<AmqpConnection> c, std::string tag) : conn_(std::move(c)), tag_(std::move(tag)) {}
  ~RabbitConsumer() override { conn_->cancel(tag_); }

  Result<std::optional<QueueMessage>> receive() override {
    if (is_paused()) return std::optional<QueueMessage>{};
    // Before the lock, which a thread of the parent may have held at a fork.
    if (auto here = conn_->usable_here(); !here) return fail(Error::other("Consumer error: " + here.error().text()));
    // Held for the whole wait, so receives on one consumer run one after another. ack and nack
    // take pending_mutex_ instead and are not held up by it.
    std::lock_guard lock(receive_mutex_);
    auto deadline = std::chrono::steady_clock::now() + kReceiveWait;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The time left is cut to whole milliseconds, so a remainder below 1 ms counts as expired.
      // With 130 ms left the next slice is 130 ms, not 200.
      if (left.count() <= 0) return std::optional<QueueMessage>{};
      auto d = conn_->next_delivery(tag_, std::min(left, kReceiveSlice));
      if (!d) return fail(d.error());
      if (!d->has_value()) continue;
      // A body that is not a message stays unacknowledged: it goes back to
      // the queue when the channel closes.
      auto m = message_from_json((*d)->body);
      if (!m) return fail(m.error());
      std::lock_guard pl(pending_mutex_);
      // Recorded before the message is returned, so an ack that follows at once finds it. The
      // delivery tag is the key because two deliveries may carry the same message id.
      pending_[(*d)->delivery_tag] = m->id;
      return std::optional<QueueMessage>(std::move(*m));
    }
  }

  Status ack(std::string_view message_id) override { return settle(message_id, true); }
  Status nack(std::string_view message_id) override { return settle(message_id, false); }


 private:
  Status settle(std::string_view message_id, bool positive) {
    std::uint64_t tag = 0;
    std::string id;
    // The deliveries of a consumer made before a fork are the parent's.
    if (auto here = conn_->usable_here(); !here)
      return fail(Error::other(std::string(positive ? "Failed to ack message: " : "Failed to nack message: ") +
                               here.error().text()));
    {
      std::lock_guard pl(pending_mutex_);
      // Ids are the map's values, so this is a scan in tag order: if one id was delivered under
      // tags 4 and 9, the first ack settles 4 and the second 9.
      auto it = pending_.begin();
      for (; it != pending_.end(); ++it)
        if (it->second == message_id) break;
      // An unknown or already settled id counts as success.
      if (it == pending_.end()) return {};
      tag = it->first;
      id = std::move(it->second);
      pending_.erase(it);  // taken before the call: a delivery is settled once
    }
    // Made without pending_mutex_, so a slow broker call does not stop receive from recording a
    // delivery.
    auto st = positive ? conn_->ack(tag) : conn_->nack(tag);
    if (!st) {
      std::lock_guard pl(pending_mutex_);
      // Put back under the same tag, so the caller can ack or nack this id again.
      pending_.emplace(tag, std::move(id));
      return fail(Error::other(std::string(positive ? "Failed to ack message: " : "Failed to nack message: ") +
                               st.error().message()));
    }
    return {};
  }

  std::shared_ptr<AmqpConnection> conn_;
  std::string tag_;
  std::mutex receive_mutex_;
  std::mutex pending_mutex_;
  std::map<std::uint64_t, std::string> pending_;
};

}  // namespace

Result<std::shared_ptr<RabbitMQQueueBackend>> RabbitMQQueueBackend::create(std::string queue_name,
                                                                           std::string_view connection_url,
                                                                           std::optional<RabbitMQManagement> management) {
  auto conn = AmqpConnection::open(connection_url);
  if (!conn) return fail(conn.error());
  if (auto st = (*conn)->declare_durable(queue_name); !st) return fail(st.error());
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<RabbitMQQueueBackend> b(new RabbitMQQueueBackend());
  b->queue_name_ = std::move(queue_name);
  b->management_ = std::move(management);
  b->connection_ = std::move(*conn);
  return b;
}

Result<std::unique_ptr<QueueProducer>> RabbitMQQueueBackend::create_producer(std::string_view) {
  return std::unique_ptr<QueueProducer>(std::make_unique<RabbitProducer>(connection_, queue_name_));
}

Result<std::unique_ptr<QueueConsumer>> RabbitMQQueueBackend::create_consumer(std::string_view queue_name) {
  // The argument becomes the consumer tag; the queue read from is queue_name_ whatever name is
  // passed.
  auto tag = connection_->consume(queue_name_, std::string(queue_name));
  if (!tag) return fail(tag.error());
  return std::unique_ptr<QueueConsumer>(std::make_unique<RabbitConsumer>(connection_, std::move(*tag)));
}

Status RabbitMQQueueBackend::purge_queue(std::string_view) { return connection_->purge(queue_name_); }
Status RabbitMQQueueBackend::delete_queue() { return connection_->remove(queue_name_); }

Result<QueueStats> RabbitMQQueueBackend::get_stats(std::string_view) {
  // Any management error, missing settings included, is dropped here and leads to the fallback.
  if (auto s = fetch_management_stats()) return s;
  return fetch_declared_stats();
}

Result<QueueStats> RabbitMQQueueBackend::fetch_declared_stats() const {
  auto counts = connection_->declare_passive(queue_name_);
  if (!counts) return fail(counts.error());
  QueueStats s;
  s.queue_name = queue_name_;
  s.message_count = counts->first;
  s.consumer_count = counts->second;
  return s;
}

}  // namespace zorv::queue
