// The records shared by the gRPC server and client: the server settings and
// the six traffic counters. Plain values; owners keep their statistics behind
// an asynchronous read-write lock (see server.h, client.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zorv/rt/fair_rw_lock.h"

namespace zorv::grpc {

struct GrpcConfig {
  std::string addr = "127.0.0.1";
  std::uint16_t port = 50051;
  std::uint32_t max_concurrent_requests = 100;  // requests served at once
  bool enable_tls = false;                      // refused by the server: it has no TLS
  std::optional<std::string> cert_path;
  std::optional<std::string> key_path;
};

struct GrpcStats {
  std::uint64_t requests_received = 0;
  std::uint64_t requests_completed = 0;
  std::uint64_t requests_failed = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t active_connections = 0;
};

using SharedStats = std::shared_ptr<rt::FairRwLock<GrpcStats>>;

// A copy of the counters, or zeros when a writer holds or awaits the lock at
// that instant. Never waits.
GrpcStats stats_snapshot(const SharedStats& stats);

}  // namespace zorv::grpc
