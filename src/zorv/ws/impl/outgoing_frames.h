// Private to ws/: a binary message of ours as the server frames it on the
// wire. A message up to kFragment bytes is one frame; a longer one goes in
// fragments of kFragment bytes (RFC 6455, 5.4), so that a control frame (a
// pong, a close) never waits behind more than one fragment, however slowly
// the peer reads. A frame given whole (a close built by hand) is one frame
// too. The headers live in the object; the payload is the caller's and must
// outlive it.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace zorv::ws::impl {

class OutgoingFrames {
 public:
  static constexpr std::size_t kFragment = 16 * 1024;
  // Buffers handed to one system call at the most: Linux's IOV_MAX, so that
  // one send can take 512 fragments (8 MiB) when the socket has room.
  static constexpr std::size_t kMaxBuffers = 1024;

  struct Buffers {
    std::array<iovec, kMaxBuffers> items;
    std::size_t count = 0;
    const iovec* begin() const noexcept { return items.data(); }
    const iovec* end() const noexcept { return items.data() + count; }
  };

  // A binary message of `payload`.
  explicit OutgoingFrames(std::string_view payload) noexcept : payload_(payload) {
    frames_ = payload.empty() ? 1 : (payload.size() + kFragment - 1) / kFragment;
    const std::size_t last = payload.size() - (frames_ - 1) * kFragment;
    if (frames_ == 1) {
      last_len_ = header(0x82, last, last_);
    } else {
      first_len_ = header(0x02, kFragment, first_);
      (void)header(0x00, kFragment, middle_);
      last_len_ = header(0x80, last, last_);
    }
  }
  // One frame given whole, header and payload.
  static OutgoingFrames whole(std::string_view frame) noexcept { return OutgoingFrames(frame, Whole{}); }

  OutgoingFrames(const OutgoingFrames&) = delete;
  OutgoingFrames& operator=(const OutgoingFrames&) = delete;

  // Bytes on the wire.
  std::size_t size() const noexcept { return frame_start(frames_ - 1) + last_len_ + last_payload(); }
  // Whether wire offset `at` is where a frame begins (or the end).
  bool at_frame_start(std::size_t at) const noexcept {
    return at >= size() || (at < frame_start(frames_ - 1) ? at % kWholeFragment == 0 : at == frame_start(frames_ - 1));
  }
  // The end of the frame that wire offset `at` lies in.
  std::size_t frame_end(std::size_t at) const noexcept {
    const std::size_t i = frame_of(at);
    return i + 1 < frames_ ? frame_start(i + 1) : size();
  }
  // The wire bytes [from, to), in at most kMaxBuffers buffers (fewer bytes
  // when that many do not reach `to`).
  Buffers buffers(std::size_t from, std::size_t to) const noexcept {
    Buffers out;
    to = std::min(to, size());
    for (std::size_t i = frame_of(from); from < to && i < frames_ && out.count < kMaxBuffers; ++i) {
      const std::size_t start = frame_start(i);
      const auto [head, head_len] = header_of(i);
      const std::string_view body = payload_.substr(i * kFragment, i + 1 < frames_ ? kFragment : last_payload());
      const std::size_t body_start = start + head_len;
      if (from < body_start)
        out.items[out.count++] = {const_cast<unsigned char*>(head + (from - start)), std::min(to, body_start) - from};
      if (to > body_start && out.count < kMaxBuffers) {
        const std::size_t a = std::max(from, body_start) - body_start;
        const std::size_t b = std::min(to, body_start + body.size()) - body_start;
        if (b > a) out.items[out.count++] = {const_cast<char*>(body.data() + a), b - a};
      }
      from = std::min(to, body_start + body.size());
    }
    return out;
  }

 private:
  struct Whole {};
  OutgoingFrames(std::string_view frame, Whole) noexcept : payload_(frame), frames_(1), whole_(true) {}

  // A whole non-last frame: header and kFragment bytes.
  static constexpr std::size_t kWholeFragment = 4 + kFragment;

  static std::size_t header(unsigned char first, std::size_t len, std::array<unsigned char, 4>& out) noexcept {
    out[0] = first;
    if (len < 126) {
      out[1] = static_cast<unsigned char>(len);
      return 2;
    }
    out[1] = 126;  // kFragment keeps every length within 16 bits
    out[2] = static_cast<unsigned char>(len >> 8);
    out[3] = static_cast<unsigned char>(len);
    return 4;
  }

  std::size_t frame_start(std::size_t i) const noexcept { return i * kWholeFragment; }
  std::size_t frame_of(std::size_t at) const noexcept { return std::min(at / kWholeFragment, frames_ - 1); }
  std::size_t last_payload() const noexcept { return payload_.size() - (frames_ - 1) * kFragment; }
  std::pair<const unsigned char*, std::size_t> header_of(std::size_t i) const noexcept {
    if (whole_) return {nullptr, 0};
    if (i + 1 == frames_) return {last_.data(), last_len_};
    return {i == 0 ? first_.data() : middle_.data(), first_len_};
  }

  std::string_view payload_;
  std::size_t frames_ = 1;
  bool whole_ = false;
  std::array<unsigned char, 4> first_{}, middle_{}, last_{};
  std::size_t first_len_ = 0;
  std::size_t last_len_ = 0;  // the last (or only) frame's header
};

#ifdef IOV_MAX
static_assert(OutgoingFrames::kMaxBuffers <= IOV_MAX, "more buffers than one sendmsg takes");
#endif

}  // namespace zorv::ws::impl
