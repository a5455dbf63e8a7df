// Connecting to a Redis server that accepts and never answers.
#include "zorv/clients/redis_connection.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/silent_peer.h"

namespace zorv::clients {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(RedisConnection, SilentServerCostsOneConnectTimeoutInAll) {
  testing::SilentPeer peer;
  RedisOptions options;
  options.connect_timeout = milliseconds(1500);  // command_timeout stays 10 s
  const auto start = steady_clock::now();
  auto conn = RedisConnection::connect("redis://:pw@" + peer.endpoint() + "/2", options);
  const auto took = steady_clock::now() - start;
  ASSERT_FALSE(conn);
  // Seven attempts of one handshake timeout each took over a minute before.
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string text = conn.error().text();
  EXPECT_EQ(text, "Authentication failed: Timed out waiting for the server's reply (" + peer.endpoint() + ")");
  EXPECT_EQ(occurrences(text, peer.endpoint()), 1u) << text;
}

}  // namespace
}  // namespace zorv::clients
