/*
 * Writes a frame as compact JSON by appending to one string, member by member in a fixed order.
 * Numbers share one small formatter, while names and identifiers go through the library's JSON
 * escaper.
 */
#include "zorv/protocol/frame.h"

#include <array>
#include <charconv>

#include "zorv/util/json.h"

namespace zorv::protocol {
namespace {

template <class N>
void append_number(std::string& out, N n) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so 24 characters hold any
  // number passed here and the conversion cannot run out of room.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), n);
  (void)ec;
  out.append(buf.data(), end);
}

}  // namespace

std::string_view frame_type_name(FrameType t) noexcept {
  // Indexed by the enumerator's value, so the order must follow FrameType: Ack is 3 and picks
  // names[3].
  static constexpr std::string_view names[] = {"Data", "Control", "Heartbeat", "Ack", "Error"};
  return names[static_cast<std::size_t>(t)];
}

std::string_view protocol_type_name(ProtocolType t) noexcept {
  return t == ProtocolType::Global ? "Global" : "Private";
}

void append_byte_array(std::string& out, std::string_view bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    // Going through unsigned char keeps byte 0xFF at 255 even where char is signed.
    append_number(out, static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  out += ']';
}

std::string frame_json(const Frame& frame) {
  const FrameHeader& h = frame.header;
  std::string out;
  // A payload byte takes at most four characters: three digits and a comma.
  out.reserve(128 + frame.payload.size() * 4);
  out += R"({"header":{"version":)";
  append_number(out, static_cast<unsigned>(h.version));
  out += R"(,"frame_type":)";
  util::append_json_string(out, frame_type_name(h.frame_type));
  out += R"(,"sequence_number":)";
  append_number(out, h.sequence_number);
  out += R"(,"length":)";
  append_number(out, h.length);
  out += R"(,"timestamp":)";
  append_number(out, h.timestamp);
  out += R"(,"flags":)";
  append_number(out, static_cast<unsigned>(h.flags));
  out += R"(,"auth_tag_offset":)";
  append_number(out, static_cast<unsigned>(h.auth_tag_offset));
  out += R"(},"payload":)";
  append_byte_array(out, frame.payload);
  out += R"(,"source_id":)";
  util::append_json_string(out, frame.source_id);
  out += R"(,"target_id":)";
  util::append_json_string(out, frame.target_id);
  out += '}';
  return out;
}

}  // namespace zorv::protocol
