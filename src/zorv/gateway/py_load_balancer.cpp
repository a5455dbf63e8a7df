// Python classes of load balancing: ZORVBackendServer, ZORVLoadBalancerStrategy,
// and ZORVLoadBalancer / ZORVLoadBalancerServerStats, which Python can name
// but never obtain.
#include <cstdint>
#include <string>

#include "zorv/gateway/load_balancer.h"
#include "zorv/gateway/py_records.h"
#include "zorv/python/binding.h"

namespace zorv::py {

// Python never holds a balancer; this value only carries the class object.
struct PyLoadBalancer {};

namespace {

using gateway::BackendServer;
using gateway::LoadBalancerStrategy;

// Fills only the two arguments; the other fields keep the defaults BackendServer declares until
// one of the setters below changes them. Both strings arrive by value and are moved in, so they
// are not copied again here.
BackendServer make_server(std::string id, std::string url) {
  BackendServer s;
  s.id = std::move(id);
  s.url = std::move(url);
  return s;
}
// Takes the server by non-const reference, so the record it is given changes in place. The value
// is stored as given: a weight of 0 stays 0.
void set_weight(BackendServer& s, std::uint32_t weight) { s.weight = weight; }
void set_max_connections(BackendServer& s, std::uint64_t max_connections) { s.max_connections = max_connections; }
void set_health_check_path(BackendServer& s, std::string path) { s.health_check_path = std::move(path); }

// The doc strings that open with a signature follow it with a line of two dashes and a blank line.
// CPython splits that form into text signature and doc, so the layout must survive edits.
ClassSpec build_server() {
  return ClassBuilder<BackendServer>(
             "ZORVBackendServer",
             "ZORVBackendServer(id, url)\n--\n\n"
             "Represents a backend server in the load balancer.\n\n"
             "This struct contains all the configuration and state information for a backend server,\n"
             "including its ID, URL, weight, max connections, health check path, and health status.")
      .constructor<&make_server>()
      .method<&set_weight>("set_weight($self, weight)\n--\n\n")
      .method<&set_max_connections>("set_max_connections($self, max_connections)\n--\n\n")
      .method<&set_health_check_path>("set_health_check_path($self, path)\n--\n\n")
      .build();
}

// Each pair ties a Python-visible name to one enumerator, so a strategy added to the enum needs
// its own row here before Python can name it.
ClassSpec build_strategy() {
  using S = LoadBalancerStrategy;
  return ClassBuilder<S>("ZORVLoadBalancerStrategy",
                         "Load balancing strategies supported by ZORV.\n\n"
                         "These strategies determine how the load balancer selects which backend server\n"
                         "to route incoming requests to.")
      .enumeration({{"RoundRobin", S::RoundRobin},
                    {"WeightedRoundRobin", S::WeightedRoundRobin},
                    {"LeastConnections", S::LeastConnections},
                    {"Random", S::Random},
                    {"IpHash", S::IpHash},
                    {"LeastResponseTime", S::LeastResponseTime},
                    {"ConsistentHash", S::ConsistentHash}})
      .build();
}

// With neither constructor nor methods registered, the doc string carries no signature line.
ClassSpec build_balancer() {
  return ClassBuilder<PyLoadBalancer>(
             "ZORVLoadBalancer",
             "Main load balancer implementation.\n\n"
             "This struct provides a comprehensive load balancing solution with support for multiple\n"
             "strategies, health checking, connection management, and detailed statistics.")
      .build();
}

// Unlike the balancer, this wraps the gateway's own record, yet registers none of its fields.
ClassSpec build_server_stats() {
  return ClassBuilder<gateway::LoadBalancerServerStats>(
             "ZORVLoadBalancerServerStats",
             "Load balancer server statistics for monitoring and reporting.\n\n"
             "This struct contains metrics for a backend server, providing insights into its\n"
             "performance, load, and reliability.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// These lines stand outside the namespace, hence the full names. The build functions have internal
// linkage, so their registrations must stay in this file.
ZORV_PY_CLASS(zorv::gateway::BackendServer, "ZORVBackendServer", zorv::py::build_server)
ZORV_PY_CLASS(zorv::gateway::LoadBalancerStrategy, "ZORVLoadBalancerStrategy", zorv::py::build_strategy)
ZORV_PY_CLASS(zorv::py::PyLoadBalancer, "ZORVLoadBalancer", zorv::py::build_balancer)
ZORV_PY_CLASS(zorv::gateway::LoadBalancerServerStats, "ZORVLoadBalancerServerStats", zorv::py::build_server_stats)
