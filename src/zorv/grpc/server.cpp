#include "zorv/grpc/server.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "zorv/grpc/error.h"
#include "zorv/grpc/framing.h"
#include "zorv/grpc/impl/serve_loop.h"
#include "zorv/rt/executor.h"
#include "zorv/rt/large_buffers.h"
#include "zorv/rt/memory_return.h"
#include "zorv/rt/fork_safe_lock.h"
#include "zorv/rt/process_fork.h"
#include "zorv/rt/send_progress.h"
#include "zorv/util/saturating.h"

namespace zorv::grpc {
namespace {

using namespace impl;

// Header bytes read before a blank line must have come.
constexpr std::size_t kMaxHeader = 64 * 1024;
// A failed accept (descriptors exhausted, say) is retried after this pause
// rather than at once, which would spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

std::size_t worker_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n, 2, 4);
}

// "a.b.c.d:port" or "[v6]:port"; host names are not looked up.
std::optional<tcp::endpoint> parse_socket_address(std::string_view text) {
  std::string_view host;
  std::string_view port;
  bool v6 = false;
  if (text.starts_with('[')) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    v6 = true;
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  std::uint16_t number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) return std::nullopt;
  boost::system::error_code bad;
  asio::ip::address address;
  if (v6)
    address = asio::ip::make_address_v6(std::string(host), bad);
  else
    address = asio::ip::make_address_v4(std::string(host), bad);
  if (bad) return std::nullopt;
  return tcp::endpoint(address, number);
}

// The read watch. Each arming supersedes the one before; a wake-up before
// the deadline (which only moved later since) arms again for it, and one
// after it ends the read wait under way, if any.
void arm_read_watch(const std::shared_ptr<Connection>& c) {
  c->read_watch_armed = true;
  c->read_watch.expires_at(c->read_deadline);
  c->read_watch.async_wait([c, serial = ++c->read_watch_serial](boost::system::error_code ec) {
    if (serial != c->read_watch_serial) return;
    c->read_watch_armed = false;
    if (ec || !c->sock.is_open()) return;
    if (std::chrono::steady_clock::now() < c->read_deadline) {
      arm_read_watch(c);
      return;
    }
    if (!c->reading_now) return;
    c->read_expired = true;
    boost::system::error_code ignored;
    c->sock.cancel(ignored);
  });
}

// Reads must end by `t`. Moving the deadline later costs nothing (the watch
// sees it when it wakes); moving it earlier arms the watch again.
void set_read_deadline(const std::shared_ptr<Connection>& c, std::chrono::steady_clock::time_point t) {
  const bool earlier = !c->read_watch_armed || t < c->read_deadline;
  c->read_deadline = t;
  if (earlier) arm_read_watch(c);
}

enum class ReadResult { Data, Eof, Failed, TimedOut, TakenBack, OutOfMemory };

// Receives with `receive` (one non-blocking call that returns what recv
// returns) what has arrived, waiting for readiness when nothing has, until
// the read deadline. A wait may resume on another thread, so `receive` picks
// its buffer when it is called.
template <class Receive>
asio::awaitable<ReadResult> read_ready(const std::shared_ptr<Connection>& c, Receive receive) {
  for (;;) {
    if (c->room_taken_back) co_return ReadResult::TakenBack;
    const ssize_t n = receive();
    if (n > 0) co_return ReadResult::Data;
    if (n == 0) co_return ReadResult::Eof;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return ReadResult::Failed;
    c->reading_now = true;
    c->served_since_wait = 0;
    auto [ec] = co_await c->sock.async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    c->reading_now = false;
    if (c->room_taken_back) co_return ReadResult::TakenBack;
    if (c->read_expired) co_return ReadResult::TimedOut;
    if (ec) co_return ReadResult::Failed;
  }
}

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint32_t kServedBeforeYield = 16;

