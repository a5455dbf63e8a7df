// Private to ws/: the layer between a server session's WebSocket stream and
// its TCP stream.
//
// The session task's binary messages go straight to the socket, in the
// frames OutgoingFrames makes of them: first with one non-blocking send
// (try_send) when nothing else is being written, so that a broadcast costs
// each session one system call and no asynchronous write, then, for what did
// not fit, with write_rest, which hands the socket as many frames per send
// as one system call takes (OutgoingFrames::kMaxBuffers) and waits only
// while the socket is full. Beast's own writes (our pings and closes, and the
// pongs and close answers it makes inside reads) pass through
// async_write_some here: while one of our frames is going out they wait for
// it, and none of ours starts while one of theirs is under way or waiting.
// Frames therefore never interleave on the wire, and a control frame waits
// behind at most the frame already begun (a fragment of a long message): the
// read that made a pong goes on reading once the pong is out.
//
// The kernel holds at most a bound of ours unsent (TCP_NOTSENT_LOWAT), so
// that a control frame also waits behind little in the kernel. The bound
// follows the peer's pace: it is what the peer reads in about
// kUnsentDrainTime, between bound_unsent's least and most. A full socket
// wakes a writer once half the bound is left, so each wait of write_rest
// shows how long the peer took to read half of it: a short wait doubles the
// bound, a long one halves it, unless the send after it took the whole
// bound (the peer had read everything: the wait was the thread's, busy with
// other connections), which doubles it too; so does a send cut short at the
// bound that is followed at once by one that takes more (no wait at all)
// while the peer's receive window has room for twice the bound. A
// slow reader keeps the least bound; a fast one gets a bound it reads in
// milliseconds, and with it sends as large as the socket buffer takes.
//
// It also keeps count of the writes pending on the socket (Beast's, and ours
// while the socket is full) and of when the peer last made progress (a send
// accepted bytes, or the kernel's count of what the peer acknowledged grew,
// which is read when a write begins to wait and when the owner samples), so
// that its owner can drop a peer that stops taking what is written to it;
// the owner is told whenever a write starts with none pending before.
//
// Once watching (after the upgrade), it also follows the frame headers in
// what it reads: a header whose 64-bit length has its top bit set, or whose
// length takes the message past the size bound, is refused at the header
// instead of waiting for a payload that may never come. The bytes before it
// are handed on; the read after them fails and header_fault() says why.
//
// Touched only on the connection's thread.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zorv/rt/send_progress.h"
#include "zorv/util/saturating.h"
#include "zorv/ws/error.h"
#include "zorv/ws/impl/outgoing_frames.h"

namespace zorv::ws::impl {

class FrameStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  // How long the peer may take to read what the kernel holds unsent.
  static constexpr std::chrono::milliseconds kUnsentDrainTime{8};

