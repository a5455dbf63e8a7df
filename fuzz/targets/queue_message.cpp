// The queue message reader (what a Redis list element or an AMQP body holds):
// any bytes are read or refused; a message it reads writes back and reads
// again as the same message.
// links: zorv_sub_queue
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorv/queue/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = zorv::queue::message_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  auto text = zorv::queue::message_to_json(*m);
  if (!text) return 0;
  auto again = zorv::queue::message_from_json(*text);
  if (!again || again->id != m->id || again->payload != m->payload) std::abort();
  return 0;
}
