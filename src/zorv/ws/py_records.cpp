// Python classes of the WebSocket records: ZORVWSServerConfig,
// ZORVWSServerStats, ZORVWSSessionInfo, ZORVWSEvent with its four variant
// classes, and ZORVWSPythonHandler.
#include <cstdint>
#include <string>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/python/variant_class.h"
#include "zorv/ws/py_records.h"
#include "zorv/ws/records.h"

namespace zorv::py {

// The four objects a Python event handler was built with; nothing calls them.
struct WsPythonHandler {
  // make_handler fills these four by position, so their order is the order of the Python
  // constructor's arguments. Each may hold a reference that closes a cycle, so a field added here
  // must also be added to traverse_handler and clear_handler.
  Object on_connect;
  Object on_disconnect;
  Object on_message;
  Object on_error;
};

template <>
ClassCell& class_cell<ws::Event>();
// All the event classes wrap the same C++ type, so the type alone cannot tell which Python class a
// value belongs to; this picks it from the value's kind.
template <>
struct PyClassOf<ws::Event> {
  static PyTypeObject* get(const ws::Event& e);
};

namespace {

using ws::Event;

ws::ServerConfig make_server_config() { return {}; }

// The settings not listed keep their defaults: a server made from Python has max_connections at
// 1000, for one.
ClassSpec build_server_config() {
  return ClassBuilder<ws::ServerConfig>("ZORVWSServerConfig", "ZORVWSServerConfig()\n--\n\n")
      .constructor<&make_server_config>()
      .field_rw<&ws::ServerConfig::addr>("addr", "", "val")
      .field_rw<&ws::ServerConfig::port>("port", "", "val")
      .build();
}

ClassSpec build_server_stats() {
  using S = ws::ServerStats;
  return ClassBuilder<S>("ZORVWSServerStats", "")
      .field<&S::total_connections>("total_connections")
      .field<&S::active_connections>("active_connections")
      .field<&S::total_messages_sent>("total_messages_sent")
      .field<&S::total_messages_received>("total_messages_received")
      .field<&S::total_bytes_sent>("total_bytes_sent")
      .field<&S::total_bytes_received>("total_bytes_received")
      .field<&S::connection_errors>("connection_errors")
      .field<&S::message_errors>("message_errors")
      .build();
}

ClassSpec build_session_info() {
  using I = ws::SessionInfo;
  return ClassBuilder<I>("ZORVWSSessionInfo", "")
      .field<&I::session_id>("session_id")
      .field<&I::remote_addr>("remote_addr")
      .field<&I::connected_at>("connected_at")
      .field<&I::messages_sent>("messages_sent")
      .field<&I::messages_received>("messages_received")
      .field<&I::bytes_sent>("bytes_sent")
      .field<&I::bytes_received>("bytes_received")
      .field<&I::last_heartbeat>("last_heartbeat")
      .field<&I::is_active>("is_active")
      .build();
}

// ---- events ---------------------------------------------------------------------

ClassSpec build_connected();
// Declared early because the cells below take the addresses of these functions.
ClassSpec build_disconnected();
ClassSpec build_message();
ClassSpec build_error();

// constinit makes the compiler reject any initialization at run time, so the cells are ready
// before other static objects are constructed, whatever the order of the source files. Only the
// builder's address is stored here; the builder is not run.
constinit ClassCell g_connected_cell{"ZORVWSEvent_Connected", &build_connected};
constinit ClassCell g_disconnected_cell{"ZORVWSEvent_Disconnected", &build_disconnected};
constinit ClassCell g_message_cell{"ZORVWSEvent_Message", &build_message};
constinit ClassCell g_error_cell{"ZORVWSEvent_Error", &build_error};

// A connected or disconnected event carries no data, so its payload stays empty.
Event make_connected(std::string session_id) { return {Event::Kind::Connected, std::move(session_id), {}}; }
Event make_disconnected(std::string session_id) { return {Event::Kind::Disconnected, std::move(session_id), {}}; }
Event make_message(std::string session_id, std::vector<std::uint8_t> data) {
  // Copied as a range, not as a C string, so zero bytes survive: the data 61 00 62 (hex) gives a
  // payload of size 3.
  return {Event::Kind::Message, std::move(session_id), std::string(data.begin(), data.end())};
}
Event make_error(std::string session_id, std::string message) {
  return {Event::Kind::Error, std::move(session_id), std::move(message)};
}
std::string event_session_id(const Event& e) { return e.session_id; }
// event_data and event_message read the same payload; only the return type differs, so that a
// message's data reaches Python as bytes and an error's message as text.
Bytes event_data(const Event& e) { return Bytes{e.payload}; }
std::string event_message(const Event& e) { return e.payload; }

ClassSpec build_connected() {
  // The base makes isinstance(e, ZORVWSEvent) true for the variant. __match_args__ lists the
  // fields in constructor order, so the positional pattern ZORVWSEvent_Connected(sid) binds sid to
  // session_id.
  return ClassBuilder<Event>("ZORVWSEvent_Connected", "ZORVWSEvent_Connected(session_id)\n--\n\n")
      .base(class_cell<Event>())
      .constructor<&make_connected>()
      .field<&event_session_id>("session_id")
      .class_attr("__match_args__", [] { return match_args({"session_id"}); })
      .build();
}

ClassSpec build_disconnected() {
  return ClassBuilder<Event>("ZORVWSEvent_Disconnected", "ZORVWSEvent_Disconnected(session_id)\n--\n\n")
      .base(class_cell<Event>())
      .constructor<&make_disconnected>()
      .field<&event_session_id>("session_id")
      .class_attr("__match_args__", [] { return match_args({"session_id"}); })
      .build();
}

// With two names in __match_args__, the pattern ZORVWSEvent_Message(a, b) binds a to session_id
// and b to data; swapping the names would silently swap what existing patterns bind.
ClassSpec build_message() {
  return ClassBuilder<Event>("ZORVWSEvent_Message", "ZORVWSEvent_Message(session_id, data)\n--\n\n")
      .base(class_cell<Event>())
      .constructor<&make_message>()
      .field<&event_session_id>("session_id")
      .field<&event_data>("data")
      .class_attr("__match_args__", [] { return match_args({"session_id", "data"}); })
      .build();
}

// The attribute is called message in Python but is read from the event's payload, where make_error
// put it.
ClassSpec build_error() {
  return ClassBuilder<Event>("ZORVWSEvent_Error", "ZORVWSEvent_Error(session_id, message)\n--\n\n")
      .base(class_cell<Event>())
      .constructor<&make_error>()
      .field<&event_session_id>("session_id")
      .field<&event_message>("message")
      .class_attr("__match_args__", [] { return match_args({"session_id", "message"}); })
      .build();
}

// The base has no constructor of its own; events are built through its variants. It must be
// subclassable because the four variants name it as their base. The attributes are lambdas, so a
// variant's class is asked for only when one is called, not while this description is put
// together; the variants' builders refer back to this class.
ClassSpec build_event() {
  return ClassBuilder<Event>("ZORVWSEvent", "")
      .subclassable()
      .class_attr("Connected", [] { return variant_class(g_connected_cell); })
      .class_attr("Disconnected", [] { return variant_class(g_disconnected_cell); })
      .class_attr("Message", [] { return variant_class(g_message_cell); })
      .class_attr("Error", [] { return variant_class(g_error_cell); })
      .build();
}

// ---- handler --------------------------------------------------------------------

WsPythonHandler make_handler(Object on_connect, Object on_disconnect, Object on_message, Object on_error) {
  return {std::move(on_connect), std::move(on_disconnect), std::move(on_message), std::move(on_error)};
}

// Reports the held references to Python's cycle collector. Py_VISIT relies on the parameter names
// `visit` and `arg`, and returns from this function at once when a visit gives a nonzero result:
// if on_message's visit does, on_error is not visited.
int traverse_handler(const WsPythonHandler& h, visitproc visit, void* arg) {
  for (const Object* o : {&h.on_connect, &h.on_disconnect, &h.on_message, &h.on_error})
    if (o->get()) Py_VISIT(o->get());
  return 0;
}

// Drops the references to break a cycle, such as a callback bound to an object that itself holds
// this handler. The fields are left empty, which traverse_handler allows for.
void clear_handler(WsPythonHandler& h) {
  h.on_connect = Object();
  h.on_disconnect = Object();
  h.on_message = Object();
  h.on_error = Object();
}

// The gc hooks let the collector see through a handler; without them a cycle running through one
// of its callbacks would never be freed.
ClassSpec build_handler() {
  return ClassBuilder<WsPythonHandler>(
             "ZORVWSPythonHandler", "ZORVWSPythonHandler(on_connect, on_disconnect, on_message, on_error)\n--\n\n")
      .constructor<&make_handler>()
      .gc<&traverse_handler, &clear_handler>()
      .build();
}

}  // namespace

PyTypeObject* PyClassOf<ws::Event>::get(const ws::Event& e) {
  switch (e.kind) {
    case Event::Kind::Connected:
      return g_connected_cell.get();
    case Event::Kind::Disconnected:
      return g_disconnected_cell.get();
    case Event::Kind::Message:
      return g_message_cell.get();
    case Event::Kind::Error:
    // A kind outside the enumerators is treated as an error event, so each value maps to one of
    // the four cells.
    default:
      return g_error_cell.get();
  }
}

}  // namespace zorv::py

// The four variant classes have no line here: their cells are defined above, and Python reaches
// them as attributes of ZORVWSEvent.
ZORV_PY_CLASS(zorv::ws::ServerConfig, "ZORVWSServerConfig", zorv::py::build_server_config)
ZORV_PY_CLASS(zorv::ws::ServerStats, "ZORVWSServerStats", zorv::py::build_server_stats)
ZORV_PY_CLASS(zorv::ws::SessionInfo, "ZORVWSSessionInfo", zorv::py::build_session_info)
ZORV_PY_CLASS(zorv::ws::Event, "ZORVWSEvent", zorv::py::build_event)
ZORV_PY_CLASS(zorv::py::WsPythonHandler, "ZORVWSPythonHandler", zorv::py::build_handler)
