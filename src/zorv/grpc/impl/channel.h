// Channel — one client record's open gRPC channel: opening it, renewing it
// once a connection's writes have stalled, and the sockets that renewal ends.
// Include only in .cpp files of grpc/.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "zorv/grpc/impl/connection_sockets.h"
#include "zorv/grpc/impl/core_api.h"

namespace zorv::grpc {

// Clones of a record share it through shared_ptr; the connection closes with
// the last one. A connection whose writes have stalled is ended by `renew`:
// a fresh channel to the same target serves the calls after it.
class Channel {
 public:
  // `request_timeout_ms` is the limit of each call attempt, fixed when the
  // channel is opened. Takes `creds`.
  Channel(const impl::CoreApi& api, std::string target, grpc_channel_credentials* creds,
          std::uint64_t request_timeout_ms);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  const impl::CoreApi& api() const noexcept { return api_; }
  std::uint64_t request_timeout_ms() const noexcept { return request_timeout_ms_; }
  // The channel now; for the connect that opens it, before any call.
  grpc_channel* current() const noexcept { return channel_; }

  // A call on the channel now, and that channel: the call holds it from here
  // on, so a renew meanwhile cannot pull it away.
  std::pair<grpc_call*, grpc_channel*> create_call(grpc_slice path, grpc_completion_queue* cq) const;
  // Ends `stale`'s connections if it still serves new calls: whatever the
  // transport queued on them is dropped and their calls end.
  void renew(grpc_channel* stale) const;

 private:
  // A channel whose connections' sockets `sockets` is made to keep.
  grpc_channel* open(std::shared_ptr<impl::ConnectionSockets>& sockets) const;

  const impl::CoreApi& api_;
  const std::string target_;
  grpc_channel_credentials* const creds_;
  const std::uint64_t request_timeout_ms_;
  mutable std::mutex mu_;  // channel_ and sockets_
  mutable std::shared_ptr<impl::ConnectionSockets> sockets_;
  mutable grpc_channel* channel_ = nullptr;
};

}  // namespace zorv::grpc
