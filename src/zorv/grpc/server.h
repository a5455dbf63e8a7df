// grpc/ — gRPC: the server with its own framing and handler registry, and the
// client over grpc++ opened on first use. Uses: base, util, rt, clients. Start
// reading at server.h and framing.h, then client.h.
//
// GrpcServer — a TCP server that dispatches requests to registered handlers.
//
// The server speaks its own text-headed format over plain TCP (framing.h),
// not HTTP/2, and has no TLS. `start` binds the listener (reporting a bind
// failure) and serves on worker threads owned by the server: each accepted
// connection becomes a task that reads requests one after another, looks the
// named service up in the registry, calls its handler and writes the framed
// response. Connections are accepted without limit, but a connection with no
// request in service is idle, and idle ones are bounded (the oldest is closed
// past `ServerLimits::max_idle_connections`); a request head must arrive
// within a short deadline from its first byte, and the body it announces
// must keep arriving. The bytes of requests being read and of requests
// waiting for a permit share one room, taken as they arrive; a request whose
// bytes find the room short makes space by closing the request being read
// that took its room first. At most `max_concurrent_requests` handlers run at
// once: a request that has arrived waits (up to the idle timeout, in arrival
// order) for one to end, unless the waiting requests are at their bounds. A
// refused request gets an error frame whose status names the cause (8
// resource exhausted: no room, too many waiting, too large; 4 deadline
// exceeded: a stalled head or body, no handler free in time), then its
// connection is closed. A handler's permit is given back before its response
// is written, so a peer that reads slowly or not at all holds only its own
// connection; a write whose peer takes no byte for the write bound closes
// it, while a peer that keeps taking bytes, however slowly, is served (see
// ServerLimits). Large request bodies (a mebibyte or more), and large
// responses of the handlers that give them as blocks, lie in mappings of
// their own, given back exactly when they go; a handler may instead lend its
// answer, written from where it lies (the Python handler lends large bytes
// objects, and their pages go back once written when nothing else holds
// them). What
// a server keeps after large calls: up to 64 MiB of those blocks stay in the
// process's one warm set, shared with every other server of the process, for
// its warm period (30 s unless ZORV_MEMORY_WARM_MS says otherwise) after the
// last was taken, so that a call a few seconds later finds them faulted in;
// then they are unmapped. The free pages that handlers' own large results
// leave in the heap go back once none has been freed for `memory_quiet`
// (rt::large_buffers, rt::MemoryReturn). A body that cannot be mapped (the
// process is at its memory limit) is refused with status 8 "Out of memory
// for the request's body".
//
// `stop` closes the listener at once; connections already open keep being
// served until their peers close them or stay idle past the idle timeout.
// The worker threads run from the first `start` until `shutdown` or the
// destructor, which end every connection and join them; an owner whose
// handlers need a lock that the owner holds (the Python interpreter lock)
// calls `shutdown` after releasing it.
//
// start/stop/shutdown need exclusive use of the record; stats, registry and
// is_running may be used from any thread.
//
// Across fork(): the serving threads, the listener and the connections stay
// in the parent. In a child, is_running() is false; stop(), shutdown() and
// the destructor return at once, closing only the child's copy of the
// listener and leaving the rest (the parent's event loop) leaked in the
// child; a start in a child serves on threads of its own, binding anew (which
// fails while the parent listens on the port). The registry and a copy of
// the counters stay.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "zorv/base/error.h"
#include "zorv/grpc/config.h"
#include "zorv/grpc/registry.h"

