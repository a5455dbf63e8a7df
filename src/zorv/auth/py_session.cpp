// Python classes of sessions: ZORVSession and ZORVSessionManager.
#include <memory>

#include "zorv/auth/session.h"
#include "zorv/python/binding.h"

namespace zorv::auth {
// The Python object's value: one manager, shared with whoever else holds it.
struct PySessionManager {
  // Shared ownership keeps the manager alive for other holders after the Python object is gone,
  // and lets methods with a const self change it.
  std::shared_ptr<SessionManager> manager;
};
}  // namespace zorv::auth

namespace zorv::py {

// Both specializations must be declared before code that would instantiate the general template,
// so they come ahead of the builders.
template <>
ClassCell& class_cell<auth::Session>();
template <>
ClassCell& class_cell<auth::PySessionManager>();

namespace {

using auth::PySessionManager;
using auth::Session;
using StringMap = std::unordered_map<std::string, std::string>;

// Choosing values for absent arguments is left to Session::create, which receives the optionals as
// they came. It can therefore tell data that was not given from an empty map, and a missing time
// from a time of 0.
Session make_session(std::optional<std::string> id, std::string user_id, std::optional<std::uint64_t> created_at,
                     std::optional<std::uint64_t> last_accessed, std::optional<std::uint64_t> expires_at,
                     std::optional<StringMap> data, std::optional<std::string> ip_address,
                     std::optional<std::string> user_agent) {
  // The three times in the middle share one type, so a change in their order would compile and mix
  // up creation, last access and expiry.
  return Session::create(std::move(id), std::move(user_id), created_at, last_accessed, expires_at, std::move(data),
                         std::move(ip_address), std::move(user_agent));
}

// A ZORVSession is a value of its own. Assigning to its fields does not reach the manager, which
// returned it as a copy; stored data is changed through update_session.
ClassSpec build_session() {
  return ClassBuilder<Session>(
             "ZORVSession",
             "ZORVSession(id, user_id, created_at, last_accessed, expires_at, data, ip_address, user_agent)\n--\n\n"
             "Session structure for tracking user sessions.\n\n"
             "This struct represents a user session with metadata, expiration tracking,\n"
             "and custom data storage. Sessions are uniquely identified by UUIDs.")
      .constructor<&make_session>()
      .field_rw<&Session::id>("id", "Unique session identifier generated using UUID v4")
      .field_rw<&Session::user_id>("user_id", "User ID associated with this session")
      .field_rw<&Session::created_at>("created_at", "Session creation time as Unix timestamp")
      .field_rw<&Session::last_accessed>("last_accessed", "Last access time as Unix timestamp (updated on each access)")
      .field_rw<&Session::expires_at>("expires_at", "Session expiration time as Unix timestamp")
      .field_rw<&Session::data>("data", "Custom key-value data associated with the session")
      .field_rw<&Session::ip_address>("ip_address", "Client IP address from which the session was created")
      .field_rw<&Session::user_agent>("user_agent", "Client user agent string from which the session was created")
      .build();
}

// The timeout is set once, here. No bound method changes it, and get_timeout reads it back in
// seconds.
PySessionManager make_manager(std::uint64_t timeout_secs) {
  return PySessionManager{std::make_shared<auth::SessionManager>(timeout_secs)};
}

// The operations only take the store's lock, so a call is served on the
// calling thread even from inside the library's own asynchronous work.
std::string create_session(const PySessionManager& self, std::string_view user_id,
                           std::optional<std::string> ip_address, std::optional<std::string> user_agent) {
  // Python receives a string and not a ZORVSession. user_id is lent for the call, while the two
  // optional texts are handed over.
  return self.manager->create_session(user_id, std::move(ip_address), std::move(user_agent));
}
// An empty optional stands for "no session to return", so callers must test the result before they
// use it.
std::optional<Session> get_session(const PySessionManager& self, std::string_view session_id) {
  return self.manager->get_session(session_id);
}
// The map is moved to the manager as a whole. The wrapper does not read the old data or merge the
// two.
bool update_session(const PySessionManager& self, std::string_view session_id, StringMap data) {
  return self.manager->update_session(session_id, std::move(data));
}
bool destroy_session(const PySessionManager& self, std::string_view session_id) {
  return self.manager->destroy_session(session_id);
}
// Takes no duration, so a caller cannot choose the new expiry here; that is left to the manager.
bool extend_session(const PySessionManager& self, std::string_view session_id) {
  return self.manager->extend_session(session_id);
}
std::uint64_t cleanup_expired(const PySessionManager& self) { return self.manager->cleanup_expired(); }
std::uint64_t get_timeout(const PySessionManager& self) { return self.manager->timeout_secs(); }

// Methods are bound by address, so their names must stay without overloads in this file. The
// signature texts repeat the parameter names and change with them.
ClassSpec build_manager() {
  return ClassBuilder<PySessionManager>(
             "ZORVSessionManager",
             "ZORVSessionManager(timeout_secs)\n--\n\n"
             "Session manager for handling user sessions.\n\n"
             "This struct manages session creation, validation, and cleanup. It limits\n"
             "the number of sessions per user and automatically cleans up expired sessions.")
      .constructor<&make_manager>()
      .method<&create_session>("create_session($self, user_id, ip_address, user_agent)\n--\n\n")
      .method<&get_session>("get_session($self, session_id)\n--\n\n")
      .method<&update_session>("update_session($self, session_id, data)\n--\n\n")
      .method<&destroy_session>("destroy_session($self, session_id)\n--\n\n")
      .method<&extend_session>("extend_session($self, session_id)\n--\n\n")
      .method<&cleanup_expired>("cleanup_expired($self)\n--\n\n")
      .method<&get_timeout>("get_timeout($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Other source files have a build_manager in zorv::py as well. They do not clash because each sits
// in an unnamed namespace, and for the same reason these lines must stay in the file that defines
// the builders.
ZORV_PY_CLASS(zorv::auth::Session, "ZORVSession", zorv::py::build_session)
ZORV_PY_CLASS(zorv::auth::PySessionManager, "ZORVSessionManager", zorv::py::build_manager)
