// Protocol vocabulary: the six enumerations and the frame record with its JSON
// text.
//
// A frame owns its payload and its two identifiers; frames and enumeration
// values are plain values without shared state, safe to copy to any thread.
// The JSON form is fixed byte for byte (member order, compact, our escapes),
// because peers and statistics count its length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::protocol {

enum class FrameType : std::uint8_t { Data, Control, Heartbeat, Ack, Error };
enum class ProtocolType : std::uint8_t { Global, Private };
enum class SecurityLevel : std::uint8_t { None, Standard, High, Military };
enum class ProtocolHealth : std::uint8_t { Healthy, Degraded, Unhealthy, Unknown };
enum class ProtocolStatus : std::uint8_t { Inactive, Initializing, Ready, Error };
enum class ConnectionState : std::uint8_t { Disconnected, Connecting, Connected, Disconnecting };

// The value name without the class ("Data", "Global"). Never fails.
std::string_view frame_type_name(FrameType t) noexcept;
std::string_view protocol_type_name(ProtocolType t) noexcept;

struct FrameHeader {
  std::uint8_t version = 1;
  FrameType frame_type = FrameType::Data;
  std::uint64_t sequence_number = 0;
  std::uint32_t length = 0;     // payload bytes, low 32 bits of the count
  std::uint64_t timestamp = 0;  // milliseconds since the Unix epoch
  std::uint8_t flags = 0;
  std::uint16_t auth_tag_offset = 0;
};

struct Frame {
  FrameHeader header;
  std::string payload;  // raw bytes
  std::string source_id;
  std::string target_id;
};

// The frame's compact JSON text:
//   {"header":{"version":1,"frame_type":"Data","sequence_number":0,"length":3,
//    "timestamp":…,"flags":0,"auth_tag_offset":0},"payload":[1,2,3],
//    "source_id":"…","target_id":"…"}
// Strings use the library's JSON escapes (util/json.h). Never fails.
std::string frame_json(const Frame& frame);

// Appends `bytes` as a JSON array of decimal byte values ("[]" when empty).
void append_byte_array(std::string& out, std::string_view bytes);

// Types that exist for hosts only as names with documentation; they carry no
// behaviour.
struct FrameBuilder {};
struct FrameParser {};

}  // namespace zorv::protocol