// Small reads (heads, small requests, dropped bytes) land in this thread's
// chunk first: one such buffer per thread instead of one per connection.
char* thread_chunk() {
  thread_local std::vector<char> chunk(kChunk);
  return chunk.data();
}

// Appends what arrives (up to a chunk) to `buf`.
asio::awaitable<ReadResult> read_chunk(const std::shared_ptr<Connection>& c, std::string& buf) {
  const int fd = c->sock.native_handle();
  return read_ready(c, [fd, &buf] {
    char* chunk = thread_chunk();
    const ssize_t n = ::recv(fd, chunk, kChunk, MSG_DONTWAIT);
    if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
    return n;
  });
}

// The bytes of the request being read: in a string while they are few, in a
// block of its own (rt::large_buffers) for a body of a mebibyte or more, so
// that a large body never sits in the heap. The block is mapped for the whole
// body at once: only the pages its bytes reach become resident, and a cold
// call faults in its pages once instead of copying through buffers that
// double. Where fresh pages are small, what they hold is what was written, so
// a large body goes to its block from its first bytes; where they are huge,
// the first byte written to one holds 2 MiB, so only once it has half a
// mebibyte.
struct RequestBytes {
  std::string text;
  rt::large_buffers::Block block;
  // Declared after the block: its faults end before the block goes.
  rt::large_buffers::FaultAhead ahead;

  // What the bytes hold: what arrived, or the pages faulted in ahead of it;
  // in a block of huge pages, up to the end of the huge page that ends in.
  std::size_t held() const noexcept {
    const std::size_t n = std::max(size(), ahead.reached());
    if (!in_block() || !rt::large_buffers::fresh_pages_are_huge()) return n;
    return rt::large_buffers::resident_bound(data(), n, capacity());
  }
  void give_block_back(ServeLoop& loop) {
    ahead.finish();
    give_back(loop, block);
  }
  bool in_block() const noexcept { return block.capacity() > 0; }
  std::size_t size() const noexcept { return in_block() ? block.size() : text.size(); }
  std::size_t capacity() const noexcept { return in_block() ? block.capacity() : text.capacity(); }
  const char* data() const noexcept { return in_block() ? block.data() : text.data(); }
  std::string_view view() const noexcept { return in_block() ? block.view() : std::string_view(text); }
};

// A block's pages not yet faulted in are, ahead of the body's bytes, as far as
// twice what arrived and as much again, up to this much more
// (rt::large_buffers::FaultAhead): a few threads fault fresh memory in faster
// than the reads would, one page at a time, and a peer that trickles still
// holds at most three times what it sent.
constexpr std::size_t kFaultLead = std::size_t{2} << 20;

// For a body of `total` bytes of which `size` arrived and `queued` more wait
// in the socket, which the peer has sent: those too, so that the read that
// takes them meets pages faulted in by several threads. In whole steps of the
// block, which starts on a huge page. A step is a huge page where fresh memory
// has them, else a mebibyte: the few threads for it start together, where a
// thread for each small piece that a read adds would cost the reader more
// than the faults it saves.
void fault_ahead(rt::large_buffers::FaultAhead& ahead, const rt::large_buffers::Block& block, std::size_t size,
                 std::size_t queued, std::size_t total) {
  const std::size_t step = std::max(rt::large_buffers::FaultAhead::piece(), rt::large_buffers::kLarge);
  const std::size_t far = std::max(2 * size + std::min(kFaultLead, size), size + queued);
  ahead.reach(block, std::min(total, far / step * step));
}

