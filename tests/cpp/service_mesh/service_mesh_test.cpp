/*
 * Drives a mesh through registration, health updates and discovery, on a manual clock so that
 * cache expiry is reached by advancing time rather than sleeping. A newly registered endpoint is
 * not yet healthy, and registration starts a probe task if health checks are on. Discovery returns
 * the endpoints marked through update_service_health and caches a successful answer for thirty
 * seconds. Probe results stay in the checker and do not change the records, so a test that wants
 * to see a change after a successful discovery has to advance the clock first.
 */
#include "zorv/service_mesh/service_mesh.h"

#include <gtest/gtest.h>

#include <thread>

namespace zorv::service_mesh {
namespace {

using namespace std::chrono_literals;

class MeshTest : public ::testing::Test {
 protected:
  // For configurations that create() accepts; the test of a refused one calls create() itself.
  std::shared_ptr<ServiceMesh> mesh(ServiceMeshConfig config = {}) {
    auto m = ServiceMesh::create(config, clock_);
    EXPECT_TRUE(m);
    return *m;
  }
  static std::vector<std::string> endpoints(const std::vector<ServiceEndpoint>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.endpoint);
    return out;
  }
  // Tests advance this clock after the mesh is built and expect the mesh to notice, so the mesh
  // works with this very object. As a fixture member it outlives the mesh pointers, which are
  // locals of the test bodies.
  util::ManualClock clock_{std::chrono::system_clock::time_point(1'700'000'000s)};
};

TEST_F(MeshTest, DefaultConfiguration) {
  ServiceMeshConfig c;
  EXPECT_EQ(c.health_check_interval, 30s);
  EXPECT_EQ(c.health_check_timeout, 5s);
  EXPECT_EQ(c.max_retries, 3u);
  EXPECT_TRUE(c.enable_service_discovery);
  EXPECT_TRUE(c.enable_health_check);
  EXPECT_TRUE(c.enable_traffic_management);
  auto m = mesh();
  EXPECT_EQ(m->health_checker().check_interval(), 30s);
  EXPECT_EQ(m->service_discovery().key_prefix, "/zor/services");
  EXPECT_EQ(m->service_discovery().ttl, 60s);
  EXPECT_TRUE(m->service_discovery().enabled);
  // Building a mesh starts no probe task; that waits for a registration.
  EXPECT_EQ(m->health_checker().task_count(), 0u);
  EXPECT_TRUE(m->traffic_manager().enabled());
  EXPECT_EQ(m->load_balancer().strategy, gateway::LoadBalancerStrategy::RoundRobin);
  EXPECT_TRUE(m->load_balancer().servers.read()->empty());
  EXPECT_EQ(m->load_balancer().counter, 0u);
  const auto& breaker = m->circuit_breaker().config();
  EXPECT_EQ(breaker.failure_threshold, 5u);
  EXPECT_EQ(breaker.success_threshold, 3u);
  EXPECT_EQ(breaker.timeout_seconds, 60u);
  EXPECT_EQ(breaker.monitoring_period_seconds, 30u);
  EXPECT_EQ(*m->circuit_breaker().shared_state()->state.read(), gateway::CircuitBreakerState::Closed);
}

TEST_F(MeshTest, ConfiguredPartsFollowTheConfiguration) {
  ServiceMeshConfig c;
  c.enable_traffic_management = false;
  c.load_balancer_strategy = gateway::LoadBalancerStrategy::ConsistentHash;
  // A threshold of zero is passed on as given, unlike a check interval of zero, which create()
  // refuses.
  c.circuit_breaker_config.failure_threshold = 0;
  c.health_check_interval = 7s;
  auto m = mesh(c);
  EXPECT_FALSE(m->traffic_manager().enabled());
  EXPECT_EQ(m->load_balancer().strategy, gateway::LoadBalancerStrategy::ConsistentHash);
  EXPECT_EQ(m->circuit_breaker().config().failure_threshold, 0u);
  EXPECT_EQ(m->health_checker().check_interval(), 7s);
}

// The message is the one HealthChecker::create gives, passed up unchanged.
TEST_F(MeshTest, ZeroHealthCheckIntervalIsRefused) {
  ServiceMeshConfig c;
  c.health_check_interval = 0s;
  auto m = ServiceMesh::create(c, clock_);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "Service mesh error: Check interval must be greater than zero");
}

TEST_F(MeshTest, NewRecords) {
  // make() accepts a weight of 0, which register_service refuses. The record has not been probed,
  // yet last_health_check already holds the time of its creation.
  auto e = ServiceEndpoint::make("svc", "e1", 0, clock_);
  EXPECT_EQ(e.health_status, ServiceHealthStatus::Unknown);
  EXPECT_EQ(e.weight, 0u);
  EXPECT_TRUE(e.metadata.empty());
  EXPECT_EQ(e.last_health_check, clock_.wall());
  auto i = ServiceInstance::make("i1", "svc", "127.0.0.1", 8080, clock_);
  EXPECT_EQ(i.status, ServiceStatus::Starting);
  EXPECT_EQ(i.created_at, i.updated_at);
  EXPECT_EQ(i.created_at, clock_.wall());
  ServiceMeshStats s;
  EXPECT_EQ(s.total_services + s.total_endpoints + s.healthy_endpoints + s.unhealthy_endpoints, 0u);
}

TEST_F(MeshTest, RegistrationRefusals) {
  auto m = mesh();
  // The rows fix the order of the checks: name, then endpoint, then weight. The first row breaks
  // all three rules and must report the name, and the third breaks two and must report the
  // endpoint.
  const struct {
    const char* name;
    const char* endpoint;
    std::uint32_t weight;
    const char* message;
  } cases[] = {
      {"", "", 0, "Service mesh error: Service name cannot be empty"},
      {"", "e1", 1, "Service mesh error: Service name cannot be empty"},
      {"svc", "", 0, "Service mesh error: Endpoint cannot be empty"},
      {"svc", "e1", 0, "Service mesh error: Weight must be greater than zero"},
  };
  for (const auto& c : cases) {
    auto r = m->register_service(c.name, c.endpoint, c.weight);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::ServiceMesh);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Nothing was registered.
  EXPECT_EQ(m->discover_service("svc").error().message(), "Service mesh error: Service 'svc' not found");
  // Health checks are on by default, so a task here would mean that probing began before the
  // arguments were checked.
  EXPECT_EQ(m->health_checker().task_count(), 0u);
}

TEST_F(MeshTest, DiscoveryReturnsHealthyRecordsInRegistrationOrder) {
  auto m = mesh();
  ASSERT_TRUE(m->register_service("svc", "e1", 1));
  // A known service without a healthy endpoint gets another message than an unknown one. The
  // failure is not cached either, or the discovery below, made at the same clock time, could not
  // succeed.
  EXPECT_EQ(m->discover_service("svc").error().message(), "Service mesh error: No healthy endpoints for service 'svc'");
  ASSERT_TRUE(m->register_service("svc", "e2", 100));
  ASSERT_TRUE(m->register_service("svc", "e3", 5));
  // e2 is updated before e1, so finding e1 first in the answer shows that the order is that of
  // registration and not of the updates.
  m->update_service_health("svc", "e2", true);
  m->update_service_health("svc", "e1", true);
  m->update_service_health("svc", "e3", false);
  auto found = m->discover_service("svc");
  ASSERT_TRUE(found);
  EXPECT_EQ(endpoints(*found), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ((*found)[0].weight, 1u);
  EXPECT_EQ((*found)[1].weight, 100u);
  EXPECT_EQ((*found)[0].health_status, ServiceHealthStatus::Healthy);
  EXPECT_EQ(m->discover_service("other").error().message(), "Service mesh error: Service 'other' not found");
}

TEST_F(MeshTest, DuplicateRegistrationsAndExactMatching) {
  auto m = mesh();
  ASSERT_TRUE(m->register_service("svc", "e1", 3));
  // Registering the pair again succeeds but does not overwrite the first record: discovery below
  // still reports weight 3, not 4.
  ASSERT_TRUE(m->register_service("svc", "e1", 4));
  m->update_service_health("svc", "E1", true);  // case matters: nothing changes
  m->update_service_health("nobody", "e1", true);
  EXPECT_FALSE(m->discover_service("svc"));
  m->update_service_health("svc", "e1", true);  // only the first record
  auto found = m->discover_service("svc");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].weight, 3u);
  // Both registrations of one pair share one probe task.
  EXPECT_EQ(m->health_checker().task_count(), 1u);
}

TEST_F(MeshTest, HealthUpdateStampsTheRecord) {
  auto m = mesh();
  ASSERT_TRUE(m->register_service("svc", "e1", 1));
  // Moves away from the registration time. Without this step both times would be equal and the
  // last check would pass even if the update stamped nothing.
  clock_.advance(10s);
  m->update_service_health("svc", "e1", true);
  auto found = m->discover_service("svc");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)[0].last_health_check, clock_.wall());
}

