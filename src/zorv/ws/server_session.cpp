// The server's per-connection work: handshake, registration, the reader that
// sees the peer's frames and the session task that answers on the connection.
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/error.hpp>
#include <chrono>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/rt/send_progress.h"
#include "zorv/util/clock.h"
#include "zorv/util/saturating.h"
#include "zorv/util/uuid.h"
#include "zorv/ws/error.h"
#include "zorv/ws/impl/connection.h"
#include "zorv/ws/impl/message_block.h"
#include "zorv/ws/impl/server_tasks.h"
#include "zorv/ws/server.h"

namespace zorv::ws::impl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// A message up to this size is read into the reader's own buffer and copied
// out, which the allocator serves well; the bytes of a larger one that do
// not fit go on in a MessageBlock, which becomes its payload.
constexpr std::size_t kReaderBuffer = 64 * 1024;
// A reader that has waited this long for the peer's next bytes hands the
// large block it keeps for the next message to the process's warm set: a
// peer that sends one every second or two reuses it (fresh pages cost a
// fault each), an idle one holds nothing of its own a few seconds after its
// last message.
constexpr auto kReaderQuiet = std::chrono::seconds(3);
constexpr std::size_t kReadChunk = 1 << 20;
// Bytes of ours the kernel may hold unsent (TCP_NOTSENT_LOWAT): at first,
// and for a peer that reads slowly; and at most, for one that reads fast
// (as much as the kernel's send buffer grows to on loopback by default).
constexpr std::size_t kUnsentBound = 128 * 1024;
constexpr std::size_t kMostUnsentBound = 4 * 1024 * 1024;
// A write bound beyond this is as good as none (and keeps timer arithmetic sane).
constexpr std::uint64_t kMaxWriteBoundSeconds = 365ull * 24 * 3600;
// Beast accepts an upgrade request only if it fits its 1536-byte read buffer.
constexpr std::size_t kMaxUpgradeRequest = 1536;
constexpr auto kAwait = asio::use_awaitable;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return util::saturating_add(a, b); }

// Waits on a wake-up timer until cancelled by the queue's waker.
asio::awaitable<void> wait_for_wake(asio::steady_timer& timer) {
  timer.expires_at(asio::steady_timer::time_point::max());
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(kAwait, ec));
}

// Drops the connection: ends every pending operation, and with them its
// tasks. The reset discards what the peer has not taken yet, so neither its
// unread data nor the socket stays behind in the system.
void close_socket(Connection& conn) {
  auto& socket = beast::get_lowest_layer(conn.ws).socket();
  error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// From the moment a session begins to end (a close asked for, or one from
// the peer, or an error), the connection ends within kCloseTimeout, even if
// a write to the peer is held up or the peer never finishes the closing
// handshake. Armed once: later calls keep the first deadline.
void arm_close_deadline(const std::shared_ptr<Connection>& conn) {
  if (std::exchange(conn->close_armed, true)) return;
  conn->close_deadline.expires_after(kCloseTimeout);
  conn->close_deadline.async_wait([weak = std::weak_ptr<Connection>(conn)](const error_code& ec) {
    if (ec) return;
    if (auto c = weak.lock()) close_socket(*c);
  });
}

// While a write is pending on the socket, looks every sample interval at
// what the peer took, and drops the peer once it has taken no byte for
// write_bound. The last look is at the bound itself, so a peer that took a
// byte just before it is kept.
void arm_write_watch(const std::shared_ptr<Connection>& conn) {
  if (std::exchange(conn->watch_armed, true)) return;
  const auto next = std::chrono::steady_clock::now() + rt::progress_sample_interval(conn->write_bound);
  conn->write_watch.expires_at(std::min(next, conn->ws.next_layer().last_write_progress() + conn->write_bound));
  conn->write_watch.async_wait([weak = std::weak_ptr<Connection>(conn)](const error_code& ec) {
    if (ec) return;
    auto c = weak.lock();
    if (!c) return;
    c->watch_armed = false;
    auto& stream = c->ws.next_layer();
    if (!stream.write_pending()) return;
    if (stream.sample_write_progress()) c->last_delivery = stream.last_write_progress();
    if (std::chrono::steady_clock::now() - stream.last_write_progress() >= c->write_bound)
      close_socket(*c);
    else
      arm_write_watch(c);
  });
}

// True while messages for the peer are queued or going out: a peer waiting
// for its answer (an echo of its last message) is not quiet, we are slow.
bool answers_pending(const Connection& conn) {
  return conn.held || (conn.session && conn.session->queue().size() > 0) || conn.ws.next_layer().write_pending();
}

// While the reader waits for the peer's bytes, hands the large blocks it
// keeps to the warm set once it has waited kReaderQuiet with no answer going
// out; looks again while it waits less.
void arm_quiet_watch(const std::shared_ptr<Connection>& conn) {
  if (!conn->reader_waiting_since || std::exchange(conn->quiet_armed, true)) return;
  conn->quiet_watch.expires_at(*conn->reader_waiting_since + kReaderQuiet);
  conn->quiet_watch.async_wait([weak = std::weak_ptr<Connection>(conn)](const error_code& ec) {
    auto c = weak.lock();
    if (!c) return;
    c->quiet_armed = false;
    if (ec || !c->reader_waiting_since) return;  // reading: the next wait arms it again
    if (answers_pending(*c)) *c->reader_waiting_since = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - *c->reader_waiting_since < kReaderQuiet) {
      arm_quiet_watch(c);
      return;
    }
    c->reader_may_keep = false;
    c->reader_blocks->release();
  });
}

