/*
 * Turns a failure's kind and detail into the text callers see, the kind choosing the prefix.
 */
#include "zorv/ws/error.h"


namespace zorv::ws {

std::string WsError::text() const {
  switch (kind) {
    case WsErrorKind::Server:
      return "Server error: " + detail;
    case WsErrorKind::Session:
      return "Session error: " + detail;
    case WsErrorKind::Connection:
    // A value outside the enum also gets the connection text, so every path returns.
    default:
      return "Connection error: " + detail;
  }
}

Error WsError::to_error() const { return Error::other("WebSocket error: " + text()); }

std::string message_too_large_text(std::uint64_t size, std::uint64_t max) {
  return "Message too large: " + std::to_string(size) + " bytes (max: " + std::to_string(max) + ")";
}

}  // namespace zorv::ws
