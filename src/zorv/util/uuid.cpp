/*
 * Draws 16 bytes from the OS random source, then formats them in a separate step that depends only
 * on its input.
 */
#include "zorv/util/uuid.h"

#include "zorv/util/random.h"

namespace zorv::util {

std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> b) {
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // Six random bits stay: 0xFF becomes 0xBF, so this byte's first digit is 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Splits the 32 digits 8-4-4-4-12; four hyphens make up the reserved 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

std::string uuid_v4() {
  std::array<std::uint8_t, 16> bytes;
  fill_os_random(bytes.data(), bytes.size());
  return uuid_v4_from_bytes(bytes);
}

}  // namespace zorv::util
