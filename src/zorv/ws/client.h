// ws::Client — a WebSocket client connection to one server.
//
// `connect` performs the opening handshake ("ws": plain TCP, default port 80;
// "wss": TLS verified against the system trust store with the URL's host as
// server name, default port 443) and keeps the connection open on the
// client's own executor thread, which also reads what the server sends
// (counted, then dropped) and answers its pings. `send` / `send_text` write
// one binary / text message; `close` sends a close frame, waits for the
// server's answer and ends the connection and the thread. The handshake
// request carries exactly Host, Connection, Upgrade, Sec-WebSocket-Version
// and Sec-WebSocket-Key.
//
// Every wait of a call is bounded by config.connect_timeout seconds (0 counts
// as 10): connecting as a whole, one write, the close handshake.
// Failures are Connection errors ("WebSocket error: Connection error: ..."):
// "Invalid WebSocket URL: {}", "Failed to connect to WebSocket server: {}",
// "Not connected to WebSocket server", "Failed to send message: {}".
// Texts never contain the URL. A failed connect changes no statistic.
//
// Calls are serialised by an internal lock; `is_connected` and the
// statistics getters never wait for them. The connection ends when the client
// is destroyed.
//
// Across fork(): in a child the client is not connected (a `send` fails with
// "Not connected to WebSocket server: the connection belongs to the parent
// process; connect again after fork()") and `connect` makes a connection of
// its own; the statistics carry over. The inherited connection is never
// written, closed towards the server or run there: only the child's copy of
// its socket is closed, and `close` or destroying the client returns at once.
// The parent's connection goes on undisturbed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/base/error.h"

namespace zorv::ws {

struct ClientConfig {
  std::uint64_t heartbeat_interval = 30;  // kept and copied; nothing reads it
  std::uint64_t heartbeat_timeout = 60;   // kept and copied; nothing reads it
  std::uint64_t max_message_size = 65536;  // largest incoming message and frame, in bytes
  std::uint64_t connect_timeout = 10;      // seconds; bounds every wait of a call
  bool auto_reconnect = false;             // kept and copied; nothing reconnects
  std::uint64_t reconnect_interval = 5;    // kept and copied; nothing reads it
};

struct ClientStats {
  std::uint64_t total_connections = 0;  // completed handshakes
  std::uint64_t total_messages_sent = 0;
  std::uint64_t total_messages_received = 0;
  std::uint64_t total_bytes_sent = 0;
  std::uint64_t total_bytes_received = 0;
  std::uint64_t connection_errors = 0;
  std::uint64_t message_errors = 0;
  std::optional<std::uint64_t> last_connected_at;  // Unix seconds of the last handshake
};

class Client {
 public:
  // No network activity and no check of the address.
  Client(std::string server_url, ClientConfig config);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) = delete;

  // Connects unless already connected (then succeeds at once); on success
  // counts one connection and sets last_connected_at.
  Status connect() const;
  // One binary message. Fails "Not connected to WebSocket server" unless
  // connected; a write that fails ends the connection.
  Status send(std::string_view data) const;
  // One text message (the text must be UTF-8), as send.
  Status send_text(std::string_view text) const;
  // Sends a close frame and ends the connection; never fails.
  void close() const;

  bool is_connected() const noexcept;
  // The statistics, or empty when a writer holds or awaits their lock.
  std::optional<ClientStats> try_stats() const;
  ClientStats stats() const;
  const std::string& server_url() const noexcept;
  const ClientConfig& config() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::ws
