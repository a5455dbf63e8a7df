/*
 * Checks a manager that files routes, rate limits and circuit breaker settings by service name.
 * Routes are kept under their source service in the order they were added, and are handed out
 * either as a vector or as a pointer to a shared list. A list that someone holds stays as it was
 * while later changes go into a new one, whereas a list nobody holds grows in place. A disabled
 * manager answers route calls and policy setters with one and the same error.
 */
#include "zorv/service_mesh/traffic_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zorv::service_mesh {
namespace {

std::vector<std::string> names(const std::vector<TrafficRoute>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) out.push_back(r.name);
  return out;
}

TEST(TrafficRoute, IsBuiltWithEmptyCriteriaAndAnEmptyRouteAction) {
  auto r = TrafficRoute::create("n", "src", "dst");
  EXPECT_EQ(r.name, "n");
  EXPECT_EQ(r.source_service, "src");
  EXPECT_EQ(r.destination_service, "dst");
  EXPECT_FALSE(r.match_criteria.path_prefix);
  EXPECT_FALSE(r.match_criteria.method);
  // Must stop the test on failure, since std::get on the next line throws if another alternative
  // is held.
  ASSERT_TRUE(std::holds_alternative<RouteAction::Route>(r.action.value));
  EXPECT_TRUE(std::get<RouteAction::Route>(r.action.value).destinations.empty());
  EXPECT_FALSE(r.retry_policy || r.fault_injection || r.timeout);
}

TEST(TrafficManager, DisabledRefusesEveryOperation) {
  auto m = TrafficManager::create(false);
  const std::string text = "Service mesh error: Traffic management is disabled";
  auto add = m.add_traffic_route(TrafficRoute::create("a", "s", "d"));
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().kind(), ErrorKind::ServiceMesh);
  EXPECT_EQ(add.error().message(), text);
  auto get = m.get_traffic_routes("s");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(), text);
  EXPECT_EQ(m.traffic_route_list("s").error().message(), text);
  EXPECT_EQ(m.remove_traffic_route("s", "a").error().message(), text);
  EXPECT_EQ(m.set_rate_limit_config("s", {}).error().message(), text);
  EXPECT_EQ(m.set_circuit_breaker_config("s", {}).error().message(), text);
  // The refused add and setters must leave nothing behind.
  EXPECT_EQ(m.service_count(), 0u);
  EXPECT_FALSE(m.rate_limit_config("s"));
}

TEST(TrafficManager, FilesRoutesUnderTheirSourceInOrder) {
  auto m = TrafficManager::create(true);
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("r1", "orders", "billing")));
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("r2", "orders", "stock")));
  // A route's name is not a unique key: adding r1 again appends a third entry instead of replacing
  // the first.
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("r1", "orders", "billing")));
  EXPECT_EQ(names(*m.get_traffic_routes("orders")), (std::vector<std::string>{"r1", "r2", "r1"}));
  // "billing" occurs only as a destination, and lookup goes by source. Case matters as well, and a
  // service without routes gives an empty vector, not an error.
  EXPECT_TRUE(m.get_traffic_routes("billing")->empty());
  EXPECT_TRUE(m.get_traffic_routes("Orders")->empty());
  EXPECT_TRUE(m.get_traffic_routes("never")->empty());
}

TEST(TrafficManager, RemoveTakesEveryRouteOfThatNameAndDropsEmptyServices) {
  auto m = TrafficManager::create(true);
  for (auto n : {"a", "b", "a", "c"}) ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create(n, "s", "d")));
  ASSERT_TRUE(m.remove_traffic_route("s", "a"));
  EXPECT_EQ(names(*m.get_traffic_routes("s")), (std::vector<std::string>{"b", "c"}));
  // Removing something that is not there succeeds and changes nothing. That includes "d", which is
  // only the destination of these routes.
  ASSERT_TRUE(m.remove_traffic_route("s", "missing"));
  ASSERT_TRUE(m.remove_traffic_route("d", "b"));
  ASSERT_TRUE(m.remove_traffic_route("nobody", "b"));
  EXPECT_EQ(names(*m.get_traffic_routes("s")), (std::vector<std::string>{"b", "c"}));
  // Once the last route goes, the service's own entry goes with it, hence a count of 0. A later
  // add under the same name starts a new list.
  ASSERT_TRUE(m.remove_traffic_route("s", "b"));
  ASSERT_TRUE(m.remove_traffic_route("s", "c"));
  EXPECT_EQ(m.service_count(), 0u);
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("new", "s", "d")));
  EXPECT_EQ(names(*m.get_traffic_routes("s")), (std::vector<std::string>{"new"}));
}

