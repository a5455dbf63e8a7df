/*
 * Runs health probes against local peers and against addresses that refuse or cannot be parsed,
 * and pins the outcome of each. The endpoint's prefix picks the probe type, and run_probe then
 * drives that probe with a config. A failed check is still a result, with is_healthy false and an
 * error message, while a request that cannot be formed is an error with no result at all.
 */
#include "zorv/service_mesh/health_probe.h"

#include <gtest/gtest.h>

#include "support/mesh_standin.h"
#include "support/silent_peer.h"

namespace zorv::service_mesh {
namespace {

TEST(HealthProbe, ClassifiesEndpointsByTheirPrefix) {
  const struct {
    const char* endpoint;
    HealthCheckType type;
  } cases[] = {
      {"grpc://127.0.0.2:50051", HealthCheckType::Grpc}, {"grpcs://127.0.0.2:443", HealthCheckType::Grpc},
      {"http://127.0.0.2:8080/health", HealthCheckType::Http}, {"https://127.0.0.2", HealthCheckType::Http},
      {"127.0.0.2:8080", HealthCheckType::Tcp}, {"HTTP://127.0.0.2", HealthCheckType::Tcp},
      {"", HealthCheckType::Tcp}, {"grpc:/", HealthCheckType::Tcp},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_endpoint(c.endpoint), c.type) << c.endpoint;
}

// The peers are built once for the suite and deleted after its last test. googletest makes a new
// fixture object per test, so a timeout shortened in one test does not carry over to the next
// through config_.
class ProbeWithPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peers_ = new testing::MeshStandin(); }
  static void TearDownTestSuite() {
    delete peers_;
    peers_ = nullptr;
  }
  static testing::MeshStandin* peers_;
  HealthProbeConfig config_;
};
testing::MeshStandin* ProbeWithPeers::peers_ = nullptr;

TEST_F(ProbeWithPeers, HttpStatusDecidesHealth) {
  auto probe = make_http_probe();
  auto ok = run_probe(*probe, peers_->http_url("/status/200"), config_);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_healthy);
  EXPECT_EQ(ok->status_code, 200);
  EXPECT_FALSE(ok->error_message);
  EXPECT_EQ(ok->service_name, "unknown");
  EXPECT_EQ(ok->endpoint, peers_->http_url("/status/200"));

  // Only the expected code counts, not the whole 2xx range: 204 is a success in HTTP, yet the
  // default config asks for 200 and calls it unhealthy.
  auto no_content = run_probe(*probe, peers_->http_url("/status/204"), config_);
  ASSERT_TRUE(no_content);
  EXPECT_FALSE(no_content->is_healthy);
  EXPECT_EQ(no_content->status_code, 204);
  EXPECT_EQ(no_content->error_message, "Expected status code 200, got 204");

  auto server_error = run_probe(*probe, peers_->http_url("/status/503"), config_);
  ASSERT_TRUE(server_error);
  EXPECT_EQ(server_error->error_message, "Expected status code 200, got 503");
}

TEST_F(ProbeWithPeers, SilentHttpEndpointIsUnhealthyAfterTheTimeout) {
  config_.timeout = std::chrono::milliseconds(300);
  auto r = run_probe(*make_http_probe(), peers_->silent_url(), config_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->is_healthy);
  EXPECT_FALSE(r->status_code);
  EXPECT_EQ(r->error_message, "Health check timed out after 300ms");
  // The timeout is a lower bound on the measured time. There is no upper check, since a busy
  // machine may wake the probe late.
  EXPECT_GE(r->response_time, std::chrono::milliseconds(300));
}

TEST_F(ProbeWithPeers, ConnectionProbesTestThatAConnectionOpens) {
  // Both forms name the same port. An open connection is enough for either probe, and status_code
  // stays empty because that field belongs to HTTP answers.
  for (auto endpoint : {peers_->tcp_address(), "grpc://" + peers_->tcp_address()}) {
    auto probe = classify_endpoint(endpoint) == HealthCheckType::Grpc ? make_grpc_probe() : make_tcp_probe();
    auto r = run_probe(*probe, endpoint, config_);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_healthy) << endpoint << ": " << r->error_message.value_or("");
    EXPECT_FALSE(r->status_code);
    EXPECT_FALSE(r->error_message);
    EXPECT_EQ(r->endpoint, endpoint);
  }
}

