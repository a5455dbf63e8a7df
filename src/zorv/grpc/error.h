// GrpcError — the failures of the gRPC server and client.
//
// Each variant carries one text, its cause. Callers receive it as a
// zorv::Error of kind Other whose message is "gRPC error: " followed by the
// variant's display text ("Server error: {cause}" ...). Plain values.
#pragma once

#include <string>

#include "zorv/base/error.h"

namespace zorv::grpc {

struct GrpcError {
  enum class Kind { Server, Client, ServiceNotFound, Connection };
  Kind kind;
  std::string cause;

  static GrpcError server(std::string cause) { return {Kind::Server, std::move(cause)}; }
  static GrpcError client(std::string cause) { return {Kind::Client, std::move(cause)}; }
  static GrpcError service_not_found(std::string name) { return {Kind::ServiceNotFound, std::move(name)}; }
  static GrpcError connection(std::string cause) { return {Kind::Connection, std::move(cause)}; }

  // "Server error: {}", "Client error: {}", "Service not found: {}",
  // "Connection failed: {}" with the cause unchanged.
  std::string display() const;
  // Other("gRPC error: " + display()).
  Error to_error() const;
};

}  // namespace zorv::grpc
