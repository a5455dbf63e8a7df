// Full Unicode case mapping in the root locale, by ICU opened on first use
// (so loading the library does not load ICU). Any thread.
#pragma once

#include <string>
#include <string_view>

#include "zorv/base/error.h"

namespace zorv::clients {

// The lower case of `text` (context-aware: a final sigma takes its final
// form; U+0130 becomes "i\u0307"). Fails (Other) when ICU cannot be opened or
// the text is not UTF-8.
Result<std::string> unicode_lower(std::string_view text);

}  // namespace zorv::clients
