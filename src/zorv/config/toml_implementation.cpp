// toml++'s compiled part, built into this library rather than loaded as
// libtomlplusplus at import.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