  explicit FrameStream(boost::asio::ip::tcp::socket socket)
      : next_(std::move(socket)), gate_(next_.get_executor()), resume_(next_.get_executor()) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{this, buffers}, handler, next_);
  }

  struct HeaderFault {
    std::uint16_t close_code;  // 1002 or 1009
    std::string text;
  };

  // Starts following frame headers from here on; `already_read` is what was
  // read past the upgrade request (handed to Beast with it).
  void watch_headers(std::uint64_t max_message, std::string_view already_read) {
    watching_ = true;
    max_message_ = max_message;
    header_here_ = false;
    if (scan(already_read.data(), already_read.size(), 0) != kNoFault) fault_pending_ = true;
  }
  const std::optional<HeaderFault>& header_fault() const noexcept { return fault_; }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return boost::asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        WriteOp<ConstBuffers>{this, buffers}, handler, next_);
  }

  // The frames of a message in one non-blocking send if no other write is
  // under way or waiting. Returns the bytes sent: fewer than frames.size()
  // (0 too) means the rest must follow with write_rest before anything else
  // of ours is written.
  std::size_t try_send(const OutgoingFrames& frames) noexcept {
    if (beast_writes_ > 0 || rest_pending_ || gate_waiters_ > 0 || data_ended_) return 0;
    const ssize_t n = send_now(frames, 0, frames.size());
    if (n <= 0) return 0;  // errors show on write_rest's send
    // Beast's writes wait from now until write_rest has sent the frame.
    if (static_cast<std::size_t>(n) < frames.size()) rest_pending_ = true;
    return static_cast<std::size_t>(n);
  }

  // Sends what try_send left of `frames` (all of them when `sent` is 0).
  // Beast's writes wait while a frame goes out; one that waits goes at the
  // next frame boundary, and the rest follows once it is out. Ends with
  // operation_aborted at a frame boundary once no more data may be sent
  // (end_data), or when the socket closes while Beast writes.
  boost::asio::awaitable<boost::system::error_code> write_rest(const OutgoingFrames& frames, std::size_t sent) {
    using boost::asio::redirect_error;
    using boost::asio::use_awaitable;
    boost::system::error_code ec;
    // Sends go straight to the socket, as much as it takes at once; only
    // while it is full is a write pending for the write watch.
    bool pending = false;
    std::optional<std::chrono::steady_clock::duration> waited;  // the wait before this send
    // The last send (try_send's too) took less than it was offered: the
    // socket was at the bound. If the next one, at once, takes bytes again
    // while the peer's window stays wide, the peer reads as fast as we send.
    bool cut_short = sent > 0;
    while (!ec && sent < frames.size()) {
      if (frames.at_frame_start(sent)) {
        if (data_ended_) {
          ec = boost::asio::error::operation_aborted;
          break;
        }
        if (beast_writes_ > 0 || gate_waiters_ > 0) {  // theirs go first
          rest_pending_ = false;
          if (std::exchange(pending, false)) write_ended(0);
          gate_.cancel();
          cut_short = false;
          ec = co_await wait_for_beast_writes();
          continue;
        }
      }
      rest_pending_ = true;
      // With a write of Beast's waiting, this frame only: it goes next.
      const std::size_t until = gate_waiters_ > 0 ? frames.frame_end(sent) : frames.size();
      std::size_t offered = 0;
      const ssize_t n = send_now(frames, sent, until, &offered);
      if (waited)
        follow_pace(*std::exchange(waited, std::nullopt), n > 0 ? static_cast<std::size_t>(n) : 0);
      else if (cut_short && n > 0 && unsent_bound_ < unsent_most_ && peer_reads_as_fast_as_we_send())
        follow_pace(std::chrono::steady_clock::duration::zero(), static_cast<std::size_t>(n));
      cut_short = n > 0 && static_cast<std::size_t>(n) < offered;
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        if (pending) last_progress_ = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && n != -EAGAIN && n != -EWOULDBLOCK) {
        ec.assign(static_cast<int>(-n), boost::system::system_category());
        break;
      }
      if (!std::exchange(pending, true)) write_started();
      const auto waited_from = std::chrono::steady_clock::now();
      co_await next_.socket().async_wait(boost::asio::socket_base::wait_write, redirect_error(use_awaitable, ec));
      if (!ec) waited = std::chrono::steady_clock::now() - waited_from;
    }
    if (pending) write_ended(0);
    rest_pending_ = false;
    gate_.cancel();
    co_return ec;
  }

  // The unsent bound after a wait of `waited` for a full socket under
  // `bound`, and a send after it that took `took` bytes: doubled when the
  // peer read half of it in far less than kUnsentDrainTime, or took all of
  // it before we came back (the send after the wait took the whole bound:
  // the wait was ours, the thread serving other connections); halved when
  // reading half of it took more than half of kUnsentDrainTime; within
  // [least, most].
  static std::size_t next_unsent_bound(std::size_t bound, std::chrono::steady_clock::duration waited,
                                       std::size_t took, std::size_t least, std::size_t most) noexcept {
    if ((waited * 8 < kUnsentDrainTime || took >= bound) && bound < most) return std::min(bound * 2, most);
    if (waited * 2 > kUnsentDrainTime && took < bound && bound > least) return std::max(bound / 2, least);
    return bound;
  }

  // Bounds what the kernel holds of ours unsent to `least` bytes at first,
  // and lets the bound follow the peer's pace up to `most`.
  void bound_unsent(std::size_t least, std::size_t most) noexcept {
    unsent_least_ = least;
    unsent_most_ = std::max(least, most);
    set_unsent_bound(least);
  }

  // The peer's close came: Beast answers it, and no data frame of ours may
  // follow. What is being sent stops at the next frame boundary.
  void end_data() noexcept { data_ended_ = true; }
  bool data_ended() const noexcept { return data_ended_; }

  // Called when a write starts on the socket while none is under way.
  void on_write_pending(std::function<void()> fn) { on_write_pending_ = std::move(fn); }
  bool write_pending() const noexcept { return socket_writes_ > 0; }
  // When the pending write started, or the peer last took bytes of it.
  std::chrono::steady_clock::time_point last_write_progress() const noexcept { return last_progress_; }
  // Asks the kernel whether the peer took bytes since the last sample; if
  // so, that is progress of the pending write. True when it did.
  bool sample_write_progress() noexcept {
    if (!write_progress_.advanced(next_.socket().native_handle())) return false;
    last_progress_ = std::chrono::steady_clock::now();
    return true;
  }
  // For whoever asks now and then whether the peer reads what it is sent,
  // pending write or not (the heartbeat): true when it took bytes since this
  // was last asked while more of ours waited (`waiting`: in a queue).
  bool peer_took_data(bool waiting) noexcept {
    return delivery_.drained(next_.socket().native_handle(), waiting || socket_writes_ > 0 || rest_pending_);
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
  static constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);

  // One non-blocking send of the wire bytes [from, to) of `frames`: the
  // bytes the socket took, or minus errno.
  ssize_t send_now(const OutgoingFrames& frames, std::size_t from, std::size_t to,
                   std::size_t* offered = nullptr) noexcept {
    OutgoingFrames::Buffers buffers = frames.buffers(from, to);
    if (offered) {
      *offered = 0;
      for (const iovec& b : buffers) *offered += b.iov_len;
    }
    msghdr msg{};
    msg.msg_iov = buffers.items.data();
    msg.msg_iovlen = buffers.count;
    ssize_t n;
    do {
      n = ::sendmsg(next_.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -errno : n;
  }

  void set_unsent_bound(std::size_t bytes) noexcept {
    const int value = static_cast<int>(std::min<std::size_t>(bytes, std::numeric_limits<int>::max()));
    if (::setsockopt(next_.socket().native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, sizeof value) == 0)
      unsent_bound_ = bytes;
  }

  // The peer's window has room for twice the unsent bound, though the socket
  // took all we sent: its buffer drains as it fills, so it is read, not
  // just filled (a peer that reads slowly has a small or closing window).
  bool peer_reads_as_fast_as_we_send() noexcept {
    const auto state = rt::tcp_send_state(next_.socket().native_handle());
    return state && state->window >= 2 * unsent_bound_;
  }

  // A wait for a full socket took `waited` (about the time the peer needed
  // to read half the bound), and the send after it `took` bytes.
  void follow_pace(std::chrono::steady_clock::duration waited, std::size_t took) noexcept {
    if (unsent_bound_ == 0) return;
    const std::size_t next = next_unsent_bound(unsent_bound_, waited, took, unsent_least_, unsent_most_);
    if (next != unsent_bound_) set_unsent_bound(next);
  }

  void write_started() {
    if (socket_writes_++ > 0) return;
    last_progress_ = std::chrono::steady_clock::now();
    write_progress_.restart(next_.socket().native_handle());
    if (on_write_pending_) on_write_pending_();
  }
  void write_ended(std::size_t n) {
    --socket_writes_;
    if (n > 0) last_progress_ = std::chrono::steady_clock::now();
  }

  // Until Beast has no write under way or waiting. Beast's composed writes
  // may take several steps, so this looks again after every wake-up, and
  // every 100 ms in case the socket closed under a write that then never
  // ends here.
  boost::asio::awaitable<boost::system::error_code> wait_for_beast_writes() {
    while (beast_writes_ > 0 || gate_waiters_ > 0) {
      if (!next_.socket().is_open()) co_return boost::asio::error::operation_aborted;
      resume_waiting_ = true;
      resume_.expires_after(std::chrono::milliseconds(100));
      boost::system::error_code ignored;
      co_await resume_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      resume_waiting_ = false;
    }
    co_return boost::system::error_code();
  }

  // Follows `n` bytes at stream offset `base` of this read. Returns kNoFault,
  // or the offset within this read where the refused frame's header began
  // (0 when it began in an earlier read).
  std::size_t scan(const char* p, std::size_t n, std::size_t base) noexcept {
    std::size_t i = 0;
    while (i < n) {
      if (payload_left_ > 0) {
        std::uint64_t take = std::min<std::uint64_t>(payload_left_, n - i);
        i += static_cast<std::size_t>(take);
        payload_left_ -= take;
        continue;
      }
      if (header_len_ == 0) {
        header_start_ = base + i;
        header_here_ = true;
      }
      header_[header_len_++] = static_cast<unsigned char>(p[i++]);
      if (header_len_ < 2) continue;
      const unsigned len7 = header_[1] & 0x7f;
      const std::size_t need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header_[1] & 0x80) ? 4 : 0);
      if (header_len_ < need) continue;
      header_len_ = 0;
      std::uint64_t len = len7;
      if (len7 >= 126) {
        len = 0;
        for (std::size_t k = 0; k < (len7 == 126 ? 2u : 8u); ++k) len = (len << 8) | header_[2 + k];
      }
      if (len7 == 127 && (header_[2] & 0x80)) {
        fault_ = HeaderFault{1002, "Invalid frame header: 64-bit payload length with its top bit set"};
        return header_here_ ? header_start_ : 0;
      }
      const unsigned opcode = header_[0] & 0x0f;
      if (opcode < 8) {  // data frames; control frames Beast checks itself
        message_size_ = opcode == 0 ? util::saturating_add(message_size_, len) : len;
        if (message_size_ > max_message_) {
          fault_ = HeaderFault{1009, message_too_large_text(message_size_, max_message_)};
          return header_here_ ? header_start_ : 0;
        }
      }
      payload_left_ = len;
    }
    return kNoFault;
  }

  template <class MutableBuffers>
  struct ReadOp {
    FrameStream* s;
    MutableBuffers buffers;
    int step = 0;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      const boost::system::error_code refused = boost::asio::error::invalid_argument;
      switch (step) {
        case 0:
          if (s->fault_pending_) {
            step = 2;
            boost::asio::post(s->next_.get_executor(), std::move(self));
            return;
          }
          step = 1;
          s->next_.async_read_some(buffers, std::move(self));
          return;
        case 1:
          if (!ec && s->watching_) {
            s->header_here_ = false;
            std::size_t offset = 0;
            for (auto it = boost::asio::buffer_sequence_begin(buffers);
                 it != boost::asio::buffer_sequence_end(buffers) && offset < n; ++it) {
              const boost::asio::mutable_buffer b = *it;
              std::size_t len = std::min(n - offset, b.size());
              std::size_t at = s->scan(static_cast<const char*>(b.data()), len, offset);
              if (at != kNoFault) {
                if (at == 0) return self.complete(refused, 0);
                s->fault_pending_ = true;
                return self.complete({}, at);
              }
              offset += len;
            }
          }
          return self.complete(ec, n);
        default:
          return self.complete(refused, 0);
      }
    }
  };

  template <class ConstBuffers>
  struct WriteOp {
    FrameStream* s;
    ConstBuffers buffers;
    bool writing = false;
    bool at_gate = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (writing) {
        --s->beast_writes_;
        s->write_ended(n);
        if (s->resume_waiting_ && s->beast_writes_ == 0 && s->gate_waiters_ == 0) s->resume_.cancel();
        self.complete(ec, n);
        return;
      }
      if (std::exchange(at_gate, false)) --s->gate_waiters_;
      if (s->rest_pending_) {  // woken (or cancelled) when the rest is out: look again
        // Re-arming would cancel a wait already there; Beast writes one at a time anyway.
        if (s->gate_.expiry() != boost::asio::steady_timer::time_point::max())
          s->gate_.expires_at(boost::asio::steady_timer::time_point::max());
        // Counted from now until it writes, so that no direct send goes first.
        at_gate = true;
        ++s->gate_waiters_;
        s->gate_.async_wait(std::move(self));
        return;
      }
      writing = true;
      ++s->beast_writes_;
      s->write_started();
      s->next_.async_write_some(buffers, std::move(self));
    }
  };

  next_layer_type next_;
  boost::asio::steady_timer gate_;  // Beast's writes wait on it while a frame of ours goes out
  boost::asio::steady_timer resume_;  // write_rest waits on it while Beast's writes go
  bool resume_waiting_ = false;
  int beast_writes_ = 0;            // Beast's writes under way
  int gate_waiters_ = 0;            // Beast's writes waiting at the gate
  bool rest_pending_ = false;       // a frame of ours is going out
  bool data_ended_ = false;
  int socket_writes_ = 0;           // writes under way on the socket, ours and Beast's
  std::chrono::steady_clock::time_point last_progress_{};
  std::size_t unsent_bound_ = 0;     // TCP_NOTSENT_LOWAT now (0: none set)
  std::size_t unsent_least_ = 0;
  std::size_t unsent_most_ = 0;
  rt::SendProgress write_progress_;  // since the pending write started
  rt::SendProgress delivery_;        // since the heartbeat last asked
  std::function<void()> on_write_pending_;

  // Frame-header watch (reads only).
  bool watching_ = false;
  bool fault_pending_ = false;  // the next read fails
  std::optional<HeaderFault> fault_;
  std::uint64_t max_message_ = 0;
  unsigned char header_[14]{};
  std::size_t header_len_ = 0;
  std::size_t header_start_ = 0;  // offset in the current read
  bool header_here_ = false;      // the header being read began in the current read
  std::uint64_t payload_left_ = 0;
  std::uint64_t message_size_ = 0;  // of the message being read, over its frames
};

}  // namespace zorv::ws::impl