// The heartbeat of one connected session, on its thread: a peer that has
// sent no frame and taken no data for heartbeat_timeout is asked to close;
// any other is pinged, the ping going out before the next data frame.
void heartbeat(ServerShared& shared, const std::shared_ptr<Connection>& conn) {
  const std::shared_ptr<Session> session = conn->session;
  if (!session) return;
  const auto now = std::chrono::steady_clock::now();
  if (conn->ws.next_layer().peer_took_data(session->queue().size() > 0 || conn->held)) conn->last_delivery = now;
  const auto alive = std::max(session->last_activity(), conn->last_delivery);
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - alive).count();
  // A frame that arrived after `now` was taken makes `silent` negative: not expired.
  if (silent > 0 && static_cast<std::uint64_t>(silent) > shared.config.heartbeat_timeout)
    (void)SessionManager::close_session(*session);
  else
    (void)session->queue().push_ping();
}

// A Sec-WebSocket-Key must be the Base64 text of 16 bytes: 22 characters
// of the alphabet (the last one carrying 2 bits, so its low 4 bits are zero)
// and "==".
bool is_valid_key(std::string_view key) {
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  if (key.size() != 24 || key.substr(22) != "==") return false;
  if (!std::all_of(key.begin(), key.begin() + 22, in_alphabet)) return false;
  return std::string_view("AQgw").find(key[21]) != std::string_view::npos;
}

// Reads the upgrade request up to its blank line (Beast's own read buffer
// bounds its size) and refuses an invalid or repeated key with 400, which
// Beast would answer with 101. Returns the bytes read for Beast to accept
// from, or nothing when the connection is done.
asio::awaitable<std::optional<std::string>> read_upgrade_request(Connection& conn) {
  auto& stream = beast::get_lowest_layer(conn.ws);
  std::string head;
  error_code ec;
  co_await asio::async_read_until(stream, asio::dynamic_buffer(head, kMaxUpgradeRequest),
                                  "\r\n\r\n", asio::redirect_error(kAwait, ec));
  if (ec) co_return std::nullopt;
  beast::http::request_parser<beast::http::empty_body> parser;
  parser.put(asio::buffer(head), ec);
  if (ec || !parser.is_header_done()) co_return head;  // Beast answers what it cannot parse
  // The key appears once (RFC 6455, 11.3.1); Beast would take the first.
  const auto& fields = parser.get();
  auto field = fields.find(beast::http::field::sec_websocket_key);
  if (field == fields.end() ||
      (is_valid_key(field->value()) && fields.count(beast::http::field::sec_websocket_key) == 1))
    co_return head;
  static const std::string refusal =
      "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 25\r\n\r\nInvalid Sec-WebSocket-Key";
  co_await asio::async_write(stream, asio::buffer(refusal), asio::redirect_error(kAwait, ec));
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  co_return std::nullopt;
}

// The connection ended: the peer went, or our side closed the socket (the
// session task at its end, a deadline, the write watch, stop).
bool is_end_of_stream(const error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
         ec == asio::error::bad_descriptor;
}

