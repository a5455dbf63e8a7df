// The gRPC server's shared state and its bookkeeping: one serve loop per
// `start` (listener, permits, the idle, reading, waiting and writing lists and
// the room of request bytes) and one record per accepted connection. A
// connection's socket and timers are used only on its strand; the lists and
// the fields marked "Guarded by loop->mu" only under the loop's mutex, which
// the functions named *_locked require. Private to grpc/.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zorv/grpc/server.h"
#include "zorv/rt/child_closed_socket.h"
#include "zorv/rt/large_buffers.h"
#include "zorv/rt/memory_return.h"
#include "zorv/rt/send_progress.h"

namespace zorv::grpc::impl {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Changes the statistics under their lock.
template <class F>
void update(const SharedStats& stats, F&& change) {
  auto s = stats->write();
  change(*s);
}

// A counter that never goes below zero.
inline void lower(std::uint64_t& v) {
  if (v > 0) --v;
}

struct Connection;

// One serve loop: the listener of one `start`, its permits and its state.
struct ServeLoop {
  ServeLoop(asio::io_context& ctx, tcp::acceptor a, const ServerLimits& l)
      : acceptor(std::move(a)),
        retry_timer(ctx),
        limits(l),
        memory(ctx, l.memory_quiet, 5 * l.memory_quiet) {}

  std::mutex mu;  // every use of the acceptor, the flags, the permits and the two lists
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  bool closed = false;  // told to end
  bool ended = false;
  std::uint32_t permits = 0;
  // Connections with no request to serve, oldest first; the oldest is closed
  // when there are more than `limits.max_idle_connections`.
  std::list<std::weak_ptr<Connection>> idle;
  // Connections whose request has arrived, waiting for a permit, in arrival
  // order.
  std::list<std::weak_ptr<Connection>> waiting;
  // The room taken by the bytes of requests being read (as they arrive) and
  // of those waiting for a permit.
  std::size_t pending_bytes = 0;
  // Requests being read that hold room, the one that took it first first,
  // and their share of `pending_bytes`: the first gives way when another
  // request's bytes need room that is not free.
  std::list<std::weak_ptr<Connection>> reading;
  std::size_t reading_bytes = 0;
  // Connections writing a response, the one longest without progress first,
  // and the bytes of their frames. A connection's guard (which owns it)
  // takes it off this list and `waiting` before it goes.
  std::list<std::weak_ptr<Connection>> writing;
  std::size_t writing_bytes = 0;
  std::shared_ptr<rt::FairRwLock<bool>> running;
  SharedStats stats;
  ServiceRegistry registry;
  ServerLimits limits;
  // Told of every large request or response buffer freed.
  rt::MemoryReturn memory;
};

// One accepted connection. Its socket, timers and write watch are used only
// on its strand; the fields below "Guarded by loop->mu" are guarded by the
// loop's mutex.
struct Connection {
  Connection(tcp::socket s, std::shared_ptr<ServeLoop> l)
      : sock(std::move(s)),
        read_watch(sock.get_executor()),
        permit_timer(sock.get_executor()),
        watch_timer(sock.get_executor()),
        loop(std::move(l)) {}

  tcp::socket sock;
  // The read watch: ends a read wait once `read_deadline` has passed.
  asio::steady_timer read_watch;
  std::chrono::steady_clock::time_point read_deadline;
  std::uint64_t read_watch_serial = 0;  // which arming the watch's wake-up belongs to
  bool read_watch_armed = false;
  bool reading_now = false;  // a read wait is under way
  bool read_expired = false;
  std::uint32_t served_since_wait = 0;  // requests served since a read last waited
  asio::steady_timer permit_timer;
  // The write watch: samples what the peer took while a response is written.
  asio::steady_timer watch_timer;
  rt::SendProgress progress;
  std::chrono::steady_clock::time_point last_progress;
  std::uint64_t write_serial = 0;  // which write the watch's samples belong to
  bool writing_now = false;
  std::shared_ptr<ServeLoop> loop;
  // Guarded by loop->mu.
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> idle_pos;
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> wait_pos;
  std::size_t pending_bytes = 0;  // its share of loop->pending_bytes
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> read_pos;
  // Closed to make room for another request's bytes; set under loop->mu,
  // also read on the strand without it.
  std::atomic<bool> room_taken_back{false};
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> write_pos;
  std::size_t write_bytes = 0;
  std::chrono::steady_clock::time_point writing_since;  // its place in `writing`
  bool evicted = false;
  bool granted = false;  // a releasing connection handed its permit over
  bool holds_permit = false;
  // Last, so it is withdrawn before the socket closes.
  rt::ChildClosedSocket child_closed{sock.native_handle()};
};

// Frees `buffer`, telling the memory return when it was large: it may have
// left pages in the heap (a handler's response, say).
void give_back(ServeLoop& loop, std::string& buffer);
// Keeps `block` for reuse or unmaps it (rt::large_buffers); a large request
// body's block is told to the memory return too, since a handler may have
// made copies of it in the heap.
void give_back(ServeLoop& loop, rt::large_buffers::Block& block);
// Lets go of bytes a handler lent, told to the memory return as large ones
// the handler's heap may keep.
void give_back(ServeLoop& loop, LentBytes& lent);

// Requires loop->mu. A loop closed by stop() or by the next start() leaves the
// running flag to them: it ends later, on the serving threads, and lowering
// the flag then could undo what a start() since has raised.
void finish_locked(ServeLoop& loop);

void close_loop(ServeLoop& loop);

// Closes the connection on its own strand, which ends whatever it waits for.
void close_on_strand(const std::shared_ptr<Connection>& c);

// Requires loop->mu. Puts `c` at the young end of the idle list and closes
// the oldest idle connections beyond the bound.
void enter_idle_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c);

