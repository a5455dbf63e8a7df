// Python class ZORVWSSessionManagerPy: a session manager of its own, which
// Python cannot add sessions to. Its methods read the shared state directly,
// so they answer on any thread without waiting.
#include <memory>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/ws/py_records.h"
#include "zorv/ws/session_manager.h"

namespace zorv::ws {
struct PySessionManager {
  std::shared_ptr<SessionManager> manager;
};
}  // namespace zorv::ws

namespace zorv::py {
namespace {

using ws::PySessionManager;

PySessionManager make_manager(std::uint64_t max_connections) {
  return {std::make_shared<ws::SessionManager>(max_connections)};
}
std::uint64_t session_count(const PySessionManager& self) { return self.manager->get_session_count(); }
std::vector<ws::SessionInfo> all_sessions(const PySessionManager& self) { return self.manager->get_all_sessions(); }
std::uint64_t broadcast(const PySessionManager& self, std::vector<std::uint8_t> data) {
  return self.manager->broadcast(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

ClassSpec build_session_manager() {
  return ClassBuilder<PySessionManager>("ZORVWSSessionManagerPy", "ZORVWSSessionManagerPy(max_connections)\n--\n\n")
      .constructor<&make_manager>()
      .method<&session_count>("get_session_count($self)\n--\n\n")
      .method<&all_sessions>("get_all_sessions($self)\n--\n\n")
      .method<&broadcast>("broadcast($self, data)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::ws::PySessionManager, "ZORVWSSessionManagerPy", zorv::py::build_session_manager)
