// rt::SendProgress — whether a TCP peer is taking what is written to it.
//
// A writer on a full socket is woken only after a good part of the send
// buffer has drained, so the wake-ups of a write say little about a peer
// that reads slowly. The kernel's count of the bytes the peer acknowledged
// says what it took. A peer's kernel acknowledges more only when its receive
// window opens again (by a segment, or a sixteenth of its buffer), so a peer
// that reads less than that within a bound looks, from here, like one that
// stopped. And a peer's kernel takes what fits in its receive buffer whether
// or not the peer reads: only bytes taken while more of ours waited for room
// show that the peer itself reads.
//
// A SendProgress is one writer's view of one socket; it is not synchronised.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zorv::rt {

struct TcpSendState {
  std::uint64_t acked;   // bytes the peer has acknowledged so far
  std::uint32_t unsent;  // bytes written to the socket and not sent yet
  std::uint32_t window;  // the peer's receive window as it last said (0: the kernel does not say)
};
// What the kernel says of TCP socket `fd`, or nothing when the socket is not
// TCP or the kernel does not say.
std::optional<TcpSendState> tcp_send_state(int fd) noexcept;
// The bytes the peer of TCP socket `fd` has acknowledged so far.
std::optional<std::uint64_t> tcp_bytes_acked(int fd) noexcept;

class SendProgress {
 public:
  // Starts counting from what the peer has taken by now (a write begins).
  void restart(int fd) noexcept { acked_ = tcp_bytes_acked(fd); }
  // True when the peer has taken bytes since the last restart or sample.
  bool advanced(int fd) noexcept {
    const auto now = tcp_bytes_acked(fd);
    const bool moved = now && acked_ && *now > *acked_;
    if (now) acked_ = now;
    return moved;
  }
  // True when the peer took bytes since the last call while ours waited for
  // room: bytes unsent in the kernel, or `waiting` on the caller's side (a
  // queue, a pending write), at that call or now. A peer that only buffers
  // what it is sent (its receive window still open) shows nothing here.
  bool drained(int fd, bool waiting) noexcept {
    const auto now = tcp_send_state(fd);
    if (!now) return false;
    const bool backlog_now = waiting || now->unsent > 0;
    const bool took = drain_acked_ && now->acked > *drain_acked_ && (backlog_now || backlog_before_);
    drain_acked_ = now->acked;
    backlog_before_ = backlog_now;
    return took;
  }

 private:
  std::optional<std::uint64_t> acked_;
  std::optional<std::uint64_t> drain_acked_;
  bool backlog_before_ = false;
};

// How often a writer bounded by `bound` samples its peer's progress: a
// quarter of the bound, at most a second (at least 10 ms). A peer that takes
// no byte for `bound` is therefore dropped at most this much after the bound.
inline std::chrono::steady_clock::duration progress_sample_interval(std::chrono::steady_clock::duration bound) noexcept {
  using namespace std::chrono_literals;
  return std::clamp<std::chrono::steady_clock::duration>(bound / 4, 10ms, 1s);
}

}  // namespace zorv::rt
