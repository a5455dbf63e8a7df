// The gRPC server's request reader: any bytes before the blank line are a
// request head or none, never a crash; a head names a service and a method
// that hold no "/"; a response frame carries the message length it was given.
// links: zorv_sub_grpc
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorv/grpc/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find("\r\n\r\n");
  // The server reads the head up to the blank line, or all of it at end of stream.
  for (std::string_view header : {input.substr(0, end), input}) {
    auto head = zorv::grpc::parse_request_head(header);
    if (!head) continue;
    if (head->service.find('/') != std::string::npos || head->method.find('/') != std::string::npos) std::abort();
    if (head->bad_content_length && head->content_length) std::abort();
  }
  const std::string frame = zorv::grpc::grpc_success_response(input);
  const std::size_t at = frame.find("\r\n\r\n") + 4;
  const std::size_t n = (std::size_t(std::uint8_t(frame[at + 1])) << 16) |
                        (std::size_t(std::uint8_t(frame[at + 2])) << 8) | std::uint8_t(frame[at + 3]);
  if (frame[at] != '\0' || n != size) std::abort();
  (void)zorv::grpc::grpc_error_response(input);
  return 0;
}
