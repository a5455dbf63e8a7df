// Python classes ZORVGrpcConfig (a free-standing settings record) and
// ZORVGrpcStats (a snapshot of the counters).
#include "zorv/grpc/config.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using grpc::GrpcConfig;
using grpc::GrpcStats;

// Takes no arguments: a new record holds the defaults GrpcConfig itself gives, and Python changes
// them afterwards through the attributes bound below.
GrpcConfig make_config() { return GrpcConfig{}; }

// Attributes set here reach no ZORVGrpcServerPy: its constructor makes a GrpcConfig of its own.
ClassSpec build_config() {
  return ClassBuilder<GrpcConfig>("ZORVGrpcConfig", "ZORVGrpcConfig()\n--\n\n")
      .constructor<&make_config>()
      .field_rw<&GrpcConfig::addr>("addr")
      .field_rw<&GrpcConfig::port>("port")
      .field_rw<&GrpcConfig::max_concurrent_requests>("max_concurrent_requests")
      .field_rw<&GrpcConfig::enable_tls>("enable_tls")
      .field_rw<&GrpcConfig::cert_path>("cert_path")
      .field_rw<&GrpcConfig::key_path>("key_path")
      .build();
}

// No constructor is bound; get_stats of the client and server classes returns these by value, so
// fresh counts need another call.
ClassSpec build_stats() {
  return ClassBuilder<GrpcStats>("ZORVGrpcStats", "")
      .field<&GrpcStats::requests_received>("requests_received")
      .field<&GrpcStats::requests_completed>("requests_completed")
      .field<&GrpcStats::requests_failed>("requests_failed")
      .field<&GrpcStats::bytes_received>("bytes_received")
      .field<&GrpcStats::bytes_sent>("bytes_sent")
      .field<&GrpcStats::active_connections>("active_connections")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Stands at global scope, hence the full names; the builders' unnamed namespace keeps them
// reachable only within this source file.
ZORV_PY_CLASS(zorv::grpc::GrpcConfig, "ZORVGrpcConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::grpc::GrpcStats, "ZORVGrpcStats", zorv::py::build_stats)
