// ws/ — WebSocket: the server with its sessions and heartbeat, the session
// manager, the client, and the records and errors they share. Uses: base,
// util, rt, clients. Start reading at server.h, then session.h and client.h.
//
// ws::Server — the WebSocket server: listener, sessions, heartbeat sweep.
//
// `start` binds a TCP listener on the configured IPv4 or bracketed IPv6
// literal and starts the server's own executor (threads it owns), on which
// the accept loop takes every connection as it arrives and runs each opening
// handshake in a task of its own, bounded by kHandshakeTimeout. A connection
// whose upgrade request is good becomes a session (see session.h), registered
// with the server's SessionManager (limit: config.max_connections) before its
// 101 goes out, so a broadcast that follows the 101 reaches it; one over the
// limit is closed right after the handshake with close code 1013. A request
// whose Sec-WebSocket-Key is not one Base64 text of 16 bytes gets 400.
//
// Per session, a reader sees the peer's frames: every frame (pongs included)
// refreshes the session's heartbeat; text and binary messages go into the
// session queue; a close frame, end of stream or protocol error ends the
// session, and so does a message above config.max_message_size (close code
// 1009, reason "Message too large: {} bytes (max: {})") and one the process
// has no memory left to read (close code 1011, reason "Out of memory for the
// message"). A message above 64 KiB is read into pages of its own
// (rt::large_buffers); a reader quiet for 3 s hands them to the process's
// warm set, so an idle peer holds only its connection. The session's task
// takes the queue's items in order: peer text is counted and dropped, peer
// binary is counted and echoed back, our binary messages (broadcast,
// send_to_session) are written to the peer, a close item sends a close frame.
// Answers go to the connection, never back into the queue. A message longer
// than 16 KiB goes out in fragments of 16 KiB, and a control frame (a pong,
// a ping, a close) goes out before the next frame of data, so it waits
// behind one fragment at most and the peer's frames keep being read while
// data is written to it.
//
// Every heartbeat_interval seconds a sweep closes the sessions that for more
// than heartbeat_timeout seconds (monotonic clock) have sent no frame and
// taken no data, and pings the rest (the ping goes ahead of the messages
// queued), so a live peer's pong, or its reading what it is sent, keeps its
// session.
//
// Writes are bounded by progress: a peer that takes no byte of a pending
// write for heartbeat_timeout seconds is dropped (looked at every quarter of
// that, at most every second; see rt::SendProgress for what the kernel shows
// of a slow reader). Once a session begins to end (a close asked for by
// close_session, the sweep or stop; the peer's close, end of stream or
// error) it ends within kCloseTimeout whatever the peer does, and the
// messages still queued for it are dropped; after the peer's close not even
// the rest of a message under way is sent. A dropped connection is reset. A
// slow peer that keeps reading gets every message its queue took.
//
// `stop` closes the listeners at once, ends every connection (sessions are
// asked to close, handshakes under way are dropped), waits until the accept
// loop and every task have ended, which kCloseTimeout bounds, and joins the
// executor; no session is listed afterwards, and a later `start` binds
// again. Destroying the server stops it. The counters and the session
// manager are shared with the tasks; every public member is safe from any
// thread, but `start` and `stop` must not be called from the server's own
// threads.
//
// Across fork(): the threads, sessions and event loops stay in the parent.
// Any use in a child (stop included) first puts an unstarted server of the
// child's own, with the same config, in place of the inherited one, whose
// listeners the child's copies of are closed and whose rest is left alone
// (leaked in the child); the destructor leaves it the same way. So in a
// child stop() returns at once, is_running() is false and no session is
// listed until the child starts its own (binding anew, which fails while the
// parent listens on the port).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/rt/process_fork.h"
#include "zorv/ws/records.h"
#include "zorv/ws/session_manager.h"

namespace zorv::ws {

inline constexpr std::chrono::seconds kHandshakeTimeout{10};
inline constexpr std::chrono::seconds kCloseTimeout{5};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) = delete;

  // Binds "{addr}:{port}" and starts accepting. Fails (nothing changed) with
  // "Invalid address: invalid socket address syntax" when addr is not an IP
  // literal (host names, unbracketed IPv6) and with "Failed to bind: {system
  // text}" when the system refuses the address. A second start while running
  // adds a listener on the address given (normally failing to bind).
  Status start();
  // Stops as described above; returns when everything has ended. Succeeds
  // also on a server that is not running.
  Status stop();

  bool is_running() const noexcept;
  // The ports the listeners are bound to (the system's choice for port 0).
  std::vector<std::uint16_t> local_ports() const;

  // A copy of the counters, or empty when a writer holds or awaits their
  // lock at this instant (never waits).
  std::optional<ServerStats> try_stats() const;
  // A copy of the counters, waiting for the lock.
  ServerStats stats() const;

  // Offers `data` to every session as one binary message (never waits on a
  // full queue), counts one sent message and n * data.size() sent bytes, and
  // returns n, the number of sessions that took it.
  std::uint64_t broadcast(std::string_view data) const;
  // The same without a copy: `data` stays alive and unchanged while
  // `keeper` lives, which the sessions hold until their sends end.
  std::uint64_t broadcast_kept(std::shared_ptr<const void> keeper, std::string_view data) const;
  std::uint64_t active_session_count() const;
  SessionManager& session_manager() const noexcept;
  const ServerConfig& config() const noexcept;

 private:
  std::uint64_t count_broadcast(std::uint64_t sessions, std::size_t size) const;
  struct Impl;
  // This process's server, made anew first in a child.
  Impl& own() const;
  rt::PerProcess<Impl> impl_;
};

}  // namespace zorv::ws
