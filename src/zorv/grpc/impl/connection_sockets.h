// The sockets of one gRPC channel's connections, so that the channel can end
// them itself.
//
// gRPC closes a connection only when the peer or the transport says so: a
// peer that takes the connection and then reads nothing keeps every request
// queued on it (the transport holds the bytes until its write completes),
// and a call that gives up there cannot make it let go. A shutdown of the
// socket can: the write fails, the transport closes and drops what it
// queued. gRPC hands each new socket to a "socket mutator" named in the
// channel's arguments; ours notes its number and the kernel's cookie for it
// (never reused). To end it, it duplicates the number and shuts the socket
// down only if the duplicate has that cookie, so the socket it ends is
// always the connection's own, never a later one that took its number; a
// connection takes one descriptor. (A kernel without socket cookies gets a
// duplicate kept instead.) gRPC closes a connection's socket only once its
// transport is gone, which a call stuck on it prevents.
// Include only in .cpp files of this folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zorv/grpc/impl/core_api.h"

namespace zorv::grpc::impl {

class ConnectionSockets {
 public:
  ConnectionSockets() = default;
  // Closes any duplicates: the connections stay gRPC's.
  ~ConnectionSockets();
  ConnectionSockets(const ConnectionSockets&) = delete;
  ConnectionSockets& operator=(const ConnectionSockets&) = delete;

  // A new connection's socket, as gRPC hands it over (from its own threads).
  void add(int fd);
  // Shuts every connection's socket down (its transport then closes).
  void end_all();
  // How many sockets are kept now.
  std::size_t count();
  // Whether the loaded gRPC reads a socket mutator as Arg writes one; said
  // once on standard error when not (channels are then made without it).
  static bool can_watch(const CoreApi& api);

  // The channel argument that has gRPC hand `sockets` each new socket of
  // the channel made with it; gRPC keeps its own reference as long as it
  // needs one, this object's goes with it.
  class Arg {
   public:
    Arg(const CoreApi& api, std::shared_ptr<ConnectionSockets> sockets);
    ~Arg();
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
    grpc_arg arg{};
  };

 private:
  // A socket's number and cookie, or (cookie 0) a duplicate of it, owned.
  struct Kept {
    int fd;
    std::uint64_t cookie;
    // Closed, or done with by gRPC.
    bool gone() const;
  };
  std::mutex mu_;
  std::vector<Kept> kept_;
};

}  // namespace zorv::grpc::impl