TEST_F(MeshTest, DiscoveryCacheAnswersForThirtySeconds) {
  auto m = mesh();
  ASSERT_TRUE(m->register_service("svc", "e1", 1));
  m->update_service_health("svc", "e1", true);
  ASSERT_TRUE(m->discover_service("svc"));
  // From here the records and the cached answer disagree: e1 is unhealthy and e2 is new, but the
  // cache still holds e1 as healthy. Neither an update nor a registration clears the entry.
  m->update_service_health("svc", "e1", false);
  ASSERT_TRUE(m->register_service("svc", "e2", 1));
  m->update_service_health("svc", "e2", true);
  clock_.advance(29s);
  auto cached = m->discover_service("svc");
  ASSERT_TRUE(cached);
  EXPECT_EQ(endpoints(*cached), (std::vector<std::string>{"e1"}));
  EXPECT_EQ((*cached)[0].health_status, ServiceHealthStatus::Healthy);
  clock_.advance(1s);  // at expires_at the entry no longer answers
  auto fresh = m->discover_service("svc");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(endpoints(*fresh), (std::vector<std::string>{"e2"}));
  // The answer just given was cached at 30 s and holds until 60 s, so a full thirty seconds must
  // pass again before this change shows.
  m->update_service_health("svc", "e2", false);
  clock_.advance(30s);
  EXPECT_EQ(m->discover_service("svc").error().message(), "Service mesh error: No healthy endpoints for service 'svc'");
  // A failed discovery left the expired entry; it still does not answer.
  EXPECT_FALSE(m->discover_service("svc"));
}