TEST_F(ProbeWithPeers, APortMayHaveLeadingZeros) {
  const std::string tcp = peers_->tcp_address();
  const std::string http = peers_->http_url("/status/200");
  // The last colon is the one before the port, even in the URL, where the scheme has a colon too.
  // Adding 1 gives the index of the first port digit, so a port of 8080 would be tried as 08080,
  // 0008080 and 008080.
  const std::size_t tcp_colon = tcp.rfind(':') + 1, http_colon = http.rfind(':') + 1;
  for (const std::string& endpoint : {tcp.substr(0, tcp_colon) + "0" + tcp.substr(tcp_colon),
                                      "grpc://" + tcp.substr(0, tcp_colon) + "000" + tcp.substr(tcp_colon),
                                      http.substr(0, http_colon) + "00" + http.substr(http_colon)}) {
    const auto type = classify_endpoint(endpoint);
    auto probe = type == HealthCheckType::Http ? make_http_probe()
                 : type == HealthCheckType::Grpc ? make_grpc_probe()
                                                 : make_tcp_probe();
    auto r = run_probe(*probe, endpoint, config_);
    ASSERT_TRUE(r) << endpoint;
    EXPECT_TRUE(r->is_healthy) << endpoint << ": " << r->error_message.value_or("");
  }
}

TEST(HealthProbe, UnreachableEndpointsAreUnhealthyResults) {
  HealthProbeConfig config;
  // Leading zeros do not change a port's value or make it too long: twenty-one zeros and a 1 still
  // mean port 1, which refuses. 065536 stays one above the largest port, 65535. The TCP forms
  // report that as bad address syntax, the HTTP form as an invalid port.
  const struct {
    const char* endpoint;
    const char* message;
  } cases[] = {
      {"127.0.0.1:1", "Connection refused"},
      {"grpc://127.0.0.1:1", "Connection refused"},
      {"http://127.0.0.1:1/health", "Connection refused"},
      {"127.0.0.1", "invalid socket address syntax"},
      {"127.0.0.1:99999", "invalid socket address syntax"},
      {"127.0.0.1:0000000000000000000001", "Connection refused"},
      {"127.0.0.1:065536", "invalid socket address syntax"},
      {"grpc://127.0.0.1:000001", "Connection refused"},
      {"http://127.0.0.1:0000000000000000000001/health", "Connection refused"},
      {"http://127.0.0.1:065536/health", "invalid port"},
      {"http://127.0.0.1:99999999999999999999999/health", "invalid port"},
      {"https://127.0.0.1:1", "https endpoints are not supported by the HTTP health probe"},
  };
  for (const auto& c : cases) {
    auto type = classify_endpoint(c.endpoint);
    auto probe = type == HealthCheckType::Http ? make_http_probe() : make_tcp_probe();
    auto r = run_probe(*probe, c.endpoint, config);
    ASSERT_TRUE(r) << c.endpoint;
    EXPECT_FALSE(r->is_healthy) << c.endpoint;
    EXPECT_FALSE(r->status_code) << c.endpoint;
    EXPECT_EQ(r->error_message, c.message) << c.endpoint;
    EXPECT_EQ(r->service_name, "unknown");
  }
}

// For the TCP probe a peer that accepts and then says nothing is healthy. The HTTP probe needs a
// response and times out on such a peer.
TEST(HealthProbe, SilentTcpPeerStillCountsAsOpen) {
  testing::SilentPeer peer;
  auto r = run_probe(*make_tcp_probe(), peer.endpoint(), HealthProbeConfig{});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_healthy);
}

TEST(HealthProbe, RequestsThatCannotBeFormedAreErrors) {
  HealthProbeConfig config;
  auto bad_uri = run_probe(*make_http_probe(), "http://local host/health", config);
  ASSERT_FALSE(bad_uri);
  EXPECT_EQ(bad_uri.error().kind(), ErrorKind::ServiceMesh);
  EXPECT_TRUE(bad_uri.error().message().starts_with("Service mesh error: Invalid URI: ")) << bad_uri.error().message();

  // Port 1 on loopback would refuse the connection, which is an unhealthy result. Getting an error
  // instead shows that the malformed method takes precedence over the refusal.
  config.method = "GE T";
  auto bad_method = run_probe(*make_http_probe(), "http://127.0.0.1:1/", config);
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().message(), "Service mesh error: Failed to build request: invalid HTTP method");
}

}  // namespace
}  // namespace zorv::service_mesh
