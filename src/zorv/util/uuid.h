// Random version-4 UUIDs (trace and span ids, message ids, ...). Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zorv::util {

// A fresh RFC 4122 version-4 UUID from 16 bytes of the OS random source, in
// the 36-character lower-case hyphenated form, e.g.
// "3f2b8c1e-9d4a-4e6b-8f01-2c3d4e5f6a7b". Aborts only if the OS random
// source is unusable (see fill_os_random).
std::string uuid_v4();

// The text form of `bytes` after setting the version (byte 6 high nibble = 4)
// and variant (byte 8 top bits = 10).
std::string uuid_v4_from_bytes(std::array<std::uint8_t, 16> bytes);

}  // namespace zorv::util
