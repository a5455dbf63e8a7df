#include "zorv/grpc/impl/serve_loop.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zorv/rt/large_buffers.h"

namespace zorv::grpc::impl {

void give_back(ServeLoop& loop, std::string& buffer) {
  loop.memory.released(buffer.capacity());
  std::string().swap(buffer);
}

void give_back(ServeLoop& loop, rt::large_buffers::Block& block) {
  loop.memory.released(block.capacity());
  rt::large_buffers::give_back(block);
}

void give_back(ServeLoop& loop, LentBytes& lent) {
  if (!lent.keeper) return;
  loop.memory.released(lent.bytes.size());
  lent = LentBytes{};
}

// Requires loop->mu. A loop closed by stop() or by the next start() leaves the
// running flag to them: it ends later, on the serving threads, and lowering
// the flag then could undo what a start() since has raised.
void finish_locked(ServeLoop& loop) {
  if (loop.ended) return;
  loop.ended = true;
  if (!loop.closed) *loop.running->write() = false;
}

void close_loop(ServeLoop& loop) {
  std::lock_guard l(loop.mu);
  loop.closed = true;
  boost::system::error_code ignored;
  // Ends listening at once: closed from outside the serving threads, the
  // socket could stay listening for seconds while the kernel still held it.
  if (loop.acceptor.is_open()) ::shutdown(loop.acceptor.native_handle(), SHUT_RDWR);
  loop.acceptor.close(ignored);
  loop.retry_timer.cancel();
}

// Closes the connection on its own strand, which ends whatever it waits for.
void close_on_strand(const std::shared_ptr<Connection>& c) {
  asio::post(c->sock.get_executor(), [c] {
    boost::system::error_code ignored;
    c->sock.close(ignored);
    c->read_watch.cancel();
    c->permit_timer.cancel();
    c->watch_timer.cancel();
  });
}

// Requires loop->mu. Puts `c` at the young end of the idle list and closes
// the oldest idle connections beyond the bound.
void enter_idle_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c) {
  c->idle_pos = loop.idle.insert(loop.idle.end(), c);
  while (loop.idle.size() > loop.limits.max_idle_connections) {
    std::shared_ptr<Connection> oldest = loop.idle.front().lock();
    loop.idle.pop_front();
    if (!oldest) continue;
    oldest->idle_pos.reset();
    oldest->evicted = true;
    close_on_strand(oldest);
  }
}

// Requires loop->mu. False when the connection was closed for being the oldest idle one.
bool leave_idle_locked(ServeLoop& loop, Connection& c) {
  if (c.idle_pos) {
    loop.idle.erase(*c.idle_pos);
    c.idle_pos.reset();
  }
  return !c.evicted;
}

// Requires loop->mu. The connection showed activity: it goes to the young end
// of the idle list, so the one closed to make room is the one silent longest.
void touch_idle_locked(ServeLoop& loop, Connection& c) {
  if (c.idle_pos) loop.idle.splice(loop.idle.end(), loop.idle, *c.idle_pos);
}

// Requires loop->mu. The request no longer gives way to others for room: it
// is complete (its room stays until its handler starts) or its connection ends.
void leave_reading_locked(ServeLoop& loop, Connection& c) {
  if (!c.read_pos) return;
  loop.reading.erase(*c.read_pos);
  c.read_pos.reset();
  loop.reading_bytes -= c.pending_bytes;
}

// Requires loop->mu. Takes `victim`'s room back: it is refused on its strand.
void take_back_room_locked(ServeLoop& loop, const std::shared_ptr<Connection>& victim) {
  leave_reading_locked(loop, *victim);
  loop.pending_bytes -= victim->pending_bytes;
  victim->pending_bytes = 0;
  victim->room_taken_back = true;
  asio::post(victim->sock.get_executor(), [victim] {
    boost::system::error_code ignored;
    if (victim->reading_now) victim->sock.cancel(ignored);
  });
}


// Requires loop->mu. Makes the room held by `c`'s request, which is still
// being read, `total` bytes: what of it has arrived. When the room is short,
// the requests being read that took their room first give it back (and are
// refused) until it fits. Full, taking nothing, when even that would not do
// (complete requests waiting for a permit hold the rest) or the request alone
// is larger than the room; TakenBack when `c` itself gave way.
Room take_room_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t total) {
  if (c->room_taken_back) return Room::TakenBack;
  touch_idle_locked(loop, *c);
  if (total <= c->pending_bytes) return Room::Taken;
  const std::size_t more = total - c->pending_bytes;
  const std::size_t cap = loop.limits.max_pending_bytes;
  if (total > cap) return Room::Full;
  const std::size_t others = loop.reading_bytes - (c->read_pos ? c->pending_bytes : 0);
  if (more > cap - loop.pending_bytes + others) return Room::Full;
  for (auto it = loop.reading.begin(); it != loop.reading.end() && more > cap - loop.pending_bytes;) {
    std::shared_ptr<Connection> victim = it->lock();
    if (victim == c) {
      ++it;
      continue;
    }
    ++it;
    take_back_room_locked(loop, victim);
  }
  if (!c->read_pos) c->read_pos = loop.reading.insert(loop.reading.end(), c);
  c->pending_bytes += more;
  loop.pending_bytes += more;
  loop.reading_bytes += more;
  return Room::Taken;
}

Room take_room(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t total) {
  std::lock_guard l(loop.mu);
  return take_room_locked(loop, c, total);
}

