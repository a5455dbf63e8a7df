/*
 * Checks how the queue manager maps names to backends, which requests it refuses, and the defaults
 * of its configuration. The manager creates a backend on the first request for a name and hands
 * out the same one until the name is deleted; a refused request adds nothing to the map.
 */
#include "zorv/queue/manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "zorv/queue/config.h"

using namespace zorv::queue;

// Names are compared as they are, without trimming or case folding, and the empty name is valid.
// The listing is sorted because its order is not relied on.
TEST(QueueManager, SameNameSameBackendAndExactKeys) {
  QueueManager m{QueueConfig{}};
  auto a = *m.create_queue("orders");
  auto b = *m.create_queue("orders");
  EXPECT_EQ(a.get(), b.get());
  ASSERT_TRUE(m.create_queue("Orders"));
  ASSERT_TRUE(m.create_queue("orders "));
  ASSERT_TRUE(m.create_queue(""));
  EXPECT_NE(m.get_queue(""), nullptr);
  EXPECT_EQ(m.get_queue("missing"), nullptr);
  auto names = m.list_queues();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "Orders", "orders", "orders "}));
}

TEST(QueueManager, DeleteRemovesAndUnknownNameSucceeds) {
  QueueManager m{QueueConfig{}};
  EXPECT_TRUE(m.delete_queue("never"));
  auto first = *m.create_queue("q");
  EXPECT_TRUE(m.delete_queue("q"));
  EXPECT_EQ(m.get_queue("q"), nullptr);
  EXPECT_TRUE(m.list_queues().empty());
  auto second = *m.create_queue("q");
  // The first backend is still held here, so its address cannot be reused and differing pointers
  // do prove that a new one was made.
  EXPECT_NE(first.get(), second.get());
}

TEST(QueueManager, RefusalsLeaveTheMapUnchanged) {
  struct Case {
    QueueBackendType type;
    std::string url;
    zorv::ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {QueueBackendType::Kafka, "memory://localhost", zorv::ErrorKind::Config,
       "Configuration error: Kafka support is disabled. Enable the 'kafka' feature to use Kafka backend."},
      {QueueBackendType::Redis, "memory://localhost", zorv::ErrorKind::RedisError, ""},
      {QueueBackendType::Redis, "redis://user:secret@[::1", zorv::ErrorKind::RedisError, ""},
  };
  // An empty expected message means that only the error kind is checked. No message may contain
  // the password from the URL, not even when the URL cannot be parsed.
  for (const auto& c : cases) {
    QueueConfig cfg;
    cfg.backend_type = c.type;
    cfg.connection_string = c.url;
    QueueManager m{cfg};
    auto r = m.create_queue("q");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind(), c.kind);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_EQ(r.error().message().find("secret"), std::string::npos) << r.error().message();
    EXPECT_TRUE(m.list_queues().empty());
  }
}

// Nothing is expected to listen on port 1, yet creating the queue succeeds. The connection is
// first tried when a producer is made, and that is where the error appears.
TEST(QueueManager, RedisQueueIsCreatedWithoutConnecting) {
  QueueManager m{QueueConfig::with_redis_backend("redis://127.0.0.1:1/0")};
  auto q = m.create_queue("q");
  ASSERT_TRUE(q) << q.error().message();
  auto p = (*q)->create_producer("q");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), zorv::ErrorKind::RedisError);
}

TEST(QueueConfig, DefaultsAndBackendTypeText) {
  QueueConfig c;
  EXPECT_TRUE(c.enabled);
  EXPECT_EQ(c.backend_type, QueueBackendType::Memory);
  EXPECT_EQ(c.connection_string, "memory://localhost");
  EXPECT_EQ(c.max_connections, 10u);
  EXPECT_EQ(c.message_max_size, 1048576u);
  EXPECT_EQ(c.consumer_timeout_ms, 30000u);
  EXPECT_EQ(c.producer_timeout_ms, 5000u);
  EXPECT_EQ(c.retry_policy, (RetryPolicy{3, 1000, 60000, 2.0}));
  EXPECT_FALSE(c.dead_letter_config.has_value());
  // Case is ignored but spaces are not trimmed, and unknown text falls back to Memory. The last
  // entry begins with the Kelvin sign, which lower-cases to k under Unicode rules but not under
  // ASCII ones. Its literal is split because the hex escape would otherwise swallow the letters
  // after it.
  const std::pair<const char*, QueueBackendType> table[] = {
      {"Redis", QueueBackendType::Redis},        {"REDIS", QueueBackendType::Redis},
      {"redis", QueueBackendType::Redis},        {"RabbitMQ", QueueBackendType::RabbitMQ},
      {" redis", QueueBackendType::Memory},      {"", QueueBackendType::Memory},
      {"postgres", QueueBackendType::Memory},    {"\xE2\x84\xAA" "AFKA", QueueBackendType::Kafka},
  };
  for (const auto& [text, type] : table) EXPECT_EQ(backend_type_from_string(text), type) << text;
}
