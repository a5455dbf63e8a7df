// Python class ZORVGrpcClientPy: unary calls to one remote gRPC server.
#include <memory>

#include "zorv/grpc/client.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::grpc {
// The Python object's value: one client record.
struct PyGrpcClient {
  std::unique_ptr<GrpcClient> client;
};
}  // namespace zorv::grpc

namespace zorv::py {
namespace {

using grpc::PyGrpcClient;

PyGrpcClient make_client(std::string endpoint) { return {std::make_unique<grpc::GrpcClient>(std::move(endpoint))}; }

void with_timeout(PyGrpcClient& self, Maybe<std::uint64_t> timeout_secs) {
  self.client->set_timeout(std::move(timeout_secs).value_or(30));
}
void with_retry(PyGrpcClient& self, Maybe<std::uint32_t> count, Maybe<std::uint64_t> delay_ms) {
  self.client->set_retry(std::move(count).value_or(3), std::move(delay_ms).value_or(100));
}
grpc::GrpcStats get_stats(const PyGrpcClient& self) { return grpc::stats_snapshot(self.client->stats()); }
bool is_connected(const PyGrpcClient& self) { return self.client->has_channel(); }
std::string get_endpoint(const PyGrpcClient& self) { return self.client->endpoint(); }

// The network operations wait on the calling thread inside a per-call scope,
// so one made from a thread that drives asynchronous work is refused.
Status connect(PyGrpcClient& self) {
  rt::CallScope scope;
  return self.client->connect();
}
void disconnect(PyGrpcClient& self) {
  rt::CallScope scope;
  self.client->disconnect();
}
Result<Bytes> call(PyGrpcClient& self, std::string_view service_name, std::string_view method,
                   std::vector<std::uint8_t> data) {
  rt::CallScope scope;
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  auto r = self.client->call(service_name, method, bytes);
  if (!r) return fail(r.error());
  return Bytes{std::move(*r)};
}

ClassSpec build_client() {
  return ClassBuilder<PyGrpcClient>("ZORVGrpcClientPy", "ZORVGrpcClientPy(endpoint)\n--\n\n")
      .constructor<&make_client>()
      .method<&with_timeout>("with_timeout($self, timeout_secs=30)\n--\n\n")
      .method<&with_retry>("with_retry($self, count=3, delay_ms=100)\n--\n\n")
      .method<&get_stats>("get_stats($self)\n--\n\n")
      .method<&is_connected>("is_connected($self)\n--\n\n")
      .method<&get_endpoint>("get_endpoint($self)\n--\n\n")
      .method<&connect>("connect($self)\n--\n\n")
      .method<&disconnect>("disconnect($self)\n--\n\n")
      .method<&call>("call($self, service_name, method, data)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::grpc::PyGrpcClient, "ZORVGrpcClientPy", zorv::py::build_client)
