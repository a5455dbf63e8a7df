#include "zorv/queue/backends/redis_backend.h"

#include <gtest/gtest.h>

#include "support/servers.h"

using namespace zorv::queue;

namespace {

std::string fresh_name() { return "zorv-test-q-" + QueueMessage::create({}).id; }

struct Cleanup {
  std::shared_ptr<zorv::clients::RedisConnection> conn;
  std::string q;
  ~Cleanup() {
    if (conn) (void)conn->command({"DEL", q, q + "_processing", q + "_dlq"});
  }
};

}  // namespace

TEST(RedisQueue, RoundTripAndAckEmptiesProcessing) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto q = fresh_name();
  Cleanup clean{*zorv::clients::RedisConnection::connect(url), q};
  auto b = *RedisQueueBackend::create(q, url);
  auto p = *b->create_producer("ignored");
  auto c = *b->create_consumer("other");
  auto m = QueueMessage::create({0, 1, 255});
  m.headers["h"] = "v";
  m.retry_count = 1;
  m.max_retries = 7;
  ASSERT_TRUE(p->send(m));
  EXPECT_EQ(b->get_stats("x")->message_count, 1u);
  auto got = c->receive();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, m);
  EXPECT_EQ(clean.conn->command({"LLEN", q + "_processing"})->integer, 1);
  ASSERT_TRUE(c->ack(m.id));
  EXPECT_EQ(clean.conn->command({"LLEN", q + "_processing"})->integer, 0);
  ASSERT_TRUE(c->ack("never-sent"));
}

TEST(RedisQueue, EmptyReceiveWaitsAndReturnsNone) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto q = fresh_name();
  auto b = *RedisQueueBackend::create(q, url);
  auto c = *b->create_consumer(q);
  auto got = c->receive();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_FALSE(got->has_value());
  ASSERT_TRUE(c->pause());
  EXPECT_FALSE(c->receive()->has_value());
}

TEST(RedisQueue, ForeignElementGivesSerdeAndNextIsReceived) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto q = fresh_name();
  Cleanup clean{*zorv::clients::RedisConnection::connect(url), q};
  auto b = *RedisQueueBackend::create(q, url);
  ASSERT_TRUE(clean.conn->command({"RPUSH", q, "not json"}));
  ASSERT_TRUE(clean.conn->command({"RPUSH", q, "\xff\xfe"}));
  auto m = QueueMessage::create({5});
  ASSERT_TRUE((*b->create_producer(q))->send(m));
  auto c = *b->create_consumer(q);
  auto bad = c->receive();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "Serialization error: expected value at line 1 column 1");
  auto binary = c->receive();
  ASSERT_FALSE(binary);
  EXPECT_EQ(binary.error().message(), "Redis error: list element is not valid UTF-8 text");
  auto good = c->receive();
  ASSERT_TRUE(good && good->has_value());
  EXPECT_EQ((*good)->id, m.id);
}

TEST(RedisQueue, NackRequeuesWithRetryCountThenDeadLetters) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto q = fresh_name();
  Cleanup clean{*zorv::clients::RedisConnection::connect(url), q};
  auto b = *RedisQueueBackend::create(q, url);
  auto c = *b->create_consumer(q);
  auto m = QueueMessage::create({9});
  m.max_retries = 1;
  ASSERT_TRUE((*b->create_producer(q))->send(m));
  auto first = *c->receive();
  ASSERT_TRUE(c->nack(m.id));
  auto second = *c->receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->retry_count, 1u);
  ASSERT_TRUE(c->nack(m.id));
  EXPECT_EQ(clean.conn->command({"LLEN", q})->integer, 0);
  EXPECT_EQ(clean.conn->command({"LLEN", q + "_processing"})->integer, 0);
  auto dead = clean.conn->command({"LINDEX", q + "_dlq", "0"});
  ASSERT_TRUE(dead && dead->is_string());
  auto dm = message_from_json(dead->str);
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->id, m.id);
  EXPECT_EQ(dm->retry_count, 2u);
}

TEST(RedisQueue, ReceivedMessageSurvivesConsumerCrash) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto q = fresh_name();
  Cleanup clean{*zorv::clients::RedisConnection::connect(url), q};
  auto b = *RedisQueueBackend::create(q, url);
  auto m = QueueMessage::create({1});
  ASSERT_TRUE((*b->create_producer(q))->send(m));
  {
    auto c = *b->create_consumer(q);
    ASSERT_TRUE(c->receive()->has_value());
  }  // dropped without ack
  auto kept = clean.conn->command({"LINDEX", q + "_processing", "0"});
  ASSERT_TRUE(kept && kept->is_string());
  EXPECT_EQ(message_from_json(kept->str)->id, m.id);
  ASSERT_TRUE(b->purge_queue(q));
  EXPECT_EQ(b->get_stats(q)->message_count, 0u);
}
