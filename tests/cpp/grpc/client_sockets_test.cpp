// The sockets a client channel keeps so that it can end its connections:
// real loopback connections, the far side playing the peer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>

#include "zorv/grpc/impl/connection_sockets.h"

namespace zorv::grpc::impl {
namespace {

// A connected loopback pair: {ours, the peer's}.
std::pair<int, int> connected_pair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int ours = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(ours, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int theirs = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return {ours, theirs};
}

// The peer sees its connection end (end of stream or reset) within `ms`.
bool ended_for_peer(int theirs, int ms) {
  pollfd p{theirs, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char b;
  return ::recv(theirs, &b, 1, MSG_DONTWAIT) <= 0;
}

// A connection whose peer half-closed it is still kept (a write of ours may
// be stuck on it) and ended by end_all; one shut down both ways is let go.
TEST(GrpcClientSockets, KeepsHalfClosedConnectionsUntilEndAll) {
  auto [half, half_peer] = connected_pair();
  auto [done, done_peer] = connected_pair();
  ::shutdown(half_peer, SHUT_WR);
  ConnectionSockets sockets;
  sockets.add(half);
  sockets.add(done);
  ::shutdown(done, SHUT_RDWR);  // as gRPC does once it is done with one
  auto [fresh, fresh_peer] = connected_pair();
  sockets.add(fresh);  // looks over the kept ones first
  EXPECT_EQ(sockets.count(), 2u);
  EXPECT_FALSE(ended_for_peer(half_peer, 0));
  sockets.end_all();
  EXPECT_EQ(sockets.count(), 0u);
  EXPECT_TRUE(ended_for_peer(half_peer, 1000));
  EXPECT_TRUE(ended_for_peer(fresh_peer, 1000));
  for (int fd : {half, half_peer, done, done_peer, fresh, fresh_peer}) ::close(fd);
}

// gRPC closes a socket and another connection takes its number: end_all
// leaves that one alone, and the kept ones take no descriptor of their own.
TEST(GrpcClientSockets, NeverEndsASocketThatTookAClosedOnesNumber) {
  auto [ours, ours_peer] = connected_pair();
  auto [kept, kept_peer] = connected_pair();
  ConnectionSockets sockets;
  const int before = ::fcntl(0, F_DUPFD_CLOEXEC, 0);  // the lowest free number
  ::close(before);
  sockets.add(ours);
  sockets.add(kept);
  const int after = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  EXPECT_EQ(after, before);  // still free: nothing was duplicated
  ::close(after);
  auto [other, other_peer] = connected_pair();
  ASSERT_EQ(::dup2(other, ours), ours);  // gRPC closed ours; the number now names another connection
  sockets.end_all();
  EXPECT_TRUE(ended_for_peer(kept_peer, 1000));
  EXPECT_FALSE(ended_for_peer(other_peer, 100));
  const char b = 'x';
  EXPECT_EQ(::send(ours, &b, 1, MSG_NOSIGNAL), 1);  // still open both ways
  for (int fd : {ours, ours_peer, kept, kept_peer, other, other_peer}) ::close(fd);
}

}  // namespace
}  // namespace zorv::grpc::impl
