// A Redis connection across fork(): the child's commands go on a connection
// of its own, even while a thread of the parent had a command under way at
// the fork, and the parent's connection is untouched.
#include <gtest/gtest.h>

#include <thread>

#include "support/forking.h"
#include "support/servers.h"
#include "zorv/clients/redis_connection.h"

namespace zorv::clients {
namespace {

using ::zorv::testing::in_child;

long long client_id(RedisConnection& c) {
  auto r = c.command({"CLIENT", "ID"});
  return r && r->is_integer() ? r->integer : -1;
}

TEST(RedisConnectionFork, TheChildConnectsAnewAndTheParentKeepsItsConnection) {
  ZORV_REQUIRE_SERVER(url, "ZORV_TEST_REDIS_URL");
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "a command under way in another thread at the fork" : "idle at the fork");
    RedisOptions options;
    options.command_timeout = std::chrono::milliseconds(3000);
    auto conn = RedisConnection::connect(url, options);
    ASSERT_TRUE(conn) << conn.error().message();
    const long long parents = client_id(**conn);
    ASSERT_GT(parents, 0);
    std::thread blocker;
    if (busy) {
      // Holds the connection (and its lock) for a second while the fork happens.
      blocker = std::thread([&] {
        (void)(*conn)->command_with_timeout({"BLPOP", "zorv:fork:never", "1"}, std::chrono::milliseconds(3000));
      });
      // Waits until the server runs the BLPOP for the parent's connection.
      auto watcher = RedisConnection::connect(url, options);
      ASSERT_TRUE(watcher);
      for (;;) {
        auto listed = (*watcher)->command({"CLIENT", "LIST", "ID", std::to_string(parents)});
        if (listed && listed->str.find("cmd=blpop") != std::string::npos) break;
        std::this_thread::yield();
      }
    }
    const int code = in_child([&] {
      const long long mine = client_id(**conn);
      if (mine <= 0) return 1;
      if (mine == parents) return 2;
      auto set = (*conn)->command({"SET", "zorv:fork:child", "1"});
      if (!set || !set->is_ok()) return 3;
      conn->reset();  // sends nothing on the parent's socket
      return 0;
    });
    if (blocker.joinable()) blocker.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(client_id(**conn), parents);
  }
}

}  // namespace
}  // namespace zorv::clients
