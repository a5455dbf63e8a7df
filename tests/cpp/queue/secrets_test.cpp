// A password planted in every connection URL, in every way it can be
// written, never shows in an error text of the Redis client, the Redis queue
// or the RabbitMQ queue, whether the URL fails to parse, the server refuses
// or the server never answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/silent_peer.h"
#include "zorv/clients/redis_connection.h"
#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/queue/backends/redis_backend.h"

namespace zorv::queue {
namespace {

constexpr const char* kSecret = "S3CRET";

// user information with the secret, written as it may appear in a URL
std::vector<std::string> planted_user_infos() {
  return {":S3CRET@", "u:S3CRET@", "u:ab/S3CRET@", "u:ab?S3CRET@", "u:ab#S3CRET@", "u:a@S3CRET@", ":S3CRET%2F@"};
}

void expect_hidden(const std::string& what, const Error& e) {
  EXPECT_EQ(e.message().find(kSecret), std::string::npos) << what << ": " << e.message();
}

TEST(SecretsInErrorTexts, RedisAndAmqpUrlsNeverShowThePassword) {
  testing::SilentPeer silent;
  clients::RedisOptions quick;
  quick.connect_timeout = std::chrono::milliseconds(300);
  quick.retry_delays.clear();
  for (const std::string& info : planted_user_infos()) {
    for (const std::string& host : {std::string("127.0.0.1:1"), silent.endpoint()}) {
      const std::string redis = "redis://" + info + host + "/0";
      auto conn = clients::RedisConnection::connect(redis, quick);
      if (!conn) expect_hidden(redis, conn.error());
      auto backend = RedisQueueBackend::create("q", redis);
      if (!backend) {
        expect_hidden(redis, backend.error());
      } else if (host == "127.0.0.1:1") {
        auto consumer = (*backend)->create_consumer("q");
        ASSERT_FALSE(consumer);
        expect_hidden(redis, consumer.error());
      }
    }
    const std::string amqp = "amqp://" + info + "127.0.0.1:1/%2f";
    auto rabbit = RabbitMQQueueBackend::create("q", amqp);
    ASSERT_FALSE(rabbit) << amqp;
    expect_hidden(amqp, rabbit.error());
  }
}

}  // namespace
}  // namespace zorv::queue