namespace zorv::grpc {

namespace impl {
struct ServerInternals;
}

struct ServerLimits {
  // A connection that sends nothing for this long (between or inside
  // requests) is closed.
  std::chrono::milliseconds idle{60'000};
  // A request head must be complete this long after its first byte came,
  // however slowly the rest trickles in; else the connection is closed.
  std::chrono::milliseconds head{5'000};
  // A body announced by content-length that brings no byte for this long
  // (from the end of its head on) is refused and its connection closed; one
  // that keeps arriving is read however long it takes. The watch that sees it
  // wakes at the bound, so the slack is only the wake-up's.
  std::chrono::milliseconds body{30'000};
  // A response write whose peer takes no byte for this long ends the
  // connection; a slow reader is served for as long as it keeps reading.
  // Progress is what the peer's kernel acknowledged, sampled every
  // rt::progress_sample_interval(write) (a quarter of the bound, at most a
  // second): a peer that stops is dropped between the bound and the bound
  // plus one interval after the last byte it took. Its kernel acknowledges
  // more each time its receive window reopens (by a segment or a sixteenth
  // of its buffer), so a peer that reads less than that per bound looks
  // stopped.
  std::chrono::milliseconds write{30'000};
  // Connections with no request in service are kept up to this number; the
  // one idle longest is closed to make room for another.
  std::size_t max_idle_connections = 512;
  // Complete requests waiting for a permit are kept up to this number. The
  // bytes (head and body) of those and of the requests still being read stay
  // within `max_pending_bytes`: a request takes room for what of it has
  // arrived (a large body to the end of the huge page its bytes reach), never
  // for the length it announces, and gives it back when its
  // handler starts or its connection ends. When a request's new bytes find
  // the room short, the requests being read that took their room first are
  // refused to make it (complete ones waiting for a permit are not), so a
  // request that arrives whole always has room unless waiting requests fill
  // it. A request larger than the room, or one that finds it full of waiting
  // requests, and one past the count, is refused. The defaults give the
  // waiting room 2.5 times the default permits and 16 of the largest bodies.
  std::size_t max_pending_requests = 256;
  std::size_t max_pending_bytes = std::size_t{256} << 20;
  // Response frames being written hold up to this many bytes in all; a new
  // one past it closes the writers that have gone longest without progress
  // (a frame alone is always written).
  std::size_t max_writing_bytes = std::size_t{512} << 20;
  // Once no large buffer (a mebibyte or more) has been freed for
  // `memory_quiet`, the heap gives back the free pages that handlers' large
  // results left (a steady stream of them waits at most five times as long;
  // trims in the whole process start at least half a second apart;
  // rt::MemoryReturn). The warm set of blocks is the process's, not a
  // server's: its period is rt::large_buffers::warm_period.
  std::chrono::milliseconds memory_quiet{2'000};
};

// Requests with a larger content-length are refused and their connection closed.
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

class GrpcServer {
 public:
  explicit GrpcServer(GrpcConfig config, ServerLimits limits = {});
  ~GrpcServer();
  GrpcServer(const GrpcServer&) = delete;
  GrpcServer& operator=(const GrpcServer&) = delete;

  // Binds addr:port and starts serving; a listener of an earlier start is
  // closed first. Fails with "gRPC error: Server error: " followed by
  // "Invalid address: invalid socket address syntax" (a host name, an
  // unbracketed IPv6 address), "TLS is not supported ..." (enable_tls),
  // "max_concurrent_requests must be at least 1", or "Failed to bind {addr}:
  // {os error}"; then nothing serves and `is_running` is false.
  Status start();
  // Lowers the running flag and closes the listener. Success also when
  // nothing was started; "gRPC error: Server error: Shutdown error: channel
  // closed" when the serve loop had already ended on its own.
  Status stop();
  // Stops serving and ends every connection, joining the worker threads.
  // Idempotent; the destructor calls it.
  void shutdown();

  // The running flag, tried once: false when a writer holds it at that instant.
  bool is_running() const;
  // The port actually bound by the last successful start (useful with port 0).
  std::optional<std::uint16_t> bound_port() const;

  const SharedStats& stats() const noexcept;
  const ServiceRegistry& registry() const noexcept;

 private:
  friend struct impl::ServerInternals;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::grpc
