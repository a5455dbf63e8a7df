// A child made by fork() while one of the parent's threads holds the server's
// registry or counter lock must not wait on that lock for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "server_fixture.h"
#include "support/forking.h"

namespace zorv::grpc::test_support {
namespace {

using zorv::testing::Holder;
using zorv::testing::in_child;
using namespace std::chrono_literals;

TEST(GrpcServerForkLocks, ChildUsesRegistryAndCountersHeldByAParentThreadAtTheFork) {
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

}  // namespace
}  // namespace zorv::grpc::test_support