TEST(TrafficManager, ReturnedRoutesAreSnapshots) {
  auto m = TrafficManager::create(true);
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("a", "s", "d")));
  auto snapshot = *m.get_traffic_routes("s");
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("b", "s", "d")));
  EXPECT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(m.get_traffic_routes("s")->size(), 2u);
}

TEST(TrafficManager, HandedOutListsNeverChange) {
  auto m = TrafficManager::create(true);
  EXPECT_EQ(*m.traffic_route_list("s"), nullptr);
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("a", "s", "d")));
  // Holding `one`, `two` and `three` is what forces each later change into a new list. Removing
  // "b" at the end empties the service, so its pointer is null again, while `three` still shows
  // "b".
  TrafficRouteList one = *m.traffic_route_list("s");
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("b", "s", "d")));
  TrafficRouteList two = *m.traffic_route_list("s");
  ASSERT_TRUE(m.remove_traffic_route("s", "a"));
  TrafficRouteList three = *m.traffic_route_list("s");
  ASSERT_TRUE(m.remove_traffic_route("s", "b"));
  EXPECT_EQ(names(*one), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(*two), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(*three), (std::vector<std::string>{"b"}));
  EXPECT_EQ(*m.traffic_route_list("s"), nullptr);
  EXPECT_EQ(m.service_count(), 0u);
}

TEST(TrafficManager, AListNobodyHoldsGrowsInPlace) {
  // Copying on every add would make filling one service quadratic.
  auto m = TrafficManager::create(true);
  ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("a", "s", "d")));
  // Only the raw address is kept. The handle returned by the call dies at the end of this
  // statement, so nobody holds the list during the loop; keeping it would force a copy on the next
  // add and change the address.
  const void* before = m.traffic_route_list("s")->get();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("b", "s", "d")));
  EXPECT_EQ(m.traffic_route_list("s")->get(), before);
}

TEST(TrafficManager, ReadersOfListsRaceWithWriters) {
  auto m = TrafficManager::create(true);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        TrafficRouteList list = *m.traffic_route_list("s");
        // The writer empties the service at the end of each round, so a null list is an ordinary
        // state here.
        if (!list) continue;
        // Every state the writer leaves is "r0".."rN" in order.
        for (std::size_t i = 0; i < list->size(); ++i)
          if ((*list)[i].name != "r" + std::to_string(i)) bad.fetch_add(1);
      }
    });
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(m.add_traffic_route(TrafficRoute::create("r" + std::to_string(i), "s", "d")));
    // Removal runs from r9 down because each step then leaves a run without gaps, such as r0 to
    // r8. Taking r0 first would put r1 at index 0, and the readers would count that as bad.
    for (int i = 9; i >= 0; --i) ASSERT_TRUE(m.remove_traffic_route("s", "r" + std::to_string(i)));
  }
  // The readers loop until this flag is set, so it has to come before the joins.
  done.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(TrafficManager, PoliciesAreReplacedPerService) {
  auto m = TrafficManager::create(true);
  TrafficCircuitBreakerConfig one;
  one.consecutive_errors = 1;
  TrafficCircuitBreakerConfig two;
  two.consecutive_errors = 2;
  // A value above one hundred percent is stored and read back as given, without clamping.
  two.max_ejection_percent = 150.0;
  ASSERT_TRUE(m.set_circuit_breaker_config("a", one));
  ASSERT_TRUE(m.set_circuit_breaker_config("b", one));
  // Replaces the settings of "a" only; "b" was given the same values but must keep its own.
  ASSERT_TRUE(m.set_circuit_breaker_config("a", two));
  EXPECT_EQ(m.circuit_breaker_config("a")->consecutive_errors, 2u);
  EXPECT_EQ(m.circuit_breaker_config("a")->max_ejection_percent, 150.0);
  EXPECT_EQ(m.circuit_breaker_config("b")->consecutive_errors, 1u);
  // Neither `one` nor `two` sets this field or the next, so both values come from the defaults of
  // the struct.
  EXPECT_EQ(m.circuit_breaker_config("a")->interval, std::chrono::seconds(10));
  EXPECT_EQ(m.circuit_breaker_config("a")->base_ejection_time, std::chrono::seconds(30));

  TrafficRateLimitConfig rl;
  rl.requests_per_unit = 7;
  ASSERT_TRUE(m.set_rate_limit_config("a", rl));
  rl.requests_per_unit = 8;
  ASSERT_TRUE(m.set_rate_limit_config("a", rl));
  EXPECT_EQ(m.rate_limit_config("a")->requests_per_unit, 8u);
  EXPECT_FALSE(m.rate_limit_config("b"));
}

}  // namespace
}  // namespace zorv::service_mesh
