// Every client against a server that accepts the connection and never says a
// word: the call fails with a clear error once its own timeout has passed
// (never much later, never hanging), and the planted password is not in it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/silent_peer.h"
#include "zorv/clients/http_client.h"
#include "zorv/database/config.h"
#include "zorv/database/pool.h"
#include "zorv/grpc/client.h"
#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/ws/client.h"

namespace zorv {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char* kSecret = "S3CRET";
// What a bounded wait may take beyond its own timeout (a loaded machine).
constexpr seconds kSlack{5};

// Runs `call` and checks that it failed within `timeout` plus the slack with
// an error text that holds `expected` and not the secret.
template <typename Call>
void expect_bounded_failure(const char* what, seconds timeout, const std::string& expected, Call call) {
  const auto start = steady_clock::now();
  auto result = call();
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(result) << what << " succeeded against a silent peer";
  const std::string text = result.error().text();
  EXPECT_LT(took, timeout + kSlack) << what << ": " << text;
  EXPECT_NE(text.find(expected), std::string::npos) << what << ": " << text;
  EXPECT_EQ(text.find(kSecret), std::string::npos) << what << ": " << text;
}

TEST(SilentPeer, HttpClientEndsAtItsTotalTimeout) {
  testing::SilentPeer peer;
  clients::HttpRequest request;
  request.url = "http://u:" + std::string(kSecret) + "@" + peer.endpoint() + "/token?key=" + kSecret;
  request.total_timeout = std::chrono::milliseconds(2000);
  expect_bounded_failure("HTTP GET", seconds(2), "(http://" + peer.endpoint() + ")",
                         [&] { return clients::http_perform(request); });
}

TEST(SilentPeer, AmqpConnectEndsAtTheConnectTimeout) {
  testing::SilentPeer peer;
  const std::string url = "amqp://zorv:" + std::string(kSecret) + "@" + peer.endpoint() + "/%2f";
  expect_bounded_failure("AMQP connect", seconds(10), "RabbitMQ error: ",
                         [&] { return queue::RabbitMQQueueBackend::create("q", url); });
}

database::DatabaseConfig silent_database(database::DatabaseConfig config, const testing::SilentPeer& peer) {
  config.host = "127.0.0.1";
  config.port = peer.port();
  config.database = "zorv_test";
  config.username = "zorv";
  config.password = kSecret;
  config.ssl_mode = database::SslMode::Disable;
  return config;
}

TEST(SilentPeer, PostgresConnectEndsAtTheConnectTimeout) {
  testing::SilentPeer peer;
  const auto config = silent_database(database::DatabaseConfig::postgres(), peer);
  auto pool = database::DatabasePool::create(config);
  ASSERT_TRUE(pool);
  expect_bounded_failure("PostgreSQL connect", seconds(10), "Failed to connect to PostgreSQL: ",
                         [&] { return pool->get_backend(); });
}

TEST(SilentPeer, MysqlConnectEndsAtTheConnectTimeout) {
  testing::SilentPeer peer;
  const auto config = silent_database(database::DatabaseConfig::mysql(), peer);
  auto pool = database::DatabasePool::create(config);
  ASSERT_TRUE(pool);
  expect_bounded_failure("MySQL connect", seconds(10), "Failed to connect to MySQL: ",
                         [&] { return pool->get_backend(); });
}

TEST(SilentPeer, GrpcClientConnectEndsAtItsTimeout) {
  testing::SilentPeer peer;
  grpc::GrpcClient client("http://" + peer.endpoint());
  client.set_timeout(2);
  expect_bounded_failure("gRPC connect", seconds(2), "gRPC error: Connection failed: ",
                         [&] { return client.connect(); });
}

TEST(SilentPeer, WebSocketClientConnectEndsAtItsTimeout) {
  testing::SilentPeer peer;
  ws::ClientConfig config;
  config.connect_timeout = 2;
  ws::Client client("ws://" + peer.endpoint() + "/?token=" + kSecret, config);
  expect_bounded_failure("WebSocket connect", seconds(2), "", [&] { return client.connect(); });
  EXPECT_FALSE(client.is_connected());
}

}  // namespace
}  // namespace zorv
