// Plain records of the WebSocket subsystem: server settings and statistics,
// the description of one session, and connection events. Values, copied
// freely; no locking of their own (the server keeps its live copies behind
// locks, see server.h and session.h).
#pragma once

#include <cstdint>
#include <string>

namespace zorv::ws {

// Settings of one server. Python sees only `addr` and `port`; C++ callers may
// set the rest (the defaults are what every Python-made server uses).
struct ServerConfig {
  std::string addr = "127.0.0.1";     // IPv4 literal or bracketed IPv6 literal; no host names
  std::uint64_t max_connections = 1000;  // session limit of the server's session manager
  std::uint64_t heartbeat_interval = 30;  // seconds between heartbeat sweeps (0 counts as 1)
  std::uint64_t heartbeat_timeout = 60;   // seconds of silence after which a session is closed
  std::uint64_t max_message_size = 65536;  // largest incoming message, in bytes
  std::uint64_t reserved_limit = 25;       // kept and copied; nothing reads it
  std::uint16_t port = 8080;               // 0: the system picks a free port
};

// Counters of one server.
struct ServerStats {
  std::uint64_t total_connections = 0;
  std::uint64_t active_connections = 0;
  std::uint64_t total_messages_sent = 0;
  std::uint64_t total_messages_received = 0;
  std::uint64_t total_bytes_sent = 0;
  std::uint64_t total_bytes_received = 0;
  std::uint64_t connection_errors = 0;
  std::uint64_t message_errors = 0;
};

// The description of one session. The default record (empty texts, zeros,
// inactive) stands in for a session whose description is busy at listing time.
struct SessionInfo {
  std::string session_id;
  std::string remote_addr;          // "127.0.0.1:50312", "[::1]:50312"
  std::uint64_t connected_at = 0;   // Unix seconds
  std::uint64_t messages_sent = 0;  // messages queued for the peer by send_to_session / broadcast
  std::uint64_t messages_received = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t last_heartbeat = 0;  // Unix seconds of the last frame seen from the peer
  bool is_active = false;            // false once a close has been queued
};

// A connection event. The server does not produce these; Python code builds
// them (ZORVWSEvent and its variant classes).
struct Event {
  enum class Kind { Connected, Disconnected, Message, Error };
  Kind kind = Kind::Connected;
  std::string session_id;
  std::string payload;  // Message: the data bytes; Error: the message text
};

}  // namespace zorv::ws
