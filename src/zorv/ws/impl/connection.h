// Private to ws/: the upgraded server-side connection of one session.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "zorv/rt/child_closed_socket.h"
#include "zorv/ws/impl/frame_stream.h"
#include "zorv/ws/impl/message_block.h"
#include "zorv/ws/session.h"

namespace zorv::ws {

// Owned by the connection's tasks (handshake, reader, session task), all on
// one thread; the Session refers to it without owning it, so it never
// outlives the context its socket lives on. Touched only on that thread.
struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket socket)
      : ws(std::move(socket)),
        item_timer(ws.get_executor()),
        space_timer(ws.get_executor()),
        close_deadline(ws.get_executor()),
        write_watch(ws.get_executor()),
        quiet_watch(ws.get_executor()) {}

  boost::beast::websocket::stream<impl::FrameStream> ws;
  // Wake-ups of the session task (an item arrived) and of the reader (room
  // was made); both only ever touched on the connection's strand.
  boost::asio::steady_timer item_timer;
  boost::asio::steady_timer space_timer;
  // Bounds the end of a session whatever the peer does: armed once, when a
  // close is asked for or the session otherwise begins to end; when it fires,
  // the socket is closed and every pending operation ends.
  boost::asio::steady_timer close_deadline;
  bool close_armed = false;
  // Drops a peer that takes no byte of a pending write for write_bound,
  // looking at what it took every progress_sample_interval.
  boost::asio::steady_timer write_watch;
  bool watch_armed = false;
  std::chrono::steady_clock::duration write_bound = std::chrono::steady_clock::duration::max();
  // When the peer was last seen taking data: a peer that does is alive for
  // the heartbeat, even while its answers wait behind what it is reading.
  std::chrono::steady_clock::time_point last_delivery{};
  // The reader's large message blocks, and the watch that frees what they
  // keep once the reader has waited kReaderQuiet for the peer's bytes.
  // `reader_waiting_since` is set while a read waits and something may be
  // kept (`reader_may_keep`: a block was taken since the last release).
  std::shared_ptr<impl::ReaderBlocks> reader_blocks = std::make_shared<impl::ReaderBlocks>();
  boost::asio::steady_timer quiet_watch;
  bool quiet_armed = false;
  bool reader_may_keep = false;
  std::optional<std::chrono::steady_clock::time_point> reader_waiting_since;
  // The session once registered; reset when the session task ends.
  std::shared_ptr<Session> session;
  // While the session task waits on item_timer, a broadcast's wake-up sends
  // our binary messages itself and resumes the task only for anything else,
  // which saves each session a timer round and a coroutine resumption.
  bool task_waits = false;
  // A message such a wake-up could not send whole, and how much of it went
  // out: the task finishes it before taking the next item.
  std::optional<QueueItem> held;
  std::size_t held_sent = 0;
  // Last, so it is withdrawn before the socket closes.
  rt::ChildClosedSocket child_closed{boost::beast::get_lowest_layer(ws).socket().native_handle()};
};

}  // namespace zorv::ws
