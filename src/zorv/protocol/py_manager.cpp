// Python classes of the protocol manager and the records it takes or gives,
// which Python can hold but not create.
#include "zorv/protocol/manager.h"
#include "zorv/python/binding.h"

namespace zorv::py {

// Frame and ProtocolType are registered in py_frame.cpp. The conversions below need their class
// cells, and a specialisation must be declared before the first use that would instantiate the
// general template.
template <>
ClassCell& class_cell<protocol::Frame>();
template <>
ClassCell& class_cell<protocol::ProtocolType>();

namespace {

using namespace zorv::protocol;

ProtocolManager make_manager() { return ProtocolManager(); }

// Every method answers at once: the manager never waits for a lock.
Status initialize(ProtocolManager& self, ProtocolConfig config) { return self.initialize(config); }
// Bytes marks the JSON text as a bytes result; a std::string would reach Python as str.
Bytes send_message(const ProtocolManager& self, std::string_view target, Bytes data) {
  return {self.send_message(target, data.data)};
}
// The frame is copied out of its Python instance. The sequence and timestamp arguments go into the
// text as given; the values in the frame's own header are not consulted.
Bytes build_response_data(const ProtocolManager& self, std::string_view target, Frame frame, std::uint64_t sequence,
                          std::uint64_t timestamp) {
  return {self.build_response_data(target, frame, sequence, timestamp)};
}
// The last argument must convert to MessageFlags but has no effect: the reply is built exactly as
// by send_message.
Bytes send_message_with_flags(const ProtocolManager& self, std::string_view target, Bytes data, MessageFlags) {
  return {self.send_message(target, data.data)};
}
std::optional<ConnectionInfo> get_connection_info(const ProtocolManager& self, std::string_view connection_id) {
  return self.get_connection_info(connection_id);
}
// The non-const reference takes an exclusive borrow of the Python object, where the const methods
// share it.
bool close_connection(ProtocolManager& self, std::string_view connection_id) {
  return self.close_connection(connection_id);
}
// Each read of the property takes a new snapshot; an object read earlier does not change.
ProtocolStats stats_py(const ProtocolManager& self) { return self.stats(); }
ProtocolType default_protocol_py(const ProtocolManager& self) { return self.default_protocol(); }

// The binder takes parameter names from these signatures, so they are part of the Python
// interface: renaming _flags breaks a caller that passes it by keyword. Names must stay in the
// order of the C++ parameters after self.
ClassSpec build_manager() {
  return ClassBuilder<ProtocolManager>("ZORVProtocolManager", "ZORVProtocolManager()\n--\n\nProtocol manager")
      .constructor<&make_manager>()
      .method<&initialize>("initialize($self, config)\n--\n\n")
      .method<&send_message>("send_message($self, target, data)\n--\n\n")
      .method<&build_response_data>("build_response_data($self, target, frame, sequence, timestamp)\n--\n\n")
      .method<&send_message_with_flags>("send_message_with_flags($self, target, data, _flags)\n--\n\n")
      .method<&get_connection_info>("get_connection_info($self, connection_id)\n--\n\n")
      .method<&close_connection>("close_connection($self, connection_id)\n--\n\n")
      .field<&stats_py>("stats_py")
      .field<&default_protocol_py>("default_protocol_py")
      .build();
}

// Without field entries, the counters of the snapshot are not Python attributes.
ClassSpec build_stats() { return ClassBuilder<ProtocolStats>("ZORVProtocolStats", "Protocol statistics").build(); }
ClassSpec build_config() {
  return ClassBuilder<ProtocolConfig>("ZORVProtocolConfig", "Protocol configuration").build();
}
ClassSpec build_connection_stats() {
  return ClassBuilder<ConnectionStats>("ZORVConnectionStats", "Connection statistics").build();
}
ClassSpec build_connection_info() {
  return ClassBuilder<ConnectionInfo>("ZORVConnectionInfo", "Connection information").build();
}
ClassSpec build_message_flags() {
  return ClassBuilder<MessageFlags>("ZORVMessageFlags", "Message flags for protocol messages").build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::protocol::ProtocolManager, "ZORVProtocolManager", zorv::py::build_manager)
ZORV_PY_CLASS(zorv::protocol::ProtocolConfig, "ZORVProtocolConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::protocol::ProtocolStats, "ZORVProtocolStats", zorv::py::build_stats)
ZORV_PY_CLASS(zorv::protocol::ConnectionStats, "ZORVConnectionStats", zorv::py::build_connection_stats)
ZORV_PY_CLASS(zorv::protocol::ConnectionInfo, "ZORVConnectionInfo", zorv::py::build_connection_info)
ZORV_PY_CLASS(zorv::protocol::MessageFlags, "ZORVMessageFlags", zorv::py::build_message_flags)