// With both switches off, registering and updating still work, but no probe task starts and
// discovery refuses even an endpoint marked healthy.
TEST_F(MeshTest, SwitchesOfTheConfiguration) {
  ServiceMeshConfig off;
  off.enable_service_discovery = false;
  off.enable_health_check = false;
  auto m = mesh(off);
  ASSERT_TRUE(m->register_service("svc", "127.0.0.1:1", 1));
  EXPECT_EQ(m->health_checker().task_count(), 0u);
  m->update_service_health("svc", "127.0.0.1:1", true);
  EXPECT_EQ(m->discover_service("svc").error().message(), "Service mesh error: Service discovery is disabled");
  EXPECT_FALSE(m->get_config().enable_service_discovery);
}

TEST_F(MeshTest, RegistrationStartsProbingWhoseResultsStayInTheChecker) {
  ServiceMeshConfig c;
  c.health_check_interval = 1ms;
  auto m = mesh(c);
  ASSERT_TRUE(m->register_service("svc", "127.0.0.1:1", 1));
  EXPECT_EQ(m->health_checker().task_count(), 1u);
  // Probing runs on a thread of its own, so the first result has to be waited for, at most 20 s.
  // The deadline uses the steady clock because clock_ stands still unless a test moves it.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (m->health_checker().get_health_status("svc")->empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(m->health_checker().get_health_status("svc")->empty());
  // The refused probe did not mark the record: it is still Unknown.
  EXPECT_EQ(m->discover_service("svc").error().message(), "Service mesh error: No healthy endpoints for service 'svc'");
}

TEST_F(MeshTest, ConcurrentRegistrationsAndDiscoveries) {
  ServiceMeshConfig c;
  // Otherwise each of the 800 registrations below would start a probe task of its own.
  c.enable_health_check = false;
  auto m = mesh(c);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Thread and index together make the name unique, so 4 threads with 200 rounds each must
        // leave 800 endpoints, and a lost registration shows as a smaller count.
        auto e = "e" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(m->register_service("svc", e, 1));
        m->update_service_health("svc", e, true);
        (void)m->discover_service("svc");
      }
    });
  for (auto& t : threads) t.join();
  // Discoveries made during the run cached partial lists. They must expire first, or the answer
  // below could hold fewer than 800 endpoints.
  clock_.advance(30s);
  auto found = m->discover_service("svc");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 800u);
}

}  // namespace
}  // namespace zorv::service_mesh
