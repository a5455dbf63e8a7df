// Escapes of control characters, as the JSON writer spells them. One table,
// shared by JSON text (json.h) and by text log lines, where a raw line feed
// would start what reads as another record. Stateless, any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorv::util {

// Appends the escape of the control character `c` (below U+0020, or U+007F):
// \b \t \n \f \r for those five, \u00XX (lower-case hex) for the others.
void append_control_escape(std::string& out, unsigned char c);

// Appends `text` with only its control characters (below U+0020, and U+007F)
// escaped by `append_control_escape`; every other byte, '"' and '\' included,
// unchanged, so a text without control characters is appended as it is.
void append_escaping_controls(std::string& out, std::string_view text);

}  // namespace zorv::util
