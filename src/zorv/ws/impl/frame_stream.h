// Private to ws/: the layer between a server session's WebSocket stream and
// its TCP stream.
//
// A data frame of the session task goes straight to the socket with one
// non-blocking send (try_send) when nothing else is being written, so a
// broadcast costs each session one system call and no asynchronous write.
// Beast's own writes (our async writes, and the pong and close answers it
// makes inside reads) pass through async_write_some here: while the rest of
// a direct send that did not fit is still going out, they wait for it, and a
// direct send is never made while one of theirs is under way. Frames
// therefore never interleave on the wire.
//
// Touched only on the connection's thread.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zorv::ws::impl {

class FrameStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  explicit FrameStream(boost::asio::ip::tcp::socket socket)
      : next_(std::move(socket)), gate_(next_.get_executor()) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{this, buffers}, handler, next_);
  }

  // Header of a final, unmasked binary frame of `size` bytes; returns its length.
  static std::size_t binary_header(std::uint64_t size, unsigned char (&out)[10]) noexcept {
    out[0] = 0x82;
    if (size < 126) {
      out[1] = static_cast<unsigned char>(size);
      return 2;
    }
    if (size <= 0xffff) {
      out[1] = 126;
      out[2] = static_cast<unsigned char>(size >> 8);
      out[3] = static_cast<unsigned char>(size);
      return 4;
    }
    out[1] = 127;
    for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
    return 10;
  }

  // One frame, `header` then `payload`, in one non-blocking send if no other
  // write is under way. Returns the bytes sent: 0 means nothing went out
  // (write it the ordinary way); fewer than the whole frame means its rest
  // must follow at once with write_rest.
  std::size_t try_send(boost::asio::const_buffer header, boost::asio::const_buffer payload) noexcept {
    if (beast_writes_ > 0 || rest_pending_) return 0;
    iovec iov[2] = {{const_cast<void*>(header.data()), header.size()},
                    {const_cast<void*>(payload.data()), payload.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload.size() ? 2 : 1;
    ssize_t n;
    do {
      n = ::sendmsg(next_.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;  // errors show on the ordinary write
  }

  // Sends what try_send left of the frame; Beast's writes wait meanwhile.
  boost::asio::awaitable<boost::system::error_code> write_rest(boost::asio::const_buffer header,
                                                               boost::asio::const_buffer payload, std::size_t sent) {
    std::array<boost::asio::const_buffer, 2> frame{header, payload};
    boost::beast::buffers_suffix<std::array<boost::asio::const_buffer, 2>> rest(frame);
    rest.consume(sent);
    rest_pending_ = true;
    boost::system::error_code ec;
    co_await boost::asio::async_write(next_, rest, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    rest_pending_ = false;
    gate_.cancel();
    co_return ec;
  }

  friend void teardown(boost::beast::role_type role, FrameStream& s, boost::system::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, s.next_, ec);
  }

  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, FrameStream& s, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, s.next_, std::forward<Handler>(handler));
  }

 private:
  template <class ConstBuffers>
  struct WriteOp {
    FrameStream* s;
    ConstBuffers buffers;
    bool writing = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (writing) {
        --s->beast_writes_;
        self.complete(ec, n);
        return;
      }
      if (s->rest_pending_) {  // woken (or cancelled) when the rest is out: look again
        // Re-arming would cancel a wait already there; Beast writes one at a time anyway.
        if (s->gate_.expiry() != boost::asio::steady_timer::time_point::max())
          s->gate_.expires_at(boost::asio::steady_timer::time_point::max());
        s->gate_.async_wait(std::move(self));
        return;
      }
      writing = true;
      ++s->beast_writes_;
      s->next_.async_write_some(buffers, std::move(self));
    }
  };

  next_layer_type next_;
  boost::asio::steady_timer gate_;  // Beast's writes wait on it while a rest goes out
  int beast_writes_ = 0;            // Beast's writes under way
  bool rest_pending_ = false;
};

}  // namespace zorv::ws::impl
