/*
 * Turns a failure's kind and cause into its display text, then wraps that in a general Error.
 */
#include "zorv/grpc/error.h"

namespace zorv::grpc {

std::string GrpcError::display() const {
  // Indexed by Kind, so the order must follow the enum.
  static constexpr const char* kTemplates[] = {"Server error: ", "Client error: ", "Service not found: ",
                                               "Connection failed: "};
  return kTemplates[static_cast<int>(kind)] + cause;
}

Error GrpcError::to_error() const { return Error::other("gRPC error: " + display()); }

}  // namespace zorv::grpc
