// The gRPC server's own wire format (plain TCP, not HTTP/2).
//
// A request is text lines, one of them holding ":path /{service}/{method}",
// ended by a blank line ("\r\n\r\n"), then the raw body: `content-length`
// bytes when a "content-length: N" line is given, else the rest of what has
// arrived. A response is the header "HTTP/2.0 200 OK\r\ncontent-type:
// application/grpc\r\n\r\n" followed by either 0x00, a 24-bit big-endian
// length, the message and "\r\ngrpc-status: 0\r\n\r\n" (success) or
// "\r\ngrpc-status: 2\r\ngrpc-message: {text}\r\n\r\n" (error). A request
// the server refuses before its handler runs gets the error form with the
// status that names the cause (4 deadline exceeded, 8 resource exhausted).
// Stateless functions, any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/rt/large_buffers.h"

namespace zorv::grpc {

// Messages of this many bytes or more do not fit the 24-bit length field.
inline constexpr std::size_t kMaxResponseMessage = std::size_t{1} << 24;

// gRPC status codes of the error form.
inline constexpr int kStatusUnknown = 2;
inline constexpr int kStatusDeadlineExceeded = 4;
inline constexpr int kStatusResourceExhausted = 8;

std::string grpc_success_response(std::string_view message);
// `status` is one of the single-digit codes above.
std::string grpc_error_response(std::string_view text, int status = kStatusUnknown);

// Bytes that lie in memory of another owner, written from where they lie:
// `keeper` holds that memory until the last copy of it goes, on whichever
// thread that is.
struct LentBytes {
  std::string_view bytes;
  std::shared_ptr<const void> keeper;
};

// A response as the parts a gathering write sends, so that a message is
// written from where it lies instead of being copied into one frame.
struct ResponseFrame {
  std::string head;   // the header and the message's length prefix, or a whole error frame
  std::string message;
  std::string_view tail;  // the success trailer, or empty
  rt::large_buffers::Block block;  // the message instead, when it lies in a block of its own
  LentBytes lent;                  // or when its owner lends it
  std::size_t size() const noexcept {
    return head.size() + message.size() + block.size() + lent.bytes.size() + tail.size();
  }
};
ResponseFrame grpc_success_frame(std::string message);
ResponseFrame grpc_success_frame(rt::large_buffers::Block message);
ResponseFrame grpc_success_frame(LentBytes message);
ResponseFrame grpc_error_frame(std::string_view text, int status = kStatusUnknown);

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
