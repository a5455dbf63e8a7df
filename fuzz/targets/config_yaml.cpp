// Configuration flattening of YAML files: any bytes are flattened or refused as
// malformed, never a crash, a hang or runaway memory.
// links: zorv_sub_config
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorv/config/flatten.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zorv::Config config;
  (void)zorv::parse_and_flatten(zorv::ConfigFormat::Yaml, std::string_view(reinterpret_cast<const char*>(data), size),
                                config);
  return 0;
}