// Reads the peer's messages into the session queue until the connection ends.
asio::awaitable<void> read_loop(TaskToken, std::shared_ptr<ServerShared> shared, std::shared_ptr<Session> session,
                                std::shared_ptr<Connection> conn) {
  auto& ws = conn->ws;
  auto& queue = session->queue();
  Session* raw = session.get();  // the callback runs only inside our reads
  std::weak_ptr<Connection> weak = conn;
  ws.control_callback([raw, weak](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) {
      raw->record_activity(std::nullopt);
    } else if (auto c = weak.lock()) {
      c->ws.next_layer().end_data();
      arm_close_deadline(c);
    }
  });
  const std::uint64_t max = shared->config.max_message_size;
  // Holds a message up to kReaderBuffer; a larger one moves on to a block.
  beast::flat_buffer buffer(kReaderBuffer);
  ReaderBlocks& blocks = *conn->reader_blocks;
  for (;;) {
    buffer.clear();
    MessageBlock block;
    std::uint64_t total = 0;
    std::optional<std::uint64_t> oversized;
    bool out_of_memory = false;
    error_code ec;
    do {
      // Read at most one byte past the bound, so an oversized message is
      // refused without buffering it.
      std::uint64_t room = max - total;
      std::size_t limit = room >= kReadChunk ? kReadChunk : static_cast<std::size_t>(room) + 1;
      std::size_t n = 0;
      // The first byte past a full buffer, read before any block is taken: a
      // message that ends there (an empty final fragment) needs none.
      char first_beyond = 0;
      const bool buffer_full = block.capacity() == 0 && buffer.size() == kReaderBuffer;
      if (block.capacity() > 0 && block.room() == 0 &&
          !block.grow(std::min<std::uint64_t>(2 * block.capacity(), add(max, 1)))) {
        out_of_memory = true;
        break;
      }
      if (conn->reader_may_keep) {
        conn->reader_waiting_since = std::chrono::steady_clock::now();
        arm_quiet_watch(conn);
      }
      if (buffer_full) {
        n = co_await ws.async_read_some(asio::buffer(&first_beyond, 1), asio::redirect_error(kAwait, ec));
      } else if (block.capacity() > 0) {
        n = co_await ws.async_read_some(asio::buffer(block.end(), std::min(limit, block.room())),
                                        asio::redirect_error(kAwait, ec));
        block.commit(n);
      } else {
        n = co_await ws.async_read_some(buffer, std::min(limit, kReaderBuffer - buffer.size()),
                                        asio::redirect_error(kAwait, ec));
      }
      conn->reader_waiting_since.reset();
      if (buffer_full && n > 0) {
        // A large message: read on into a block, which grows with what
        // arrives (doubling, up to one byte past the bound).
        block = blocks.take(2 * kReaderBuffer);
        conn->reader_may_keep = true;
        if (block.capacity() == 0) {
          out_of_memory = true;
          break;
        }
        block.append(std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
        block.append(std::string_view(&first_beyond, n));
        // Its memory goes too: what a reader holds while it waits for the
        // next message stays small whatever its last one was.
        buffer.clear();
        buffer.shrink_to_fit();
      }
      if (ec) break;
      total += n;
      if (total > max) {
        oversized = ws.is_message_done() ? total : add(total, ws.read_size_hint(1));
        break;
      }
    } while (!ws.is_message_done());

    if (ec && ws.next_layer().header_fault()) {
      const auto& fault = *ws.next_layer().header_fault();
      queue.push_control(QueueItem::error(fault.text, fault.close_code));
      break;
    }
    if (ec) {
      if (is_end_of_stream(ec))
        queue.push_control(QueueItem::close(0, QueueItem::Origin::Peer));
      else
        queue.push_control(QueueItem::error(ec.message()));
      break;
    }
    if (oversized) {
      queue.push_control(QueueItem::error(message_too_large_text(*oversized, max),
                                          static_cast<std::uint16_t>(websocket::close_code::too_big)));
      break;
    }
    if (out_of_memory) {
      queue.push_control(QueueItem::error("Out of memory for the message",
                                          static_cast<std::uint16_t>(websocket::close_code::internal_error)));
      break;
    }
    session->record_activity(total);
    QueueItem item = ws.got_text() ? QueueItem::text(nullptr, QueueItem::Origin::Peer)
                                   : QueueItem::binary(nullptr, QueueItem::Origin::Peer);
    if (block.capacity() > 0) {
      // The message's owners share its block; the last hands it back.
      item.kept = block.view();
      item.keeper = blocks.hand_out(std::move(block));
    } else if (buffer.size() > 0) {
      item.data = std::make_shared<const std::string>(beast::buffers_to_string(buffer.data()));
    }
    while (!queue.push_or_arm(item)) co_await wait_for_wake(conn->space_timer);
    if (queue.is_closed()) break;
  }
  ws.control_callback();
  conn->reader_waiting_since.reset();
  conn->reader_blocks->release();
}

