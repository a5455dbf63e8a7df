// Queue backends across fork(): what the child inherited (the AMQP connection
// and its owner thread, Redis producers and consumers) refuses at once and
// goes without a word to the server; the child makes its own; the parent's go on.
#include <gtest/gtest.h>

#include "support/forking.h"
#include "support/servers.h"
#include "zorv/clients/redis_connection.h"
#include "zorv/queue/backends/amqp_connection.h"
#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/queue/backends/redis_backend.h"

namespace zorv::queue {
namespace {

using ::zorv::testing::in_child;

// The id of a new message serves as suffix, so that runs do not share a queue.
std::string fresh_name() { return "zorv-test-fork-" + QueueMessage::create({}).id; }

TEST(QueueFork, AnInheritedAmqpConnectionRefusesAndGoesAtOnceAndTheParentsGoesOn) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_AMQP_URL");
  const auto q = fresh_name();
  auto b = RabbitMQQueueBackend::create(q, url);
  ASSERT_TRUE(b) << b.error().message();
  auto producer = *(*b)->create_producer(q);
  auto consumer = *(*b)->create_consumer("fork-parent");
  // Message 1 is queued before the fork and stays there for the parent to receive at the end.
  ASSERT_TRUE(producer->send(QueueMessage::create({1})));

  // A failed assertion in the child would not be recorded in the parent, so each step returns its
  // own number and 0 means success.
  const int code = in_child(
      [&] {
        const std::string refused =
            "RabbitMQ error: the connection was made by the parent process before fork(); make the queue again in "
            "this process";
        auto sent = producer->send(QueueMessage::create({2}));
        if (sent || sent.error().message() != refused) return 1;
        auto got = consumer->receive();
        // The consumer wraps the same refusal in a prefix of its own.
        if (got || got.error().message() != "Consumer error: " + refused) return 2;
        if (auto stats = (*b)->fetch_declared_stats(); stats) return 3;
        // Destroying them may neither join the parent's owner thread nor close
        // the parent's connection.
        consumer.reset();
        producer.reset();
        b->reset();
        // The child has to build a whole new backend here, because the inherited one is tied to
        // the parent's connection. Its message 3 goes to the same queue.
        auto mine = RabbitMQQueueBackend::create(q, url);
        if (!mine) return 4;
        if (!(*(*mine)->create_producer(q))->send(QueueMessage::create({3}))) return 5;
        return 0;
      },
      std::chrono::seconds(20));
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(producer->send(QueueMessage::create({4})));
  std::vector<std::vector<std::uint8_t>> payloads;
  while (payloads.size() < 3) {
    auto got = consumer->receive();
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(got->has_value());
    payloads.push_back((*got)->payload);
    ASSERT_TRUE(consumer->ack((*got)->id));
  }
  std::sort(payloads.begin(), payloads.end());
  // Message 2 was refused and must not arrive. The payloads are sorted because 3 and 4 came over
  // different connections and their order is not what is tested.
  EXPECT_EQ(payloads, (std::vector<std::vector<std::uint8_t>>{{1}, {3}, {4}}));
  consumer.reset();
  (void)(*b)->delete_queue();
}

TEST(QueueFork, InheritedRedisProducersAndConsumersRefuseAndTheChildMakesItsOwn) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  const auto q = fresh_name();
  // A connection of its own, used for raw commands that inspect and remove the keys.
  auto cleanup = *clients::RedisConnection::connect(url);
  auto b = *RedisQueueBackend::create(q, url);
  auto producer = *b->create_producer(q);
  auto consumer = *b->create_consumer(q);
  ASSERT_TRUE(producer->send(QueueMessage::create({1})));
  // Message 1 is received but not yet acknowledged when the process forks, so it is still in
  // flight and belongs to the parent's consumer.
  auto first = consumer->receive();
  ASSERT_TRUE(first && first->has_value());

  const int code = in_child([&] {
    const std::string made_before = " was made by the parent process before fork(); make it again in this process";
    auto sent = producer->send(QueueMessage::create({2}));
    if (sent || sent.error().message() != "Redis error: the producer" + made_before) return 1;
    auto got = consumer->receive();
    if (got || got.error().message() != "Redis error: the consumer" + made_before) return 2;
    if (consumer->ack((*first)->id)) return 3;  // the parent's to settle
    // Unlike with AMQP, the inherited backend itself stays usable; only producers and consumers
    // made before the fork refuse.
    auto mine = b->create_producer(q);
    if (!mine || !(*mine)->send(QueueMessage::create({3}))) return 4;
    return 0;
  });
  ASSERT_EQ(code, 0);
  // This succeeds only because the child's attempt to acknowledge the message had no effect.
  ASSERT_TRUE(consumer->ack((*first)->id));
  ASSERT_TRUE(producer->send(QueueMessage::create({4})));
  // The child had finished before the parent sent 4, so the order 3, 4 is certain, and message 2
  // must not appear.
  for (std::uint8_t expected : {3, 4}) {
    auto got = consumer->receive();
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->payload, std::vector<std::uint8_t>{expected});
    ASSERT_TRUE(consumer->ack((*got)->id));
  }
  // All three delivered messages were acknowledged, so none may remain in the processing list.
  EXPECT_EQ(cleanup->command({"LLEN", q + "_processing"})->integer, 0);
  (void)cleanup->command({"DEL", q, q + "_processing", q + "_dlq"});
}

}  // namespace
}  // namespace zorv::queue