// The bytes waiting to be read on `fd`; 0 when it cannot tell.
std::size_t queued_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Reads of a body go straight to the end of `bytes`, whose capacity grows (at
// most doubling, never past `total`) as the bytes arrive, up to a block for
// all of `total` (RequestBytes). OutOfMemory when the system has no room for it.
asio::awaitable<ReadResult> read_body(const std::shared_ptr<Connection>& c, RequestBytes& bytes, std::size_t total) {
  const std::size_t size = bytes.size();
  const bool needs_room = bytes.capacity() < total && bytes.capacity() - size < kChunk;
  const std::size_t capacity = std::min(total, std::max(size + kChunk, 2 * size));
  const bool to_block = rt::large_buffers::fresh_pages_are_huge() ? needs_room && capacity >= rt::large_buffers::kLarge
                                                                  : !bytes.in_block() && total >= rt::large_buffers::kLarge;
  const int fd = c->sock.native_handle();
  if (to_block) {
    rt::large_buffers::Block grown = rt::large_buffers::take(total, rt::large_buffers::Pages::Huge);
    if (grown.capacity() == 0) co_return ReadResult::OutOfMemory;
    // Fresh pages are faulted in beside the copy of what arrived.
    fault_ahead(bytes.ahead, grown, size, queued_bytes(fd), total);
    grown.append(bytes.view());
    std::string().swap(bytes.text);
    bytes.block = std::move(grown);
  } else if (needs_room) {
    // Made anew: reserve() on a string in use may round up to twice what it had.
    std::string grown;
    try {
      grown.reserve(capacity);
    } catch (const std::bad_alloc&) {
      co_return ReadResult::OutOfMemory;
    }
    grown.append(bytes.text);
    bytes.text.swap(grown);
  }
  const std::size_t room = std::min(total, bytes.capacity()) - size;
  std::size_t got = 0;
  char* into = nullptr;
  if (bytes.in_block()) {
    if (std::max(bytes.ahead.reached(), bytes.block.faulted()) < total)
      fault_ahead(bytes.ahead, bytes.block, size, queued_bytes(fd), total);
    into = bytes.block.data() + size;
  } else {
    // The bytes past `size` are written by the receive before the string's
    // end moves over them for good.
    bytes.text.resize_and_overwrite(size + room, [](char*, std::size_t n) { return n; });
    into = bytes.text.data() + size;
  }
  ReadResult r = co_await read_ready(c, [&] {
    const ssize_t n = ::recv(fd, into, room, MSG_DONTWAIT);
    if (n > 0) got = static_cast<std::size_t>(n);
    return n;
  });
  if (bytes.in_block())
    bytes.block.set_size(size + got);
  else
    bytes.text.resize(size + got);
  co_return r;
}

// Reads and drops what arrives, until the read deadline or the end.
asio::awaitable<void> drop_input(const std::shared_ptr<Connection>& c) {
  const int fd = c->sock.native_handle();
  while (co_await read_ready(c, [fd] { return ::recv(fd, thread_chunk(), kChunk, MSG_DONTWAIT); }) ==
         ReadResult::Data) {
  }
}

// While write `serial` is pending, samples every progress_sample_interval
// what the peer has taken; a peer that took no byte for the write bound has
// its socket closed, which ends the write. The write itself is never raced
// against a timer, so no completed part of it can be lost.
void watch_write(const std::shared_ptr<Connection>& c, std::uint64_t serial) {
  const auto bound = std::chrono::steady_clock::duration(c->loop->limits.write);
  c->watch_timer.expires_after(rt::progress_sample_interval(bound));
  c->watch_timer.async_wait([c, serial, bound](boost::system::error_code ec) {
    if (ec || !c->writing_now || c->write_serial != serial || !c->sock.is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    if (c->progress.advanced(c->sock.native_handle())) {
      c->last_progress = now;
      std::lock_guard l(c->loop->mu);
      note_progress_locked(*c->loop, c, now);
    } else if (now - c->last_progress >= bound) {
      boost::system::error_code ignored;
      c->sock.close(ignored);
      return;
    }
    watch_write(c, serial);
  });
}

// The parts of `frame` not yet written after `done` bytes of it.
using FrameParts = std::array<asio::const_buffer, 5>;

FrameParts unwritten(const ResponseFrame& frame, std::size_t done) {
  FrameParts parts{asio::buffer(frame.head), asio::buffer(frame.message),
                                          asio::buffer(frame.block.data(), frame.block.size()),
                                          asio::buffer(frame.lent.bytes.data(), frame.lent.bytes.size()),
                                          asio::buffer(frame.tail)};
  for (asio::const_buffer& part : parts) {
    const std::size_t skip = std::min(done, part.size());
    part += skip;
    done -= skip;
  }
  return parts;
}

// Writes what the socket takes now without waiting; the bytes written.
std::size_t write_now(Connection& c, const ResponseFrame& frame, std::size_t done) {
  const FrameParts parts = unwritten(frame, done);
  iovec iov[std::tuple_size_v<FrameParts>];
  msghdr msg{};
  for (const asio::const_buffer& part : parts) {
    if (part.size() == 0) continue;
    iov[msg.msg_iovlen++] = iovec{const_cast<void*>(part.data()), part.size()};
  }
  msg.msg_iov = iov;
  const ssize_t n = ::sendmsg(c.sock.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Writes the whole frame; false when the peer took no byte of it for the
// write bound (seen within one sampling interval after it), or the
// connection failed or was closed. A frame the socket takes at once is done
// there. Otherwise progress is what the peer's kernel acknowledged, or a part
// of the frame the socket took; while it writes, the frame counts towards
// `max_writing_bytes`: past that bound the writers that have gone longest
// without progress are closed to make room.
asio::awaitable<bool> write_frame(const std::shared_ptr<Connection>& c, const ResponseFrame& frame) {
  std::size_t done = write_now(*c, frame, 0);
  if (done == frame.size()) co_return true;
  ServeLoop& loop = *c->loop;
  c->last_progress = std::chrono::steady_clock::now();
  if (!enter_writing(loop, c, frame.size(), c->last_progress)) {
    close_on_strand(c);
    co_return false;
  }
  c->progress.restart(c->sock.native_handle());
  c->writing_now = true;
  watch_write(c, ++c->write_serial);
  bool ok = true;
  while (done < frame.size()) {
    auto [ec, n] = co_await c->sock.async_write_some(unwritten(frame, done), asio::as_tuple(asio::use_awaitable));
    done += n;
    if (ec) {
      ok = false;
      break;
    }
    c->last_progress = std::chrono::steady_clock::now();
    std::lock_guard l(loop.mu);
    if (!note_progress_locked(loop, c, c->last_progress)) {
      ok = false;
      break;
    }
  }
  c->writing_now = false;
  c->watch_timer.cancel();
  std::lock_guard l(loop.mu);
  leave_writing_locked(loop, *c);
  co_return ok;
}

// How long a refused peer's further bytes are read and dropped after its
// answer, so that closing does not reset the connection before it has read it.
constexpr std::chrono::milliseconds kRefusalLinger{1'000};

// Tells the peer why its request was refused, then ends the connection: the
// answer, the end of our sending, and what the peer still sends read and
// dropped for a short while.
asio::awaitable<void> refuse(const std::shared_ptr<Connection>& c, int status, std::string_view message) {
  update(c->loop->stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
  {
    std::lock_guard l(c->loop->mu);
    leave_waiting_locked(*c->loop, *c);
  }
  if (!c->sock.is_open() || !co_await write_frame(c, grpc_error_frame(message, status))) co_return;
  boost::system::error_code ignored;
  c->sock.shutdown(tcp::socket::shutdown_send, ignored);
  c->room_taken_back = false;  // what is dropped now takes no room
  c->read_expired = false;
  set_read_deadline(c, std::chrono::steady_clock::now() + kRefusalLinger);
  co_await drop_input(c);
}

std::string millis(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

// One request: look the service up, call its handler, frame the outcome.
ResponseFrame process(const RequestHead& head, std::string_view body, const ServeLoop& loop) {
  std::shared_ptr<ServiceHandler> handler = loop.registry.get_handler(head.service);
  if (!handler) {
    update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
    return grpc_error_frame(GrpcError::service_not_found(head.service).display());
  }
  update(loop.stats, [&](GrpcStats& s) {
    util::saturating_increment(s.requests_received);
    s.bytes_received = util::saturating_add<std::uint64_t>(s.bytes_received, body.size());
    util::saturating_increment(s.active_connections);
  });
  // A handler, or the answer it made, that found no memory is refused as
  // the server's own shortage is: status 8.
  int status = kStatusUnknown;
  auto call = [&]() -> Result<ServiceHandler::Reply> {
    try {
      return handler->reply(head.method, body);
    } catch (const std::bad_alloc&) {
      status = kStatusResourceExhausted;
      return fail(Error::other("Out of memory for the handler's answer"));
    } catch (const std::exception& e) {
      return fail(Error::other(std::string("the handler failed: ") + e.what()));
    }
  };
  Result<ServiceHandler::Reply> response = call();
  if (response && response->size() >= kMaxResponseMessage)
    response = fail(Error::other("Response too large: " + std::to_string(response->size()) +
                                 " bytes (max: " + std::to_string(kMaxResponseMessage - 1) + ")"));
  if (response) {
    update(loop.stats, [&](GrpcStats& s) {
      util::saturating_increment(s.requests_completed);
      s.bytes_sent = util::saturating_add<std::uint64_t>(s.bytes_sent, response->size());
      lower(s.active_connections);
    });
    if (response->block.capacity() > 0) return grpc_success_frame(std::move(response->block));
    if (response->lent.keeper) return grpc_success_frame(std::move(response->lent));
    return grpc_success_frame(std::move(response->text));
  }
  update(loop.stats, [](GrpcStats& s) {
    util::saturating_increment(s.requests_failed);
    lower(s.active_connections);
  });
  return grpc_error_frame(response.error().message(), status);
}

// Why a request that did not reach its handler was refused: its status and message.
struct Refusal {
  int status;
  std::string message;
};

Refusal room_refusal() {
  return {kStatusResourceExhausted, "Server busy: no room for the request's bytes, try again later"};
}

// The refusal for a read that ended `r` while a request was under way, if
// the peer is to be told (an end or failure of the connection is not).
std::optional<Refusal> read_refusal(ReadResult r, std::string_view what, std::chrono::milliseconds bound) {
  if (r == ReadResult::TakenBack) return room_refusal();
  if (r == ReadResult::OutOfMemory) return Refusal{kStatusResourceExhausted, "Out of memory for the request's body"};
  if (r == ReadResult::TimedOut) return Refusal{kStatusDeadlineExceeded, std::string(what) + millis(bound)};
  return std::nullopt;
}

// A connection is idle (no permit, in the bounded idle list) until a whole
// request has arrived; only then does it wait for a permit (or is refused,
// when the waiting requests are at their bounds), which it holds while the
// handler runs. The bytes of a request take room as they arrive. The wait
// for the first byte of a request is the idle timeout; from that byte on,
// the head must be complete within the head deadline, and a body the head
// announces must bring a byte at least every body bound, however long it
// takes in all.
asio::awaitable<void> serve_connection(std::shared_ptr<Connection> c) {
  ConnectionGuard guard{c};
  ServeLoop& loop = *c->loop;
  RequestBytes req;
  // A request's head, and its body while that is small; a large body moves
  // to req.block as it arrives.
  std::string& buf = req.text;
  const rt::ReleaseNote buf_released(loop.memory, buf);
  const ServerLimits limits = loop.limits;
  using clock = std::chrono::steady_clock;
  // Ends the connection after telling the peer why, counted as failed.
  std::optional<Refusal> refusal;
  for (;;) {
    bool eof = false;
    std::optional<clock::time_point> head_deadline;
    c->read_expired = false;
    if (!buf.empty()) {  // bytes of this request came with the last one
      head_deadline = clock::now() + limits.head;
      if (take_room(loop, c, buf.size()) != Room::Taken) {
        refusal = room_refusal();
        break;
      }
    }
    set_read_deadline(c, head_deadline ? std::min(*head_deadline, clock::now() + limits.idle)
                                       : clock::now() + limits.idle);
    std::size_t header_end = buf.find("\r\n\r\n");
    while (header_end == std::string::npos) {
      if (buf.size() > kMaxHeader) {
        refusal = Refusal{kStatusResourceExhausted,
                          "Request head too large: no blank line within " + std::to_string(kMaxHeader) + " bytes"};
        break;
      }
      const std::size_t before = buf.size();
      ReadResult r = co_await read_chunk(c, buf);
      if (r == ReadResult::Eof) {
        eof = true;
        break;
      }
      if (r != ReadResult::Data) {
        // A connection silent between requests just ends.
        if (before > 0) refusal = read_refusal(r, "Request head incomplete after ", std::min(limits.head, limits.idle));
        if (!refusal) co_return;
        break;
      }
      if (take_room(loop, c, buf.size()) != Room::Taken) {
        refusal = room_refusal();
        break;
      }
      if (!head_deadline) {
        head_deadline = clock::now() + limits.head;
        set_read_deadline(c, std::min(*head_deadline, clock::now() + limits.idle));
      }
      // From where the last search stopped, a blank line cut in two included.
      header_end = buf.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    }
    if (refusal) break;
    // The peer's last words without a blank line still make a request (with no body).
    if (eof && buf.empty()) co_return;
    std::optional<RequestHead> head = parse_request_head(eof ? std::string_view(buf)
                                                             : std::string_view(buf).substr(0, header_end));
    if (!head) co_return;

    std::size_t consumed = buf.size();
    std::size_t body_start = eof ? buf.size() : header_end + 4;
    std::size_t body_length = buf.size() - body_start;
    if (!eof) {
      if (head->bad_content_length) {
        update(loop.stats, [](GrpcStats& s) { util::saturating_increment(s.requests_failed); });
        co_await write_frame(c, grpc_error_frame("Invalid content-length"));
        co_return;  // the unread body cannot be told from the next request
      }
      // A body that could never fit the room is refused at once too.
      const std::size_t largest =
          std::min(kMaxRequestBody, limits.max_pending_bytes - std::min(body_start, limits.max_pending_bytes));
      if (head->content_length && *head->content_length > largest) {
        refusal = Refusal{kStatusResourceExhausted, "Request too large: " + std::to_string(*head->content_length) +
                                                        " bytes (max: " + std::to_string(largest) + ")"};
        break;
      }
      if (head->content_length) {
        // The body takes room as its bytes arrive, and must keep arriving:
        // no byte for the body bound ends it.
        body_length = *head->content_length;
        const std::size_t total = body_start + body_length;
        if (req.size() < total) set_read_deadline(c, clock::now() + std::min(limits.body, limits.idle));
        while (req.size() < total) {
          ReadResult r = co_await read_body(c, req, total);
          if (r != ReadResult::Data) {
            refusal = read_refusal(r, "Request body stalled: no byte for ", std::min(limits.body, limits.idle));
            if (!refusal) co_return;
            break;
          }
          if (take_room(loop, c, std::min(total, req.held())) != Room::Taken) {
            refusal = room_refusal();
            break;
          }
          set_read_deadline(c, clock::now() + std::min(limits.body, limits.idle));
        }
        if (refusal) break;
        consumed = total;
      }
    }
    switch (co_await acquire_permit(c)) {
      case Permit::Granted: break;
      case Permit::TooMany:
        refusal = Refusal{kStatusResourceExhausted, "Server busy: the requests waiting for a handler are at their bound (" +
                                                        std::to_string(limits.max_pending_requests) + "), try again later"};
        break;
      case Permit::TakenBack: refusal = room_refusal(); break;
      case Permit::TimedOut:
        refusal = Refusal{kStatusDeadlineExceeded, "No handler was free within " + millis(limits.idle)};
        break;
      case Permit::Closed: co_return;
    }
    if (refusal) break;
    ResponseFrame frame = process(*head, req.view().substr(body_start, body_length), loop);
    // The permit covers the handler, not the write: a peer slow to read
    // holds only its own connection.
    release_permit(*c);
    if (req.in_block()) {
      // Read to its end and no further: nothing of the next request is in it.
      req.give_block_back(loop);
    } else {
      buf.erase(0, consumed);
    }
    if (buf.capacity() > 2 * kChunk) {  // a large body's buffer is not kept while idle
      std::string rest(buf);
      give_back(loop, buf);
      buf.swap(rest);
    }
    const bool written = co_await write_frame(c, frame);
    give_back(loop, frame.message);
    give_back(loop, frame.block);
    give_back(loop, frame.lent);
    if (!written || eof) co_return;
    {
      std::lock_guard l(loop.mu);
      enter_idle_locked(loop, c);
    }
    // Requests that were all there already are served without a wait: now
    // and then the thread goes to the other connections.
    if (++c->served_since_wait >= kServedBeforeYield) {
      c->served_since_wait = 0;
      co_await asio::post(c->sock.get_executor(), asio::use_awaitable);
    }
  }
  give_back(loop, buf);
  req.give_block_back(loop);
  co_await refuse(c, refusal->status, refusal->message);
}

void accept_next(const std::shared_ptr<ServeLoop>& loop);

void on_accept(const std::shared_ptr<ServeLoop>& loop, boost::system::error_code ec, tcp::socket sock) {
  if (ec) {
    std::lock_guard l(loop->mu);
    if (loop->closed || ec == asio::error::operation_aborted) {
      finish_locked(*loop);
      return;
    }
    loop->retry_timer.expires_after(kAcceptRetryPause);
    loop->retry_timer.async_wait([loop](boost::system::error_code) { accept_next(loop); });
    return;
  }
  // A response goes out in one or a few writes: its last segment must not
  // wait for the peer's acknowledgement of the ones before.
  boost::system::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  auto executor = sock.get_executor();
  auto conn = std::make_shared<Connection>(std::move(sock), loop);
  {
    std::lock_guard l(loop->mu);  // here, so the idle list is in the order of arrival
    enter_idle_locked(*loop, conn);
  }
  // Counted once in the idle list, so a count seen means its place there is taken.
  update(loop->stats, [](GrpcStats& s) { util::saturating_increment(s.active_connections); });
  // The next accept first: the task may run here at once, up to a handler
  // that takes long.
  accept_next(loop);
  asio::co_spawn(executor, serve_connection(std::move(conn)), asio::detached);
}

void accept_next(const std::shared_ptr<ServeLoop>& loop) {
  std::lock_guard l(loop->mu);
  if (loop->closed) {
    finish_locked(*loop);
    return;
  }
  // Each connection gets a strand: its reads, writes and timers never race.
  loop->acceptor.async_accept(asio::make_strand(loop->acceptor.get_executor()),
                              [loop](boost::system::error_code ec, tcp::socket sock) {
                                on_accept(loop, ec, std::move(sock));
                              });
}

}  // namespace

struct GrpcServer::Impl {
  GrpcConfig config;
  ServerLimits limits;
  SharedStats stats = std::make_shared<rt::ForkSafeRwLock<GrpcStats>>();
  ServiceRegistry registry;
  std::shared_ptr<rt::FairRwLock<bool>> running = std::make_shared<rt::ForkSafeRwLock<bool>>(false);
  rt::Executor executor{worker_threads()};
  std::shared_ptr<ServeLoop> loop;  // the current serve loop, if any
  std::optional<std::uint16_t> port;
  rt::ProcessStamp made;

  void drop_loop() {
    if (auto old = std::exchange(loop, nullptr)) close_loop(*old);
  }

  // In a child: the serve loop, its connections and the executor's context
  // are the parent's (closing or shutting down their sockets would reach the
  // parent's listener and epoll set), so they are leaked; only the child's
  // copy of the listener is closed. The serve loop's lock a parent's thread
  // held at the fork stays held: then that copy stays open too.
  void leave_to_parent() {
    if (!made.inherited()) return;
    if (auto old = std::exchange(loop, nullptr)) {
      std::unique_lock l(old->mu, std::try_to_lock);
      if (l && old->acceptor.is_open()) ::close(old->acceptor.native_handle());
      (void)new std::shared_ptr<ServeLoop>(std::move(old));
    }
    stats = std::make_shared<rt::ForkSafeRwLock<GrpcStats>>(stats_snapshot(stats));
    running = std::make_shared<rt::ForkSafeRwLock<bool>>(false);
    made.renew();
  }
};

GrpcServer::GrpcServer(GrpcConfig config, ServerLimits limits) : impl_(std::make_unique<Impl>()) {
  impl_->config = std::move(config);
  impl_->limits = limits;
}

GrpcServer::~GrpcServer() { shutdown(); }

Status GrpcServer::start() {
  auto server_error = [](std::string cause) { return fail(GrpcError::server(std::move(cause)).to_error()); };
  const GrpcConfig& c = impl_->config;
  std::string text = c.addr + ":" + std::to_string(c.port);
  std::optional<tcp::endpoint> endpoint = parse_socket_address(text);
  if (!endpoint) return server_error("Invalid address: invalid socket address syntax");
  if (c.enable_tls) return server_error("TLS is not supported by this server (enable_tls must be false)");
  if (c.max_concurrent_requests == 0) return server_error("max_concurrent_requests must be at least 1");

  impl_->leave_to_parent();
  impl_->drop_loop();
  asio::io_context& ctx = impl_->executor.io_context();
  tcp::acceptor acceptor(ctx);
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    *impl_->running->write() = false;
    return server_error("Failed to bind " + text + ": " + ec.message());
  }
  impl_->port = acceptor.local_endpoint(ec).port();

  auto loop = std::make_shared<ServeLoop>(ctx, std::move(acceptor), impl_->limits);
  loop->permits = c.max_concurrent_requests;
  loop->running = impl_->running;
  loop->stats = impl_->stats;
  loop->registry = impl_->registry;
  impl_->loop = loop;
  *impl_->running->write() = true;
  impl_->executor.start();
  impl_->executor.post([loop] { accept_next(loop); });
  return {};
}

Status GrpcServer::stop() {
  impl_->leave_to_parent();
  *impl_->running->write() = false;
  std::shared_ptr<ServeLoop> loop = std::exchange(impl_->loop, nullptr);
  if (!loop) return {};
  bool ended = false;
  {
    std::lock_guard l(loop->mu);
    ended = loop->ended;
  }
  close_loop(*loop);
  if (ended) return fail(GrpcError::server("Shutdown error: channel closed").to_error());
  return {};
}

void GrpcServer::shutdown() {
  impl_->leave_to_parent();
  impl_->drop_loop();
  impl_->executor.stop();
}

bool GrpcServer::is_running() const {
  if (impl_->made.inherited()) return false;
  if (auto r = impl_->running->try_read()) return **r;
  return false;
}

std::optional<std::uint16_t> GrpcServer::bound_port() const { return impl_->port; }
const SharedStats& GrpcServer::stats() const noexcept { return impl_->stats; }
const ServiceRegistry& GrpcServer::registry() const noexcept { return impl_->registry; }

std::shared_ptr<ServeLoop> impl::ServerInternals::loop(const GrpcServer& s) { return s.impl_->loop; }

}  // namespace zorv::grpc