// The session's only consumer: handles queue items in order until the end.
asio::awaitable<void> session_task(std::shared_ptr<ServerShared> shared, std::shared_ptr<Session> session,
                                   std::shared_ptr<Connection> conn) {
  auto& ws = conn->ws;
  auto& queue = session->queue();
  bool open = true;
  while (open) {
    // A message a wake-up began sending goes first (see Connection::held).
    const std::size_t held_sent = std::exchange(conn->held_sent, 0);
    auto item = conn->held ? std::exchange(conn->held, std::nullopt) : queue.pop_or_arm();
    if (!item) {
      if (queue.is_closed()) break;
      conn->task_waits = true;
      co_await wait_for_wake(conn->item_timer);
      conn->task_waits = false;
      continue;
    }
    error_code ec;
    const bool from_peer = item->origin == QueueItem::Origin::Peer;
    const std::uint64_t size = item->size();
    // A session that is ending sends nothing that has not begun to go out:
    // the messages still queued ahead of its close are dropped.
    const bool ending = queue.closing() && held_sent == 0;
    switch (item->kind) {
      case QueueItem::Kind::Text:
        if (from_peer)
          shared->update([&](ServerStats& st) {
            st.total_messages_received = add(st.total_messages_received, 1);
            st.total_bytes_received = add(st.total_bytes_received, size);
          });
        break;
      case QueueItem::Kind::Binary: {
        if (from_peer)
          shared->update([&](ServerStats& st) {
            st.total_messages_received = add(st.total_messages_received, 1);
            st.total_bytes_received = add(st.total_bytes_received, size);
          });
        if (ending) break;
        // In one send when the socket takes it now; the rest as it drains.
        // Once the stream closes (the peer's close came, which Beast
        // answers) no frame of ours begins: the frame under way ends, the
        // rest of its message and the messages after it are dropped, and the
        // task ends with the close the reader queues.
        auto& layer = ws.next_layer();
        if (!ws.is_open()) layer.end_data();
        const OutgoingFrames frames(item->bytes());
        const std::size_t sent = held_sent ? held_sent : layer.try_send(frames);
        if (sent < frames.size()) ec = co_await layer.write_rest(frames, sent);
        if (layer.data_ended()) break;
        if (ec) {
          open = false;
          break;
        }
        // Our own messages were counted by the caller (broadcast); echoes here.
        if (from_peer)
          shared->update([&](ServerStats& st) {
            st.total_messages_sent = add(st.total_messages_sent, 1);
            st.total_bytes_sent = add(st.total_bytes_sent, size);
          });
        break;
      }
      case QueueItem::Kind::Ping: {
        if (ending || !ws.is_open()) break;
        websocket::ping_data payload;
        if (item->data) payload.assign(item->data->substr(0, payload.max_size()));
        if (from_peer)
          co_await ws.async_pong(payload, asio::redirect_error(kAwait, ec));
        else
          co_await ws.async_ping(payload, asio::redirect_error(kAwait, ec));
        if (ec) open = false;
        break;
      }
      case QueueItem::Kind::Pong:
      case QueueItem::Kind::Frame:
        break;
      case QueueItem::Kind::Close:
        if (!from_peer && ws.is_open()) {
          arm_close_deadline(conn);
          websocket::close_reason reason(item->close_code ? item->close_code
                                                          : static_cast<std::uint16_t>(websocket::close_code::normal));
          co_await ws.async_close(reason, asio::redirect_error(kAwait, ec));
        }
        open = false;
        break;
      case QueueItem::Kind::Error:
        shared->update([](ServerStats& st) { st.message_errors = add(st.message_errors, 1); });
        if (item->close_code && ws.is_open()) {
          arm_close_deadline(conn);
          websocket::close_reason reason(item->close_code);
          if (item->data) reason.reason = item->data->substr(0, 123);
          co_await ws.async_close(reason, asio::redirect_error(kAwait, ec));
        } else if (item->close_code && beast::get_lowest_layer(ws).socket().is_open()) {
          // Beast gave up on the stream (a refused frame header): the close
          // frame goes out by hand before the connection is dropped.
          arm_close_deadline(conn);
          std::string reason = item->data ? item->data->substr(0, 123) : std::string();
          std::string frame = {'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(item->close_code >> 8),
                               static_cast<char>(item->close_code & 0xff)};
          frame += reason;
          ec = co_await ws.next_layer().write_rest(OutgoingFrames::whole(frame), 0);
        }
        open = false;
        break;
    }
  }
  queue.close();
  conn->session.reset();
  shared->manager->remove_session(*session);
  shared->update([](ServerStats& st) {
    if (st.active_connections > 0) --st.active_connections;
  });
  error_code ignored;
  auto& socket = beast::get_lowest_layer(ws).socket();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// On the session's thread, for a task that may wait for items: sends our
// binary messages as the task would, and resumes the task only when it has
// something else to do (another kind of item, a frame the socket did not
// take whole, a closed queue).
void deliver(Session& session) {
  const auto conn = session.connection();
  if (!conn) return;
  if (!conn->task_waits || conn->held) {
    conn->item_timer.cancel();
    return;
  }
  auto& layer = conn->ws.next_layer();
  for (;;) {
    bool armed = false;
    auto item = session.queue().pop_local_binary(armed);
    if (!item) {
      if (!armed) conn->item_timer.cancel();
      return;
    }
    const OutgoingFrames frames(item->bytes());
    const std::size_t sent = conn->ws.is_open() ? layer.try_send(frames) : 0;
    if (sent < frames.size()) {
      conn->held = std::move(item);
      conn->held_sent = sent;
      conn->item_timer.cancel();
      return;
    }
  }
}

class ContextWakeGroup final : public WakeGroup {
 public:
  explicit ContextWakeGroup(asio::io_context& context) : context_(context) {}

  void wake(std::shared_ptr<const SessionList> owner, std::vector<Session*> sessions) override {
    asio::post(context_, [owner = std::move(owner), sessions = std::move(sessions)] {
      for (Session* s : sessions) deliver(*s);
    });
  }

 private:
  asio::io_context& context_;
};

// Keeps a connection in the server's list from its accept to the end of its
// session task.
class LiveEntry {
 public:
  LiveEntry(ServerShared& shared, const std::shared_ptr<Connection>& conn) : shared_(shared) {
    std::lock_guard l(shared_.connections_mu);
    it_ = shared_.connections.insert(shared_.connections.end(), {conn, conn->ws.get_executor()});
  }
  ~LiveEntry() {
    std::lock_guard l(shared_.connections_mu);
    shared_.connections.erase(it_);
  }
  LiveEntry(const LiveEntry&) = delete;
  LiveEntry& operator=(const LiveEntry&) = delete;

 private:
  ServerShared& shared_;
  std::list<ServerShared::LiveConnection>::iterator it_;
};

// The session of a connection whose handshake is being answered, with its
// queue's wakers (posted to the connection's thread; they hold it weakly).
std::shared_ptr<Session> make_session(const std::shared_ptr<Connection>& conn, const std::string& remote,
                                      std::shared_ptr<WakeGroup> wake_group) {
  std::string id = util::uuid_v4();
  auto now = static_cast<std::uint64_t>(util::unix_seconds(std::chrono::system_clock::now()));
  SessionInfo info{id, remote, now, 0, 0, 0, 0, now, true};
  auto queue = std::make_shared<SessionQueue>();
  auto executor = conn->ws.get_executor();
  std::weak_ptr<Connection> weak = conn;
  auto waker = [executor, weak](asio::steady_timer Connection::*timer) {
    return [executor, weak, timer] {
      asio::post(executor, [weak, timer] {
        if (auto c = weak.lock()) ((*c).*timer).cancel();
      });
    };
  };
  // A close asked for from any thread bounds the session's end at once, even
  // while its task is held up in a write.
  auto on_control = [executor, weak] {
    asio::post(executor, [weak] {
      if (auto c = weak.lock()) arm_close_deadline(c);
    });
  };
  queue->set_wakers(waker(&Connection::item_timer), waker(&Connection::space_timer), on_control);
  return std::make_shared<Session>(std::move(id), std::move(info), std::move(queue), conn, std::move(wake_group));
}

asio::awaitable<void> run_connection(TaskToken, std::shared_ptr<ServerShared> shared, tcp::socket socket,
                                     std::shared_ptr<WakeGroup> wake_group) {
  error_code ec;
  auto peer = socket.remote_endpoint(ec);
  std::string remote = ec ? std::string() : endpoint_text(peer);
  // Small frames (echoes, broadcasts) go out at once instead of waiting for
  // the peer's delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  auto conn = std::make_shared<Connection>(std::move(socket));
  // The kernel keeps little of ours unsent, what the peer reads in a few
  // milliseconds: a control frame then waits behind little more than the
  // data frame being sent.
  conn->ws.next_layer().bound_unsent(kUnsentBound, kMostUnsentBound);
  LiveEntry live(*shared, conn);
  // A stop that walked the list before this entry went in has cleared
  // `running` first.
  if (!shared->running.load()) co_return;
  auto& ws = conn->ws;

  beast::get_lowest_layer(ws).expires_after(kHandshakeTimeout);
  std::optional<std::string> request = co_await read_upgrade_request(*conn);
  // The session is registered once Beast has found the request good, before
  // the 101 goes out, so a broadcast that follows the 101 reaches it.
  std::shared_ptr<Session> session;
  bool refused = false;
  if (request) {
    ws.set_option(websocket::stream_base::decorator([&](websocket::response_type& response) {
      if (response.result() != beast::http::status::switching_protocols) return;
      session = make_session(conn, remote, wake_group);
      if (!shared->manager->add_session(session)) {
        refused = true;
        session.reset();
        return;
      }
      shared->update([](ServerStats& st) {
        st.total_connections = add(st.total_connections, 1);
        st.active_connections = add(st.active_connections, 1);
      });
    }));
    co_await ws.async_accept(asio::buffer(*request), asio::redirect_error(kAwait, ec));
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type&) {}));
  }
  if (!request || ec) {
    if (session) {  // the 101 did not go out: the session never was
      session->queue().close();
      shared->manager->remove_session(*session);
    }
    shared->update([&](ServerStats& st) {
      st.connection_errors = add(st.connection_errors, 1);
      if (session) {
        if (st.total_connections > 0) --st.total_connections;
        if (st.active_connections > 0) --st.active_connections;
      }
    });
    co_return;
  }
  beast::get_lowest_layer(ws).expires_never();
  ws.next_layer().watch_headers(shared->config.max_message_size,
                                std::string_view(*request).substr(request->find("\r\n\r\n") + 4));
  // Close handshakes are bounded; idleness is the heartbeat sweep's business.
  ws.set_option(websocket::stream_base::timeout{kCloseTimeout, websocket::stream_base::none(), false});
  ws.read_message_max(0);  // the reader enforces max_message_size itself
  if (refused) {
    websocket::close_reason reason(websocket::close_code::try_again_later);
    arm_close_deadline(conn);
    co_await ws.async_close(reason, asio::redirect_error(kAwait, ec));
    co_return;
  }
  conn->session = session;
  // Writes are bounded by progress: a peer that takes no byte of a pending
  // write for heartbeat_timeout is dropped.
  conn->write_bound = std::chrono::seconds(std::clamp<std::uint64_t>(shared->config.heartbeat_timeout, 1,
                                                                     kMaxWriteBoundSeconds));
  ws.next_layer().on_write_pending([weak = std::weak_ptr<Connection>(conn)] {
    if (auto c = weak.lock()) arm_write_watch(c);
  });

  asio::co_spawn(ws.get_executor(), read_loop(TaskToken(shared), shared, session, conn), asio::detached);
  co_await session_task(shared, session, conn);
}

}  // namespace