// Requires loop->mu. The request stops being read or waiting (if it did) and
// gives its room back: it runs now, or its connection ends.
void leave_waiting_locked(ServeLoop& loop, Connection& c) {
  leave_reading_locked(loop, c);
  if (c.wait_pos) {
    loop.waiting.erase(*c.wait_pos);
    c.wait_pos.reset();
  }
  loop.pending_bytes -= c.pending_bytes;
  c.pending_bytes = 0;
}

// Requires loop->mu.
void leave_writing_locked(ServeLoop& loop, Connection& c) {
  if (!c.write_pos) return;
  loop.writing.erase(*c.write_pos);
  c.write_pos.reset();
  loop.writing_bytes -= c.write_bytes;
}

// Requires loop->mu. Puts `c` in `writing` after every writer whose last
// progress came no later than `since`. The time is read before the lock is
// taken, so a writer kept from the lock (preempted, or behind another thread)
// still takes its place by when its write stalled, not by when it got in.
void place_writer_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c,
                         std::chrono::steady_clock::time_point since) {
  auto pos = loop.writing.end();
  while (pos != loop.writing.begin()) {
    std::shared_ptr<Connection> other = std::prev(pos)->lock();
    if (other != c && (!other || other->writing_since <= since)) break;
    --pos;
  }
  c->writing_since = since;
  if (c->write_pos) {
    loop.writing.splice(pos, loop.writing, *c->write_pos);
  } else {
    c->write_pos = loop.writing.insert(pos, c);
  }
}

bool enter_writing(ServeLoop& loop, const std::shared_ptr<Connection>& c, std::size_t bytes,
                   std::chrono::steady_clock::time_point stalled_at) {
  std::lock_guard l(loop.mu);
  place_writer_locked(loop, c, stalled_at);
  c->write_bytes = bytes;
  loop.writing_bytes += bytes;
  while (loop.writing_bytes > loop.limits.max_writing_bytes) {
    std::shared_ptr<Connection> stalled = loop.writing.front().lock();
    leave_writing_locked(loop, *stalled);
    // This writer stalled first: it is the one to go, and it ends its own write.
    if (stalled == c) return false;
    close_on_strand(stalled);
  }
  return true;
}

void release_permit(Connection& c) {
  ServeLoop& loop = *c.loop;
  std::lock_guard l(loop.mu);
  if (!c.holds_permit) return;
  c.holds_permit = false;
  while (!loop.waiting.empty()) {
    std::shared_ptr<Connection> next = loop.waiting.front().lock();
    if (!next) {
      loop.waiting.pop_front();
      continue;
    }
    leave_waiting_locked(loop, *next);
    next->granted = true;
    asio::post(next->sock.get_executor(), [next] { next->permit_timer.cancel(); });
    return;
  }
  ++loop.permits;
}


// Waits, at most the idle timeout, for one of the loop's permits (handed
// out in arrival order) for a complete request, which keeps the room its
// bytes took while it waits. TooMany at once when `max_pending_requests`
// already wait; TakenBack when its room was taken back before it was
// complete; Closed when the connection was closed meanwhile.
asio::awaitable<Permit> acquire_permit(const std::shared_ptr<Connection>& c) {
  ServeLoop& loop = *c->loop;
  {
    std::lock_guard l(loop.mu);
    if (c->room_taken_back) co_return Permit::TakenBack;
    if (!leave_idle_locked(loop, *c)) co_return Permit::Closed;
    leave_reading_locked(loop, *c);
    if (loop.permits > 0 && loop.waiting.empty()) {
      --loop.permits;
      c->holds_permit = true;
      leave_waiting_locked(loop, *c);
      co_return Permit::Granted;
    }
    if (loop.waiting.size() >= loop.limits.max_pending_requests) co_return Permit::TooMany;
    c->granted = false;
    c->wait_pos = loop.waiting.insert(loop.waiting.end(), c);
  }
  const auto deadline = std::chrono::steady_clock::now() + loop.limits.idle;
  for (;;) {
    c->permit_timer.expires_at(deadline);
    co_await c->permit_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    std::lock_guard l(loop.mu);
    if (c->granted) {
      c->granted = false;
      c->holds_permit = true;
      co_return Permit::Granted;
    }
    const bool open = c->sock.is_open();
    if (!open || std::chrono::steady_clock::now() >= deadline) {
      leave_waiting_locked(loop, *c);
      co_return open ? Permit::TimedOut : Permit::Closed;
    }
  }
}

ConnectionGuard::~ConnectionGuard() {
  // The read watch holds the connection: it must not keep it open.
  c->read_watch.cancel();
  ServeLoop& loop = *c->loop;
  update(loop.stats, [](GrpcStats& s) { lower(s.active_connections); });
  {
    std::lock_guard l(loop.mu);
    leave_idle_locked(loop, *c);
    leave_waiting_locked(loop, *c);
    leave_writing_locked(loop, *c);
    if (c->granted) {  // handed over after the task stopped waiting
      c->granted = false;
      c->holds_permit = true;
    }
  }
  release_permit(*c);
}

// Requires loop->mu. The connection made progress: it goes to the young end
// of the writers. False when it was closed to make room.
bool note_progress_locked(ServeLoop& loop, const std::shared_ptr<Connection>& c,
                          std::chrono::steady_clock::time_point when) {
  if (!c->write_pos) return false;
  place_writer_locked(loop, c, when);
  return true;
}

std::optional<RoomInUse> room_in_use(const GrpcServer& s) {
  std::shared_ptr<ServeLoop> loop = ServerInternals::loop(s);
  if (!loop) return std::nullopt;
  std::lock_guard l(loop->mu);
  return RoomInUse{loop->pending_bytes, loop->reading_bytes, loop->reading.size(), loop->waiting.size()};
}

}  // namespace zorv::grpc::impl
