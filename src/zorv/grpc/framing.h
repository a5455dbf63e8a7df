// The gRPC server's own wire format (plain TCP, not HTTP/2).
//
// A request is text lines, one of them holding ":path /{service}/{method}",
// ended by a blank line ("\r\n\r\n"), then the raw body: `content-length`
// bytes when a "content-length: N" line is given, else the rest of what has
// arrived. A response is the header "HTTP/2.0 200 OK\r\ncontent-type:
// application/grpc\r\n\r\n" followed by either 0x00, a 24-bit big-endian
// length, the message and "\r\ngrpc-status: 0\r\n\r\n" (success) or
// "\r\ngrpc-status: 2\r\ngrpc-message: {text}\r\n\r\n" (error).
// Stateless functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::grpc {

// Messages of this many bytes or more do not fit the 24-bit length field.
inline constexpr std::size_t kMaxResponseMessage = std::size_t{1} << 24;

std::string grpc_success_response(std::string_view message);
std::string grpc_error_response(std::string_view text);

struct RequestHead {
  std::string service;
  std::string method;
  std::optional<std::size_t> content_length;  // a valid "content-length" line
  bool bad_content_length = false;            // such a line that is no number
};

// Reads the header text (the bytes before the blank line; invalid UTF-8
// becomes U+FFFD). The first line containing ":path" whose second
// white-space separated token, without its leading slashes, splits at "/"
// into exactly two pieces names the service and method. Empty when no line
// does.
std::optional<RequestHead> parse_request_head(std::string_view header);

}  // namespace zorv::grpc
