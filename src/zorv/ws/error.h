// WebSocket errors: the subsystem's three kinds and their conversion.
//
// Every failure of the server, the session manager and the client is built as
// a WsError and handed to callers at once as a zorv::Error of kind Other whose
// text is "WebSocket error: " followed by the WsError's text, e.g.
// "WebSocket error: Server error: Failed to bind: Address already in use".
#pragma once

#include <string>

#include "zorv/base/error.h"

namespace zorv::ws {

enum class WsErrorKind { Server, Session, Connection };

struct WsError {
  WsErrorKind kind;
  std::string detail;

  // "Server error: {}", "Session error: {}" or "Connection error: {}".
  std::string text() const;
  // Kind Other, "WebSocket error: " + text().
  Error to_error() const;
};

inline Error server_error(std::string detail) { return WsError{WsErrorKind::Server, std::move(detail)}.to_error(); }
inline Error session_error(std::string detail) { return WsError{WsErrorKind::Session, std::move(detail)}.to_error(); }
inline Error connection_error(std::string detail) {
  return WsError{WsErrorKind::Connection, std::move(detail)}.to_error();
}

// The inner text of an oversized incoming message (carried as a Session error).
std::string message_too_large_text(std::uint64_t size, std::uint64_t max);

}  // namespace zorv::ws
