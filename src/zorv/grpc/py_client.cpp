// Python class ZORVGrpcClientPy: unary calls to one remote gRPC server.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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

// A call's request data. A bytes object is lent to the call (sent from
// where it lies: it cannot change); a bytearray is read in place and copied,
// as it may change once the call returns; any other sequence of ints is
// converted. The call keeps the interpreter lock from start to end, so
// neither object can go or change meanwhile.
using CallData = ByteView;

namespace {

using grpc::PyGrpcClient;

grpc::RequestBytes request_bytes(const CallData& data) {
  grpc::RequestBytes r{data.view(), {}};
  if (PyObject* lent = data.bytes)
    r.keep = [lent] {
      Py_INCREF(lent);
      // gRPC lets go on its own threads: the reference goes through the
      // deferred release list.
      return std::function<void()>([lent] { release_reference(lent); });
    };
  return r;
}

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
// The response goes from gRPC's buffers straight into the bytes object returned.
Result<Built<Bytes>> call(PyGrpcClient& self, std::string_view service_name, std::string_view method,
                          const CallData& data) {
  rt::CallScope scope;
  Object response;
  auto room = [&response](std::size_t size) -> char* {
    response = Object::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    return response ? PyBytes_AsString(response.get()) : nullptr;
  };
  auto done = self.client->call_into(service_name, method, request_bytes(data), room);
  if (PyErr_Occurred()) throw_python_error();  // the room could not be made
  if (!done) return fail(done.error());
  return Built<Bytes>{response.release()};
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
