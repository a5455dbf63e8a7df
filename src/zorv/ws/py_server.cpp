// Python class ZORVWSServerPy: one server per object. start and stop wait for
// their work on the calling thread; broadcast, is_running and
// get_active_session_count read the shared state directly and answer on any
// thread; get_stats never waits (zeros while the counters are being written).
#include <string_view>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"
#include "zorv/ws/py_records.h"
#include "zorv/ws/server.h"

namespace zorv::py {

template <>
ClassCell& class_cell<ws::Server>();

namespace {

ws::Server make_server(ws::ServerConfig config) { return ws::Server(std::move(config)); }

ws::ServerStats get_stats(const ws::Server& s) { return s.try_stats().value_or(ws::ServerStats{}); }
bool is_running(const ws::Server& s) { return s.is_running(); }
Status start(ws::Server& s) {
  rt::CallScope scope;
  return s.start();
}
Status stop(ws::Server& s) {
  rt::CallScope scope;
  return s.stop();
}
// The message is read in place. A large bytes object (immutable) is not
// copied: the sessions share a reference to it, which may go on any thread
// (see Object). Other forms are copied once, into the payload they share.
constexpr std::size_t kKeptFrom = 64 * 1024;

std::uint64_t broadcast(const ws::Server& s, ByteView data) {
  const std::string_view bytes = data.view();
  if (!data.bytes || data.converted || bytes.size() < kKeptFrom) return s.broadcast(bytes);
  return s.broadcast_kept(std::make_shared<const Object>(Object::borrow(data.bytes)), bytes);
}
std::uint64_t active_sessions(const ws::Server& s) { return s.active_session_count(); }

ClassSpec build_server() {
  return ClassBuilder<ws::Server>("ZORVWSServerPy", "ZORVWSServerPy(config)\n--\n\n")
      .constructor<&make_server>()
      .method<&get_stats>("get_stats($self)\n--\n\n")
      .method<&is_running>("is_running($self)\n--\n\n")
      .method<&start>("start($self)\n--\n\n")
      .method<&stop>("stop($self)\n--\n\n")
      .method<&broadcast>("broadcast($self, data)\n--\n\n")
      .method<&active_sessions>("get_active_session_count($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::ws::Server, "ZORVWSServerPy", zorv::py::build_server)
