// toml++'s compiled part, built into this library rather than loaded as
// libtomlplusplus at import.
//
// The parser's internal asserts stay off in every build type, as in release:
// some malformed documents (an array closed by "}") reach one of them in
// debug builds, while the parser itself goes on to report its error.
#define TOML_ASSERT(expr) static_cast<void>(0)
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
