// A child made by fork() must not wait for ever on the server's registry or
// counter lock that one of the parent's threads held at the fork, nor keep
// the parent's connections open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "server_fixture.h"
#include "support/forking.h"

namespace zorv::grpc::test_support {
namespace {

using zorv::testing::Holder;
using zorv::testing::in_child;
using namespace std::chrono_literals;

TEST(GrpcServerFork, ChildUsesRegistryAndCountersHeldByAParentThreadAtTheFork) {
  Running r;
  ServiceRegistry registry = r.server.registry();  // shares the server's map
  using Hold = std::function<void(const std::function<void()>&)>;
  const struct {
    const char* held;
    Hold hold;
  } cases[] = {
      {"registry, shared", [&](const auto& wait) { auto g = registry.map().blocking_read(); wait(); }},
      {"registry, exclusive", [&](const auto& wait) { auto g = registry.map().blocking_write(); wait(); }},
      {"counters, exclusive", [&](const auto& wait) { auto g = r.server.stats()->blocking_write(); wait(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    int code = 0;
    {
      Holder holder(c.hold);
      code = in_child(
          [&] {
            r.server.registry().register_handler(std::make_shared<FixedHandler>("child"));
            auto names = r.server.registry().list_services();
            if (std::find(names.begin(), names.end(), "svc") == names.end()) return 1;
            if (std::find(names.begin(), names.end(), "child") == names.end()) return 2;
            (void)r.server.stats()->blocking_read();
            if (r.server.is_running()) return 3;
            return 0;
          },
          std::chrono::seconds(10));
    }
    EXPECT_EQ(code, 0);
    // The parent still serves, and its registry is its own.
    auto names = r.server.registry().list_services();
    EXPECT_EQ(std::count(names.begin(), names.end(), "child"), 0);
    Peer peer(r.port());
    peer.send(request("Echo", "hi"));
    EXPECT_NE(peer.receive(1).size(), 0u);
  }
}

// The child lives on (it waits on a pipe) and never touches the server; the
// parent ends its idle connection: the peer must see it end.
TEST(GrpcServerFork, ChildThatLivesOnKeepsNoConnectionOfTheParentOpen) {
  ServerLimits limits;
  limits.idle = 500ms;
  Running r(config_on_any_port(), limits);
  Peer peer(r.port());
  peer.send(request("Echo", "hi"));
  ASSERT_NE(peer.receive(1).size(), 0u);
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(release[1]);
    char c;
    (void)::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  (void)peer.receive(std::size_t(1) << 30, 10'000ms);  // until the end of the connection, bounded
  EXPECT_TRUE(peer.closed());
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zorv::grpc::test_support