// Requires loop->mu. False when the connection was closed for being the oldest idle one.
bool leave_idle_locked(ServeLoop& loop, Connection& c);

// Requires loop->mu. The connection showed activity: it goes to the young end
// of the idle list, so the one closed to make room is the one silent longest.
void touch_idle_locked(ServeLoop& loop, Connection& c);

// Requires loop->mu. The request no longer gives way to others for room: it
// is complete (its room stays until its handler starts) or its connection ends.
void leave_reading_locked(ServeLoop& loop, Connection& c);

// Requires loop->mu. Takes `victim`'s room back: it is refused on its strand.
void take_back_room_locked(ServeLoop& loop, const std::shared_ptr<Connection>& victim);

enum class Room { Taken, Full, TakenBack };

// Requires loop->mu. Makes the room held by `c`'s request, which is still
// being read, `total` bytes: what of it has arrived. When the room is short,
// the requests being read that took their room first give it back (and are
// refused) until it fits. Full, taking nothing, when even that would not do
// (complete requests waiting for a permit hold the rest) or the request alone
// is larger than the room; TakenBack when `c` itself gave way.
Room take_room_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t total);

Room take_room(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t total);

// Requires loop->mu. The request stops being read or waiting (if it did) and
// gives its room back: it runs now, or its connection ends.
void leave_waiting_locked(ServeLoop& loop, Connection& c);

// Requires loop->mu.
void leave_writing_locked(ServeLoop& loop, Connection& c);

// Counts `c`'s frame of `bytes` among the writers, placed by `stalled_at` (when
// its write stopped short); past `max_writing_bytes` the writers stalled
// longest are closed. False when `c` itself stalled longest: it left the
// writers and must end its write.
bool enter_writing(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t bytes,
                   std::chrono::steady_clock::time_point stalled_at);

void release_permit(Connection& c);

enum class Permit { Granted, TooMany, TakenBack, TimedOut, Closed };

// Waits, at most the idle timeout, for one of the loop's permits (handed
// out in arrival order) for a complete request, which keeps the room its
// bytes took while it waits. TooMany at once when `max_pending_requests`
// already wait; TakenBack when its room was taken back before it was
// complete; Closed when the connection was closed meanwhile.
asio::awaitable<Permit> acquire_permit(const std::shared_ptr<Connection>& c);

// Held by a connection task: lowers the connection count, leaves the lists
// and gives a held permit back when the task ends (also when it is destroyed
// unfinished).
struct ConnectionGuard {
  explicit ConnectionGuard(std::shared_ptr<Connection> conn) : c(std::move(conn)) {}
  std::shared_ptr<Connection> c;
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;
  ~ConnectionGuard();
};

// Requires loop->mu. The connection made progress at `when`: it goes to the
// young end of the writers. False when it was closed to make room.
bool note_progress_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c,
                          std::chrono::steady_clock::time_point when);

// What the server's serve loop holds, for tests that must wait until the
// server has read what they sent.
struct ServerInternals {
  static std::shared_ptr<ServeLoop> loop(const GrpcServer& s);
};

struct RoomInUse {
  std::size_t pending_bytes = 0;
  std::size_t reading_bytes = 0;
  std::size_t reading = 0;  // requests being read that hold room
  std::size_t waiting = 0;  // complete requests waiting for a permit
};

// Empty when the server has no serve loop.
std::optional<RoomInUse> room_in_use(const GrpcServer& s);

}  // namespace zorv::grpc::impl
