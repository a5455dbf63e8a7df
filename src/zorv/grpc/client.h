// GrpcClient — unary gRPC calls over HTTP/2 to one remote server, with retries.
//
// One record stands for one endpoint ("http://host:port" in plain text,
// "https://host:port" over TLS verified against the system trust store). It
// keeps the settings later calls use, the call statistics and, once
// connected, an open channel. The channel's background work runs on gRPC's
// own threads, so a channel opened by one host call serves later ones. A call
// waits on the calling thread, on a completion queue that thread keeps for
// its life (no thread hop, no queue made per call).
//
// The record is changed only under exclusive use (the owner's job: the Python
// class borrows it exclusively); `call` may run from several threads at once
// on a shared record. Every network wait is bounded by `timeout`: connecting,
// and each attempt of a call. The channel keeps the `timeout` it was opened
// with; a changed one applies from the next `connect`.
//
// gRPC cannot run in a process forked after it started in the parent: the
// child has none of its threads and shares its epoll set. A record inherited
// across fork() leaves its channel untouched (the connection stays the
// parent's alone); its calls fail with "gRPC error: Client error: gRPC was
// started before this process was forked ...", and so do connects there.
// A child whose parent never connected a client starts gRPC for itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorv/base/error.h"
#include "zorv/grpc/config.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/rt/process_fork.h"

namespace zorv::grpc {

class Channel;

// The limit on a received message (its encoded length).
inline constexpr std::size_t kMaxReceiveMessage = 4 * 1024 * 1024;

// Gives room for a response of `size` bytes, which the call then fills; null
// when there is none.
using ResponseRoom = std::function<char*(std::size_t size)>;

// A call's request bytes. Without `keep` they are copied. With it they are
// lent: sent from where they lie, so they must stay unchanged through the
// call. gRPC may still hold them when the call returns (the unsent part of
// a call that gave up waits in the connection's queue): `keep` is then
// asked, on the calling thread, to keep them alive and unchanged, and what
// it returns runs once, on any thread, when gRPC lets them go.
struct RequestBytes {
  std::string_view bytes;
  std::function<std::function<void()>()> keep;
};

class GrpcClient {
 public:
  // Stores `endpoint` unchanged: nothing is parsed and nothing goes over the
  // network. Timeout 30 s, retry delay 100 ms, 3 retries, zero statistics.
  explicit GrpcClient(std::string endpoint);
  // Drops the channel (its connection closes once no call holds it); an
  // inherited one is left as it is.
  ~GrpcClient();
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;

  const std::string& endpoint() const noexcept { return endpoint_; }
  std::uint64_t timeout_secs() const noexcept { return timeout_secs_; }
  std::uint64_t retry_delay_ms() const noexcept { return retry_delay_ms_; }
  std::uint32_t max_retries() const noexcept { return max_retries_; }
  // Read by the next connect; an open channel keeps its limits.
  void set_timeout(std::uint64_t seconds) noexcept { timeout_secs_ = seconds; }
  void set_retry(std::uint32_t count, std::uint64_t delay_ms) noexcept {
    max_retries_ = count;
    retry_delay_ms_ = delay_ms;
  }

  // Opens a channel to the endpoint and waits (at most `timeout`) until it is
  // ready, then replaces any earlier channel. Fails, leaving the record as it
  // was, with "gRPC error: Connection failed: Invalid endpoint: {why}" or
  // "gRPC error: Connection failed: {why}" ("transport error: cannot
  // connect to {host:port}", "gRPC is not available: ...", ...).
  Status connect();
  // Drops the channel and lowers the connected flag. Never fails.
  void disconnect();
  // False for a channel inherited across fork(): it cannot serve here.
  bool has_channel() const noexcept { return channel_ != nullptr && !made_in_.inherited(); }

  // Calls "/{service}/{method}" with `data` as the one bytes field of the
  // request; returns the response's bytes. Up to max_retries + 1 attempts,
  // pausing retry_delay before each retry, retried only on UNAVAILABLE,
  // DEADLINE_EXCEEDED and RESOURCE_EXHAUSTED. Errors (all "gRPC error:
  // Client error: ..."): "Not connected to gRPC server", "gRPC client not
  // connected", "Invalid path: {why}", "RPC call failed: status: {Code},
  // message: {quoted}, details: [{bytes}], metadata: {listing}".
  // An attempt that gives up behind a connection that does not drain (the
  // peer reads nothing) returns up to 0.45 s after its limit and ends this
  // record's connections, so that nothing piles up on them: other calls on
  // them meanwhile fail Unavailable, and the next call connects again.
  Result<std::string> call(std::string_view service, std::string_view method, std::string_view data) const;
  // The same call writing the response's bytes, straight from the received
  // message, into the room `room` gives: asked once, on success only. A
  // null room fails the call ("... message: \"no room for a response of N
  // bytes\" ...") without a retry.
  Status call_into(std::string_view service, std::string_view method, const RequestBytes& data,
                   const ResponseRoom& room) const;

  const SharedStats& stats() const noexcept { return stats_; }

 private:
  std::string endpoint_;
  std::uint64_t timeout_secs_ = 30;
  std::uint64_t retry_delay_ms_ = 100;
  std::uint32_t max_retries_ = 3;
  SharedStats stats_;
  std::atomic<bool> connected_{false};
  std::shared_ptr<Channel> channel_;
  rt::ProcessStamp made_in_;  // where channel_ was opened

  // Forgets a channel inherited across fork() without touching it.
  void drop_inherited() noexcept;
};

// ---- wire helpers (exposed for tests) ---------------------------------------

// The request message: empty for empty data, else 0x0A, varint length, data.
std::string encode_bytes_value(std::string_view data);
// The bytes of field 1 (the last occurrence), empty when absent; an error
// text beginning "failed to decode Protobuf message: " when undecodable.
Result<std::string> decode_bytes_value(std::string_view message);
// Where those bytes lie in a message held in several pieces, read in turn:
// their offset from the message's start and their length.
struct ValueSpan {
  std::size_t offset = 0;
  std::size_t size = 0;
};
Result<ValueSpan> locate_bytes_value(std::span<const std::string_view> pieces);
// Checks a request path; the reason ("invalid uri character") when refused.
std::optional<std::string> path_error(std::string_view path);
// "Ok", "Cancelled", ... "Unauthenticated" for the codes 0 to 16.
std::string_view status_code_name(int code);

}  // namespace zorv::grpc
