// Python classes of the protocol vocabulary: the six enumerations and the
// frame types, which Python can hold but not create.
#include "zorv/protocol/frame.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using namespace zorv::protocol;

// The labels repeat the strings of frame_type_name, which the JSON text uses; renaming one in a
// single place makes the Python name and the frame_type text differ.
ClassSpec build_frame_type() {
  return ClassBuilder<FrameType>("ZORVFrameType", "Frame type enumeration")
      .enumeration({{"Data", FrameType::Data},
                    {"Control", FrameType::Control},
                    {"Heartbeat", FrameType::Heartbeat},
                    {"Ack", FrameType::Ack},
                    {"Error", FrameType::Error}})
      .build();
}

// These labels match protocol_type_name, whose result is the protocol member of the response data,
// so change both together.
ClassSpec build_protocol_type() {
  return ClassBuilder<ProtocolType>("ZORVProtocolType", "Protocol type enumeration")
      .enumeration({{"Global", ProtocolType::Global}, {"Private", ProtocolType::Private}})
      .build();
}

// None is a reserved word in Python, so source code cannot write it after a dot as a member name;
// such a name needs getattr with a string.
ClassSpec build_security_level() {
  return ClassBuilder<SecurityLevel>("ZORVSecurityLevel", "Security level")
      .enumeration({{"None", SecurityLevel::None},
                    {"Standard", SecurityLevel::Standard},
                    {"High", SecurityLevel::High},
                    {"Military", SecurityLevel::Military}})
      .build();
}

// Each pair ties a label to its enumerator, so reordering the C++ enumeration renames nothing, but
// a new enumerator has no label until it is added here.
ClassSpec build_protocol_health() {
  return ClassBuilder<ProtocolHealth>("ZORVProtocolHealth", "Protocol health status")
      .enumeration({{"Healthy", ProtocolHealth::Healthy},
                    {"Degraded", ProtocolHealth::Degraded},
                    {"Unhealthy", ProtocolHealth::Unhealthy},
                    {"Unknown", ProtocolHealth::Unknown}})
      .build();
}

// Error here and Error in build_frame_type belong to different C++ types and so to separate Python
// classes.
ClassSpec build_protocol_status() {
  return ClassBuilder<ProtocolStatus>("ZORVProtocolStatus", "Protocol status")
      .enumeration({{"Inactive", ProtocolStatus::Inactive},
                    {"Initializing", ProtocolStatus::Initializing},
                    {"Ready", ProtocolStatus::Ready},
                    {"Error", ProtocolStatus::Error}})
      .build();
}

ClassSpec build_connection_state() {
  return ClassBuilder<ConnectionState>("ZORVConnectionState", "Connection state")
      .enumeration({{"Disconnected", ConnectionState::Disconnected},
                    {"Connecting", ConnectionState::Connecting},
                    {"Connected", ConnectionState::Connected},
                    {"Disconnecting", ConnectionState::Disconnecting}})
      .build();
}

// No method or field is declared, so to Python a frame is an opaque object, passed on as a whole,
// for example to the manager's build_response_data.
ClassSpec build_frame() { return ClassBuilder<Frame>("ZORVFrame", "Protocol frame").build(); }
ClassSpec build_frame_header() { return ClassBuilder<FrameHeader>("ZORVFrameHeader", "Frame header").build(); }

// FrameBuilder is an empty struct, so this table supplies only a name and a docstring; sequence
// numbers are given out by ProtocolManager::send_message.
ClassSpec build_frame_builder() {
  return ClassBuilder<FrameBuilder>("ZORVFrameBuilder",
                                    "Frame builder for creating protocol frames with automatic sequence numbering.")
      .build();
}

ClassSpec build_frame_parser() {
  return ClassBuilder<FrameParser>("ZORVFrameParser",
                                   "Frame parser for reading and assembling protocol frames from stream data.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The build functions sit in an unnamed namespace, so these registrations must stay in the same
// source file. The module tree finds a class by the name given here, which repeats the one in its
// builder; the order of these lines does not set the order within a module.
ZORV_PY_CLASS(zorv::protocol::ProtocolType, "ZORVProtocolType", zorv::py::build_protocol_type)
ZORV_PY_CLASS(zorv::protocol::ProtocolStatus, "ZORVProtocolStatus", zorv::py::build_protocol_status)
ZORV_PY_CLASS(zorv::protocol::ConnectionState, "ZORVConnectionState", zorv::py::build_connection_state)
ZORV_PY_CLASS(zorv::protocol::ProtocolHealth, "ZORVProtocolHealth", zorv::py::build_protocol_health)
ZORV_PY_CLASS(zorv::protocol::Frame, "ZORVFrame", zorv::py::build_frame)
ZORV_PY_CLASS(zorv::protocol::FrameHeader, "ZORVFrameHeader", zorv::py::build_frame_header)
ZORV_PY_CLASS(zorv::protocol::FrameType, "ZORVFrameType", zorv::py::build_frame_type)
ZORV_PY_CLASS(zorv::protocol::SecurityLevel, "ZORVSecurityLevel", zorv::py::build_security_level)
ZORV_PY_CLASS(zorv::protocol::FrameParser, "ZORVFrameParser", zorv::py::build_frame_parser)
ZORV_PY_CLASS(zorv::protocol::FrameBuilder, "ZORVFrameBuilder", zorv::py::build_frame_builder)
