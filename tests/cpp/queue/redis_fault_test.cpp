// The Redis queue against a private server that is paused, killed and
// restarted mid-use: every acknowledged message is delivered, none stranded.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/private_redis.h"
#include "zorv/clients/redis_connection.h"
#include "zorv/queue/backends/redis_backend.h"

namespace zorv::queue {
namespace {

struct Tally {
  std::size_t sent = 0;
  std::set<std::string> acknowledged;  // sends that returned success
  std::set<std::string> delivered;

  void report(const char* what) const {
    std::size_t lost = 0;
    for (const auto& id : acknowledged) lost += delivered.count(id) ? 0 : 1;
    std::printf("%s: sent %zu, acknowledged %zu, delivered %zu, lost %zu\n", what, sent, acknowledged.size(),
                delivered.size(), lost);
  }
};

void send_all(QueueProducer& producer, Tally& t, int n) {
  for (int i = 0; i < n; ++i) {
    auto m = QueueMessage::create({static_cast<std::uint8_t>(i)});
    ++t.sent;
    if (producer.send(m)) t.acknowledged.insert(m.id);
  }
}

// Receives (and acks) until the queue answers empty; failed receives are
// retried a bounded number of times, as a consumer loop would.
void drain(QueueConsumer& consumer, Tally& t) {
  for (int failures = 0; failures < 20;) {
    auto r = consumer.receive();
    if (!r) {
      ++failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!r->has_value()) return;
    t.delivered.insert((*r)->id);
    ASSERT_TRUE(consumer.ack((*r)->id));
  }
  ADD_FAILURE() << "the consumer kept failing";
}

long long list_length(const std::string& url, const std::string& key) {
  auto c = clients::RedisConnection::connect(url);
  if (!c) return -1;
  auto r = (*c)->command({"LLEN", key});
  return r ? r->integer : -1;
}

TEST(RedisQueueFaults, ReceiveGivenUpOnAPausedServerStrandsNothing) {
  ZORV_REQUIRE_REDIS_SERVER();
  testing::PrivateRedis server;
  auto backend = *RedisQueueBackend::create("jobs", server.url());
  auto producer = *backend->create_producer("jobs");
  auto consumer = *backend->create_consumer("jobs");
  Tally t;
  send_all(*producer, t, 20);
  ASSERT_EQ(t.acknowledged.size(), 20u);

  server.pause();
  // The client gives up on BLMOVE while the server is stopped; the server
  // runs it once it resumes and moves a message nobody will be handed.
  EXPECT_FALSE(consumer->receive());
  server.resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  drain(*consumer, t);
  t.report("paused server");
  EXPECT_EQ(t.delivered, t.acknowledged);
  EXPECT_EQ(list_length(server.url(), "jobs_processing"), 0);
}

TEST(RedisQueueFaults, KilledAndRestartedServerLosesNoAcknowledgedMessage) {
  ZORV_REQUIRE_REDIS_SERVER();
  testing::PrivateRedis server(/*durable=*/true);
  auto backend = *RedisQueueBackend::create("jobs", server.url());
  auto producer = *backend->create_producer("jobs");
  auto consumer = *backend->create_consumer("jobs");
  Tally t;
  send_all(*producer, t, 10);
  // One message taken and not yet settled when the server dies.
  auto taken = consumer->receive();
  ASSERT_TRUE(taken && taken->has_value());

  server.stop();
  send_all(*producer, t, 3);  // refused while the server is down
  server.start();
  send_all(*producer, t, 10);  // the producer reconnects

  // The unsettled message was delivered once already; it stays in the
  // processing list until settled, and its ack after the restart lands.
  t.delivered.insert((*taken)->id);
  bool acked = false;
  for (int i = 0; i < 5 && !acked; ++i) acked = static_cast<bool>(consumer->ack((*taken)->id));
  EXPECT_TRUE(acked);
  drain(*consumer, t);
  t.report("killed and restarted server");
  for (const auto& id : t.acknowledged) EXPECT_TRUE(t.delivered.count(id)) << id;
  EXPECT_EQ(t.acknowledged.size(), 20u);
  EXPECT_EQ(list_length(server.url(), "jobs_processing"), 0);
}

TEST(RedisQueueFaults, NewConsumerTakesBackWhatAnEndedOneLeft) {
  ZORV_REQUIRE_REDIS_SERVER();
  testing::PrivateRedis server;
  auto backend = *RedisQueueBackend::create("jobs", server.url());
  Tally t;
  send_all(**backend->create_producer("jobs"), t, 3);
  {
    auto gone = *backend->create_consumer("jobs");
    ASSERT_TRUE(gone->receive()->has_value());
  }  // ended without ack
  auto consumer = *backend->create_consumer("jobs");
  drain(*consumer, t);
  t.report("consumer ended unsettled");
  EXPECT_EQ(t.delivered, t.acknowledged);
}

}  // namespace
}  // namespace zorv::queue
