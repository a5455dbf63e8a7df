// libyaml-cpp, opened on the first YAML file (see yaml_library.cpp).
#pragma once

#include <expected>
#include <string>

namespace zorv {

// Opens libyaml-cpp once; fails with "libyaml-cpp is not available: {why}".
// Thread-safe.
std::expected<void, std::string> yaml_library();

}  // namespace zorv
