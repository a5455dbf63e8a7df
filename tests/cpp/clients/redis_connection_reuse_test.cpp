// A kept Redis connection: loss while idle, per-call timeouts, SIGPIPE.
#include <csignal>

#include <gtest/gtest.h>

#include "support/servers.h"
#include "zorv/clients/redis_connection.h"

namespace zorv::clients {
namespace {

using std::chrono::milliseconds;

void kill_connection(RedisConnection& victim, RedisConnection& killer) {
  auto id = victim.command({"CLIENT", "ID"});
  ASSERT_TRUE(id && id->is_integer());
  auto killed = killer.command({"CLIENT", "KILL", "ID", std::to_string(id->integer)});
  ASSERT_TRUE(killed);
  ASSERT_EQ(killed->integer, 1);
}

TEST(RedisConnectionReuse, CommandsAfterTheServerClosedTheConnectionGoToANewOne) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto conn = RedisConnection::connect(url);
  auto admin = RedisConnection::connect(url);
  ASSERT_TRUE(conn && admin);
  ASSERT_TRUE((*conn)->command({"SET", "zorv:test:reuse", "1"}));

  kill_connection(**conn, **admin);
  auto got = (*conn)->command({"GET", "zorv:test:reuse"});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->str, "1");

  kill_connection(**conn, **admin);
  auto replies = (*conn)->pipeline({{"INCR", "zorv:test:reuse"}, {"GET", "zorv:test:reuse"}});
  ASSERT_TRUE(replies) << replies.error().message();
  EXPECT_EQ((*replies)[1].str, "2");  // the INCR ran once
  ASSERT_TRUE((*conn)->command({"DEL", "zorv:test:reuse"}));
}

TEST(RedisConnectionReuse, PerCallTimeoutsAndSigpipe) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  auto conn = RedisConnection::connect(url);
  auto admin = RedisConnection::connect(url);
  ASSERT_TRUE(conn && admin);
  // A blocking command with its own timeout, then ordinary ones: each keeps its bound.
  for (int i = 0; i < 2; ++i) {
    auto popped = (*conn)->command_with_timeout({"BLPOP", "zorv:test:empty", "1"}, milliseconds(3000));
    ASSERT_TRUE(popped) << popped.error().message();
    EXPECT_TRUE(popped->is_nil());
    ASSERT_TRUE((*conn)->command({"PING"}));
  }
  auto short_wait = (*conn)->command_with_timeout({"BLPOP", "zorv:test:empty", "2"}, milliseconds(200));
  ASSERT_FALSE(short_wait);
  EXPECT_NE(short_wait.error().message().find("Timed out"), std::string::npos);
  // Writing into a connection the server reset raises no SIGPIPE that stays behind.
  ASSERT_TRUE((*conn)->command({"PING"}));
  kill_connection(**conn, **admin);
  std::string big(1 << 20, 'x');
  (void)(*conn)->command({"SET", "zorv:test:big", big});
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  (void)(*conn)->command({"DEL", "zorv:test:big"});
}

}  // namespace
}  // namespace zorv::clients
