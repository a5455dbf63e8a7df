// Strings handed to C callers: separate malloc'd copies, freed by zorv_string_free.
#pragma once

#include <string_view>

namespace zorv::c_api {

inline constexpr std::string_view kVersion = "0.1.8-beta.3";

// A new NUL-terminated copy; the caller owns it.
char* new_c_string(std::string_view text);

}  // namespace zorv::c_api
