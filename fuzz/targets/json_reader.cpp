// The strict JSON reader: any bytes are read or refused, never a crash or
// a hang; what it reads, the writer writes back and the reader reads again.
// links: zorv_sub_util
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zorv/util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = zorv::util::json_parse(text);
  if (!doc) return 0;
  auto again = zorv::util::json_parse(zorv::util::json_compact(*doc));
  if (!again) std::abort();  // the writer wrote something the reader refuses
  return 0;
}
