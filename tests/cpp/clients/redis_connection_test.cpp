// Connecting to a Redis server that accepts and never answers.
#include "zorv/clients/redis_connection.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// Four threads share one connection to a server that accepts and never
// answers: each call ends within its own timeout, the wait for the
// connection included (it queued behind the others before).
TEST(RedisConnection, EveryCallEndsWithinItsTimeoutOnASharedConnection) {
  testing::SilentPeer peer;
  RedisOptions options;
  options.connect_timeout = milliseconds(500);
  options.command_timeout = milliseconds(500);
  auto conn = RedisConnection::connect("redis://" + peer.endpoint(), options).value();
  struct Outcome {
    steady_clock::duration took{};
    std::string text;
  };
  std::vector<Outcome> outcomes(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto start = steady_clock::now();
      std::string text;
      if (i % 2) {
        auto r = conn->command({"GET", "k"});
        text = r ? "answered" : r.error().text();
      } else {
        auto r = conn->pipeline({{"GET", "k"}, {"GET", "j"}});
        text = r ? "answered" : r.error().text();
      }
      outcomes[i].took = steady_clock::now() - start;
      outcomes[i].text = text;
    });
  }
  for (auto& t : threads) t.join();
  const std::string timed_out = "Timed out waiting for the server's reply (" + peer.endpoint() + ")";
  const std::string busy =
      "Timed out waiting for the connection, busy with another command (" + peer.endpoint() + ")";
  for (const Outcome& o : outcomes) {
    EXPECT_TRUE(o.text == timed_out || o.text == busy) << o.text;
    EXPECT_LT(o.took, milliseconds(1500)) << o.text;
  }
  // A call with its own timeout keeps to it as well.
  const auto start = steady_clock::now();
  auto r = conn->command_with_timeout({"BLPOP", "q", "1"}, milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), timed_out);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1300));
}

}  // namespace
}  // namespace zorv::clients
