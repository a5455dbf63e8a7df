// Private to ws/: the upgraded server-side connection of one session.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <optional>

#include "zorv/ws/impl/frame_stream.h"
#include "zorv/ws/session.h"

namespace zorv::ws {

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket socket)
      : ws(std::move(socket)),
        item_timer(ws.get_executor()),
        space_timer(ws.get_executor()),
        close_deadline(ws.get_executor()) {}

  boost::beast::websocket::stream<impl::FrameStream> ws;
  // Wake-ups of the session task (an item arrived) and of the reader (room
  // was made); both only ever touched on the connection's strand.
  boost::asio::steady_timer item_timer;
  boost::asio::steady_timer space_timer;
  // Bounds a closing handshake whatever the peer does: when it fires, the
  // socket is closed and every pending operation ends.
  boost::asio::steady_timer close_deadline;
  // While the session task waits on item_timer, a broadcast's wake-up sends
  // our binary messages itself and resumes the task only for anything else,
  // which saves each session a timer round and a coroutine resumption.
  bool task_waits = false;
  // A message such a wake-up could not send whole, and how much of it went
  // out: the task finishes it before taking the next item.
  std::optional<QueueItem> held;
  std::size_t held_sent = 0;
};

}  // namespace zorv::ws