std::shared_ptr<WakeGroup> make_wake_group(asio::io_context& context) {
  return std::make_shared<ContextWakeGroup>(context);
}

void spawn_connection(std::shared_ptr<ServerShared> shared, tcp::socket socket, std::shared_ptr<WakeGroup> wake_group) {
  auto executor = socket.get_executor();
  TaskToken token(shared);
  asio::co_spawn(executor,
                 run_connection(std::move(token), std::move(shared), std::move(socket), std::move(wake_group)),
                 asio::detached);
}

void end_connections(ServerShared& shared) {
  std::lock_guard l(shared.connections_mu);
  for (const auto& live : shared.connections)
    asio::post(live.executor, [weak = live.connection] {
      auto c = weak.lock();
      if (!c) return;
      if (c->session)
        (void)SessionManager::close_session(*c->session);
      else
        close_socket(*c);
    });
}

void sweep_connections(const std::shared_ptr<ServerShared>& shared) {
  std::lock_guard l(shared->connections_mu);
  for (const auto& live : shared->connections)
    asio::post(live.executor, [shared, weak = live.connection] {
      if (auto c = weak.lock()) heartbeat(*shared, c);
    });
}

void drop_connections(ServerShared& shared) {
  std::lock_guard l(shared.connections_mu);
  for (const auto& live : shared.connections)
    asio::post(live.executor, [weak = live.connection] {
      if (auto c = weak.lock()) close_socket(*c);
    });
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

}  // namespace zorv::ws::impl
