// <linux/tcp.h> has tcpi_bytes_acked, which glibc's <netinet/tcp.h> lacks; the
// two cannot be included together, so this file includes only the former.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "zorv/rt/send_progress.h"

namespace zorv::rt {

std::optional<TcpSendState> tcp_send_state(int fd) noexcept {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  // An older kernel fills in less of the structure.
  if (len < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) return std::nullopt;
  const bool has_window = len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd;
  return TcpSendState{info.tcpi_bytes_acked, info.tcpi_notsent_bytes, has_window ? info.tcpi_snd_wnd : 0};
}

std::optional<std::uint64_t> tcp_bytes_acked(int fd) noexcept {
  const auto state = tcp_send_state(fd);
  if (!state) return std::nullopt;
  return state->acked;
}

}  // namespace zorv::rt
