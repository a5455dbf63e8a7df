// The base64url codec of tokens, for jwt.cpp: writing into buffers the caller
// sized, and decoding into a buffer the caller keeps.
#pragma once

#include <string>
#include <string_view>

#include "zorv/base/error.h"

namespace zorv::auth::impl {

// Writes the unpadded base64url of `bytes` at `out`, which has room for
// (size * 4 + 2) / 3 chars.
void encode_base64url_at(char* out, std::string_view bytes) noexcept;

// Decodes `text` into `out` (replacing it), failing as base64url_decode does.
Status decode_base64url_into(std::string& out, std::string_view text);

}  // namespace zorv::auth::impl
