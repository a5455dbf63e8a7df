/*
 * Opens a gRPC channel to one target and replaces it on demand. The channel and the record of its
 * sockets change together under one lock, so create_call returns a call with the exact channel it
 * runs on, and renew takes that channel to tell whether it is still the current one.
 */
#include "zorv/grpc/impl/channel.h"

#include "zorv/grpc/client.h"

namespace zorv::grpc {

Channel::Channel(const impl::CoreApi& api, std::string target, grpc_channel_credentials* creds,
                 std::uint64_t request_timeout_ms)
    : api_(api), target_(std::move(target)), creds_(creds), request_timeout_ms_(request_timeout_ms) {
  // In the body: open() reads the members above, whatever their order.
  channel_ = open(sockets_);
}

Channel::~Channel() {
  api_.channel_destroy(channel_);
  // Released last: each open(), including those made by renew, uses these credentials.
  api_.channel_credentials_release(creds_);
}

std::pair<grpc_call*, grpc_channel*> Channel::create_call(grpc_slice path, grpc_completion_queue* cq) const {
  std::lock_guard l(mu_);
  // The call gets no deadline here; request_timeout_ms_ is not applied.
  return {api_.channel_create_call(channel_, nullptr, GRPC_PROPAGATE_DEFAULTS, cq, path, nullptr,
                                   api_.inf_future(GPR_CLOCK_REALTIME), nullptr),
          channel_};
}

void Channel::renew(grpc_channel* stale) const {
  grpc_channel* ended = nullptr;
  std::shared_ptr<impl::ConnectionSockets> sockets;
  {
    std::lock_guard l(mu_);
    // If two calls stall on A, the first puts B in place; the second finds B, not A, and leaves it
    // alone.
    if (channel_ != stale) return;  // renewed by another call already
    // Copied first, because open() points sockets_ at a new, empty set.
    sockets = sockets_;
    ended = std::exchange(channel_, open(sockets_));
  }
  // Before the destroy: until then gRPC keeps each socket open.
  sockets->end_all();
  api_.channel_destroy(ended);
}

grpc_channel* Channel::open(std::shared_ptr<impl::ConnectionSockets>& sockets) const {
  sockets = std::make_shared<impl::ConnectionSockets>();
  // Retries are ours (on the status code); each client gets its own connection.
  grpc_arg args[4] = {};
  args[0].type = GRPC_ARG_INTEGER;
  args[0].key = const_cast<char*>(GRPC_ARG_ENABLE_RETRIES);
  args[0].value.integer = 0;
  args[1].type = GRPC_ARG_INTEGER;
  args[1].key = const_cast<char*>(GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH);
  args[1].value.integer = static_cast<int>(kMaxReceiveMessage);
  args[2].type = GRPC_ARG_INTEGER;
  args[2].key = const_cast<char*>(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL);
  args[2].value.integer = 1;
  grpc_channel_args channel_args{3, args};
  // Declared outside the branch so its mutator reference lasts until channel_create has returned.
  std::optional<impl::ConnectionSockets::Arg> watch;
  if (impl::ConnectionSockets::can_watch(api_)) {
    watch.emplace(api_, sockets);
    args[3] = watch->arg;
    channel_args.num_args = 4;
  }
  return api_.channel_create(target_.c_str(), creds_, &channel_args);
}

}  // namespace zorv::grpc
