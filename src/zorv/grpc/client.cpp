#include "zorv/grpc/client.h"

#include <boost/url/parse.hpp>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "zorv/base/debug_text.h"
#include "zorv/grpc/error.h"
#include "zorv/grpc/impl/channel.h"
#include "zorv/grpc/impl/core_api.h"
#include "zorv/grpc/impl/handover.h"
#include "zorv/rt/host_signals.h"
#include "zorv/util/file_read.h"
#include "zorv/util/saturating.h"
#include "zorv/util/url.h"

namespace zorv::grpc {

using impl::CoreApi;

namespace {

constexpr std::size_t kBytesValueHeadMax = 11;

// The field key and varint length that precede `size` bytes of data in the
// request message; none for empty data. Returns how many bytes it wrote.
std::size_t bytes_value_head(std::size_t size, char (&head)[kBytesValueHeadMax]) {
  if (size == 0) return 0;
  std::size_t n = 0;
  head[n++] = '\x0A';
  std::uint64_t len = size;
  while (len >= 0x80) {
    head[n++] = static_cast<char>((len & 0x7F) | 0x80);
    len >>= 7;
  }
  head[n++] = static_cast<char>(len);
  return n;
}

constexpr int kStatusOk = 0;
constexpr int kStatusDeadlineExceeded = 4;
constexpr int kStatusResourceExhausted = 8;
constexpr int kStatusOutOfRange = 11;
constexpr int kStatusInternal = 13;
constexpr int kStatusUnavailable = 14;

constexpr std::uint64_t kMaxPauseMs = std::uint64_t{1} << 40;

constexpr std::string_view kOversizeText = "Received message larger than max (";

std::string slice_text(grpc_slice s) {
  return std::string(reinterpret_cast<const char*>(GRPC_SLICE_START_PTR(s)), GRPC_SLICE_LENGTH(s));
}

// What one call's batch of operations writes when it completes, and the
// call itself: kept until then, which may come after the call gave up.
struct Exchange {
  explicit Exchange(const CoreApi& api) : api(api) {
    api.metadata_array_init(&initial_md);
    api.metadata_array_init(&trailing_md);
  }
  ~Exchange() {
    if (recv_buffer) api.byte_buffer_destroy(recv_buffer);
    if (send_buffer) api.byte_buffer_destroy(send_buffer);
    api.slice_unref(status_details);
    api.metadata_array_destroy(&initial_md);
    api.metadata_array_destroy(&trailing_md);
    if (call) api.call_unref(call);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  const CoreApi& api;
  grpc_call* call = nullptr;
  grpc_byte_buffer* send_buffer = nullptr;
  grpc_byte_buffer* recv_buffer = nullptr;
  grpc_metadata_array initial_md;
  grpc_metadata_array trailing_md;
  grpc_status_code status = GRPC_STATUS_UNKNOWN;
  grpc_slice status_details{};  // empty; the call fills it
};

// A completion queue of one thread, kept for every wait that thread makes on
// any channel. Each wait plucks the event it started, except that of a
// cancelled call whose batch does not finish (its request is stuck behind a
// peer that reads nothing): that one is left here and reaped by a later wait
// once it comes; only then does gRPC free the call and its request. Shut
// down and destroyed when the thread ends; while such a batch is still out,
// a thread of its own then waits for it first.
class PluckQueue {
 public:
  explicit PluckQueue(const CoreApi& api) : api_(api), cq_(api.completion_queue_create_for_pluck(nullptr)) {}
  ~PluckQueue() {
    if (made_in_.inherited()) return;  // the parent's queue, on its epoll set: left alone
    reap();
    if (left_.empty()) {
      close(api_, cq_);
      return;
    }
    // Until the connection closes: signals stay the host's, as for gRPC's own threads.
    rt::HostSignalsBlocked no_host_signals;
    std::thread([&api = api_, cq = cq_, left = std::move(left_)] {
      for (Exchange* e : left) {
        api.completion_queue_pluck(cq, e, api.inf_future(GPR_CLOCK_REALTIME), nullptr);
        delete e;
      }
      close(api, cq);
    }).detach();
  }
  PluckQueue(const PluckQueue&) = delete;
  PluckQueue& operator=(const PluckQueue&) = delete;
  grpc_completion_queue* get() const noexcept { return cq_; }
  grpc_event pluck(void* tag, gpr_timespec deadline) const {
    return api_.completion_queue_pluck(cq_, tag, deadline, nullptr);
  }
  // Takes an exchange whose event (tagged with its address) has not come.
  void leave(std::unique_ptr<Exchange> e) { left_.push_back(e.release()); }
  // Frees the left exchanges whose events have come.
  void reap() {
    std::erase_if(left_, [this](Exchange* e) {
      if (pluck(e, api_.now(GPR_CLOCK_MONOTONIC)).type != GRPC_OP_COMPLETE) return false;
      delete e;
      return true;
    });
  }

 private:
  static void close(const CoreApi& api, grpc_completion_queue* cq) {
    api.completion_queue_shutdown(cq);
    api.completion_queue_destroy(cq);
  }

  const CoreApi& api_;
  grpc_completion_queue* cq_;
  std::vector<Exchange*> left_;
  rt::ProcessStamp made_in_;
};

// There is one CoreApi per process, so one queue per thread serves it.
PluckQueue& thread_queue(const CoreApi& api) {
  thread_local PluckQueue queue(api);
  return queue;
}

// A deadline `ms` from now; the far future when that does not fit.
gpr_timespec deadline_after_ms(const CoreApi& api, std::uint64_t ms) {
  constexpr std::uint64_t kFarAway = std::uint64_t{1} << 52;
  if (ms >= kFarAway) return api.inf_future(GPR_CLOCK_MONOTONIC);
  return api.time_add(api.now(GPR_CLOCK_MONOTONIC),
                      api.time_from_millis(static_cast<int64_t>(ms), GPR_TIMESPAN));
}

struct Target {
  std::string address;  // host:port for the channel
  std::string host;     // for resolving: an IPv6 address without brackets
  unsigned port = 0;
  bool tls = false;
};

Result<Target> parse_endpoint(std::string_view endpoint) {
  auto bad = [](std::string why) { return fail(GrpcError::connection("Invalid endpoint: " + why).to_error()); };
  // What the redactor cannot read is refused before anything takes a host
  // out of it, so no part of it is ever shown or looked up.
  if (const util::ShownUrl shown = util::inspect_url(endpoint); !shown.parsed()) return bad(std::string(shown.wrong));
  auto parsed = boost::urls::parse_uri(endpoint);
  if (!parsed) return bad(parsed.error().message());
  std::string scheme(parsed->scheme());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Target t;
  if (scheme == "https")
    t.tls = true;
  else if (scheme != "http")
    return bad("unsupported scheme \"" + scheme + "\" (expected http or https)");
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return bad("missing host");
  t.host = parsed->encoded_host_address();
  std::string port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                     : std::string(t.tls ? "443" : "80");
  std::from_chars(port.data(), port.data() + port.size(), t.port);
  t.address = (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + port;
  return t;
}

// How a server that could not be reached is named: a host name that does
// not resolve may be a password written where the host goes.
std::string unreached_text(const Target& t) {
  if (util::is_ip_literal(t.host)) return util::shown_endpoint(t.host, t.port, true);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const bool resolved = ::getaddrinfo(t.host.c_str(), nullptr, &hints, &found) == 0;
  if (found) ::freeaddrinfo(found);
  return util::shown_endpoint(t.host, t.port, resolved);
}

// The system trust store as OpenSSL finds it (SSL_CERT_FILE, else the
// default file); empty when unreadable, and gRPC then uses its own roots.
std::string system_root_certificates(const CoreApi& api) {
  const char* path = std::getenv(api.default_cert_file_env());
  if (!path || !*path) path = api.default_cert_file();
  auto file = util::read_regular_file(path);
  if (file.outcome != util::FileRead::Outcome::Read) return {};
  return std::move(file.bytes);
}

// What gRPC's failure does not tell: that the process or the system has no
// descriptor left for a socket. Empty when one can be had.
std::string descriptor_shortage() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(probe);
    return {};
  }
  if (errno == EMFILE) return ": no file descriptor left (the process's limit of open files is reached)";
  if (errno == ENFILE) return ": no file descriptor left (the system's limit of open files is reached)";
  return {};
}

Status wait_ready(const CoreApi& api, grpc_channel* channel, const Target& target, std::uint64_t timeout_secs) {
  PluckQueue& cq = thread_queue(api);
  gpr_timespec deadline = deadline_after_ms(api, util::saturating_mul(timeout_secs, std::uint64_t{1000}));
  grpc_connectivity_state state = api.channel_check_connectivity_state(channel, 1);
  int tag = 0;
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN)
      return fail(GrpcError::connection("transport error: cannot connect to " + unreached_text(target) +
                                        descriptor_shortage())
                      .to_error());
    api.channel_watch_connectivity_state(channel, state, deadline, cq.get(), &tag);
    grpc_event ev = cq.pluck(&tag, api.inf_future(GPR_CLOCK_REALTIME));
    if (!ev.success)
      return fail(GrpcError::connection("transport error: timed out connecting to " + unreached_text(target) +
                                        descriptor_shortage())
                      .to_error());
    state = api.channel_check_connectivity_state(channel, 0);
  }
  return {};
}

void append_metadata(std::string& out, const grpc_metadata_array& md, bool& first) {
  for (std::size_t i = 0; i < md.count; ++i) {
    if (!first) out += ", ";
    first = false;
    append_debug_quote(out, slice_text(md.metadata[i].key));
    out += ": ";
    append_debug_quote(out, slice_text(md.metadata[i].value));
  }
}

std::string details_of(const grpc_metadata_array& md) {
  for (std::size_t i = 0; i < md.count; ++i)
    if (slice_text(md.metadata[i].key) == "grpc-status-details-bin") return slice_text(md.metadata[i].value);
  return {};
}

struct Outcome {
  int code = kStatusOk;
  std::string message;
  std::string details;
  std::string metadata;        // the listing
  std::size_t response_size = 0;  // bytes of field 1 put in the room when code is Ok
};

std::string status_text(const Outcome& o) {
  std::string out = "status: ";
  out += status_code_name(o.code);
  out += ", message: ";
  append_debug_quote(out, o.message);
  out += ", details: [";
  for (std::size_t i = 0; i < o.details.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(o.details[i])));
  }
  out += "], metadata: ";
  out += o.metadata;
  return out;
}

std::string oversize_text(std::size_t found) {
  return "Error, decoded message length too large: found " + std::to_string(found) +
         " bytes, the limit is: " + std::to_string(kMaxReceiveMessage) + " bytes";
}

// A size refusal of gRPC's own message-size check, told as the wire limit.
void retell_oversize(Outcome& o) {
  if (o.code != kStatusResourceExhausted || !o.message.starts_with(kOversizeText)) return;
  std::string_view rest = std::string_view(o.message).substr(kOversizeText.size());
  std::uint64_t found = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), found);
  if (ec != std::errc() || end == rest.data()) return;
  o.code = kStatusOutOfRange;
  o.message = oversize_text(found);
}

// The request message of encode_bytes_value, written straight into one
// slice that every attempt of a call sends.
grpc_slice request_slice(const CoreApi& api, std::string_view data) {
  char head[kBytesValueHeadMax];
  std::size_t n = bytes_value_head(data.size(), head);
  grpc_slice slice = api.slice_malloc(n + data.size());
  std::uint8_t* out = GRPC_SLICE_START_PTR(slice);
  if (n) std::memcpy(out, head, n);
  if (!data.empty()) std::memcpy(out + n, data.data(), data.size());
  return slice;
}

// A lent request buffer, between the call and gRPC's last reference to it.
class Loan {
 public:
  // A loan about to be handed to gRPC.
  static Loan* lend() {
    auto* loan = new Loan;
    impl::hand_over(loan);
    return loan;
  }
  // gRPC let go of the bytes; any thread.
  static void freed(void* p) {
    impl::take_over(p);
    auto* loan = static_cast<Loan*>(p);
    if (loan->state_.exchange(kFreed, std::memory_order_acq_rel) == kKept) {
      loan->release_();
      delete loan;
    }
  }
  // The call ends, its own references dropped; the calling thread. Ends the
  // loan, or asks the lender to keep the bytes while gRPC holds them.
  void settle(const RequestBytes& lent) {
    if (state_.load(std::memory_order_acquire) == kFreed) {
      delete this;
      return;
    }
    release_ = lent.keep();
    int state = kLent;
    if (!state_.compare_exchange_strong(state, kKept, std::memory_order_acq_rel)) {  // freed meanwhile
      release_();
      delete this;
    }
  }

 private:
  enum : int { kLent, kKept, kFreed };
  std::atomic<int> state_{kLent};
  std::function<void()> release_;  // written before the state becomes kKept
};

// The request message as the slices every attempt sends: all of it copied
// into one, or the head alone with the lent data after it.
class RequestSlices {
 public:
  RequestSlices(const CoreApi& api, const RequestBytes& data) : api_(api), data_(data) {
    if (!data.keep || data.bytes.empty()) {
      slices_[count_++] = request_slice(api, data.bytes);
      return;
    }
    char head[kBytesValueHeadMax];
    slices_[count_++] = api.slice_from_copied_buffer(head, bytes_value_head(data.bytes.size(), head));
    loan_ = Loan::lend();
    slices_[count_++] = api.slice_new_with_user_data(const_cast<char*>(data.bytes.data()), data.bytes.size(),
                                                     &Loan::freed, loan_);
  }
  ~RequestSlices() {
    for (std::size_t i = 0; i < count_; ++i) api_.slice_unref(slices_[i]);
    if (loan_) loan_->settle(data_);
  }
  RequestSlices(const RequestSlices&) = delete;
  RequestSlices& operator=(const RequestSlices&) = delete;
  grpc_slice* slices() noexcept { return slices_; }
  std::size_t count() const noexcept { return count_; }

 private:
  const CoreApi& api_;
  const RequestBytes& data_;
  grpc_slice slices_[2];
  std::size_t count_ = 0;
  Loan* loan_ = nullptr;
};

// Owns a slice for the length of a call.
class SliceRef {
 public:
  SliceRef(const CoreApi& api, grpc_slice slice) : api_(api), slice_(slice) {}
  ~SliceRef() { api_.slice_unref(slice_); }
  SliceRef(const SliceRef&) = delete;
  SliceRef& operator=(const SliceRef&) = delete;
  grpc_slice get() const noexcept { return slice_; }

 private:
  const CoreApi& api_;
  grpc_slice slice_;
};

// Copies `size` bytes from `offset` of the message held in `pieces`.
void copy_out(std::span<const std::string_view> pieces, std::size_t offset, std::size_t size, char* out) {
  for (std::string_view piece : pieces) {
    if (size == 0) return;
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    const std::size_t n = std::min(size, piece.size() - offset);
    std::memcpy(out, piece.data() + offset, n);
    out += n;
    size -= n;
    offset = 0;
  }
}

// The received message's slices, held for the length of a call.
class ReceivedSlices {
 public:
  ReceivedSlices(const CoreApi& api, grpc_byte_buffer* received) : api_(api) {
    grpc_byte_buffer_reader reader;
    if (!api.byte_buffer_reader_init(&reader, received)) return;
    grpc_slice s;
    while (api.byte_buffer_reader_next(&reader, &s)) slices_.push_back(s);
    api.byte_buffer_reader_destroy(&reader);
    // A small slice holds its bytes inside the struct itself, so a view is
    // taken only of the copy that stays: the vector's, once it has stopped
    // growing.
    pieces_.reserve(slices_.size());
    for (const grpc_slice& kept : slices_) {
      pieces_.emplace_back(reinterpret_cast<const char*>(GRPC_SLICE_START_PTR(kept)), GRPC_SLICE_LENGTH(kept));
      size_ += GRPC_SLICE_LENGTH(kept);
    }
  }
  ~ReceivedSlices() {
    for (grpc_slice s : slices_) api_.slice_unref(s);
  }
  ReceivedSlices(const ReceivedSlices&) = delete;
  ReceivedSlices& operator=(const ReceivedSlices&) = delete;
  std::span<const std::string_view> pieces() const noexcept { return pieces_; }
  std::size_t size() const noexcept { return size_; }

 private:
  const CoreApi& api_;
  std::vector<grpc_slice> slices_;
  std::vector<std::string_view> pieces_;
  std::size_t size_ = 0;
};

// Decodes the received message into the room, or sets the failure. The
// message is read where gRPC received it: its bytes are copied once.
void take_response(const CoreApi& api, grpc_byte_buffer* received, const ResponseRoom& room, Outcome& o) {
  const ReceivedSlices message(api, received);
  if (message.size() > kMaxReceiveMessage) {
    o.code = kStatusOutOfRange;
    o.message = oversize_text(message.size());
  } else if (auto found = locate_bytes_value(message.pieces()); !found) {
    o.code = kStatusInternal;
    o.message = found.error().text();
  } else if (char* out = room(found->size)) {
    copy_out(message.pieces(), found->offset, found->size, out);
    o.response_size = found->size;
  } else {
    o.code = kStatusInternal;
    o.message = "no room for a response of " + std::to_string(found->size) + " bytes";
  }
}

// How long a cancelled call's batch may take to finish before the call ends
// the connection, and how long it then waits again before it leaves the
// batch to the thread's queue: a call returns within its limit and both.
constexpr std::uint64_t kCancelGraceMs = 200;
constexpr std::uint64_t kRenewGraceMs = 250;

// One unary exchange on the thread's queue; never fails as a whole: the
// outcome carries the status. The metadata listing is built for a failure only.
Outcome unary(const Channel& channel, grpc_slice path, RequestSlices& request, std::uint64_t timeout_ms,
              const ResponseRoom& room) {
  rt::HostSignalsBlocked no_host_signals;  // as in connect()
  const CoreApi& api = channel.api();
  PluckQueue& cq = thread_queue(api);
  cq.reap();
  auto x = std::make_unique<Exchange>(api);
  grpc_channel* used = nullptr;
  std::tie(x->call, used) = channel.create_call(path, cq.get());
  x->send_buffer = api.raw_byte_buffer_create(request.slices(), request.count());

  grpc_op ops[6] = {};
  ops[0].op = GRPC_OP_SEND_INITIAL_METADATA;
  ops[1].op = GRPC_OP_SEND_MESSAGE;
  ops[1].data.send_message.send_message = x->send_buffer;
  ops[2].op = GRPC_OP_SEND_CLOSE_FROM_CLIENT;
  ops[3].op = GRPC_OP_RECV_INITIAL_METADATA;
  ops[3].data.recv_initial_metadata.recv_initial_metadata = &x->initial_md;
  ops[4].op = GRPC_OP_RECV_MESSAGE;
  ops[4].data.recv_message.recv_message = &x->recv_buffer;
  ops[5].op = GRPC_OP_RECV_STATUS_ON_CLIENT;
  ops[5].data.recv_status_on_client.trailing_metadata = &x->trailing_md;
  ops[5].data.recv_status_on_client.status = &x->status;
  ops[5].data.recv_status_on_client.status_details = &x->status_details;

  Outcome o;
  void* tag = x.get();
  if (api.call_start_batch(x->call, ops, 6, tag, nullptr) != GRPC_CALL_OK) {
    o.code = kStatusInternal;
    o.message = "the call could not be started";
    return o;
  }
  // The time limit is ours: no deadline goes to the server.
  grpc_event ev = cq.pluck(tag, deadline_after_ms(api, timeout_ms));
  if (ev.type == GRPC_QUEUE_TIMEOUT) {
    api.call_cancel_with_status(x->call, GRPC_STATUS_DEADLINE_EXCEEDED, "Timeout expired", nullptr);
    // A request the peer does not read keeps the batch from finishing
    // until the connection closes, and every call that gives up there would
    // leave its request queued: the connection is ended instead, so the
    // transport drops what it queued, and the next call connects again.
    if (cq.pluck(tag, deadline_after_ms(api, kCancelGraceMs)).type == GRPC_QUEUE_TIMEOUT) {
      channel.renew(used);
      if (cq.pluck(tag, deadline_after_ms(api, kRenewGraceMs)).type == GRPC_QUEUE_TIMEOUT) cq.leave(std::move(x));
      o.code = kStatusDeadlineExceeded;
      o.message = "Timeout expired";
      o.metadata = "{}";
      return o;
    }
  }
  o.code = static_cast<int>(x->status);
  if (o.code != kStatusOk) {
    o.message = slice_text(x->status_details);
    retell_oversize(o);
  } else if (!x->recv_buffer) {
    o.code = kStatusInternal;
    o.message = "Missing response message.";
  } else {
    take_response(api, x->recv_buffer, room, o);
  }
  if (o.code != kStatusOk) {
    o.details = details_of(x->trailing_md);
    bool first = true;
    o.metadata = "{";
    append_metadata(o.metadata, x->initial_md, first);
    append_metadata(o.metadata, x->trailing_md, first);
    o.metadata += "}";
  }
  return o;
}

bool is_transient(int code) {
  return code == kStatusUnavailable || code == kStatusDeadlineExceeded || code == kStatusResourceExhausted;
}

}  // namespace

// ---- wire helpers -----------------------------------------------------------

std::string encode_bytes_value(std::string_view data) {
  char head[kBytesValueHeadMax];
  std::string out(head, bytes_value_head(data.size(), head));
  out.append(data);
  return out;
}

namespace {

// Reads a message held in several pieces as one run of bytes.
class PieceCursor {
 public:
  explicit PieceCursor(std::span<const std::string_view> pieces) : pieces_(pieces) {
    for (std::string_view p : pieces) size_ += p.size();
  }
  std::size_t pos() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return size_ - pos_; }
  bool next(unsigned char& b) {
    while (piece_ < pieces_.size() && at_ == pieces_[piece_].size()) {
      ++piece_;
      at_ = 0;
    }
    if (piece_ == pieces_.size()) return false;
    b = static_cast<unsigned char>(pieces_[piece_][at_++]);
    ++pos_;
    return true;
  }
  // At most remaining() bytes.
  void skip(std::size_t n) {
    pos_ += n;
    while (n > 0) {
      const std::size_t left = pieces_[piece_].size() - at_;
      if (n < left) {
        at_ += n;
        return;
      }
      n -= left;
      ++piece_;
      at_ = 0;
    }
  }

 private:
  std::span<const std::string_view> pieces_;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
  std::size_t piece_ = 0;
  std::size_t at_ = 0;  // within pieces_[piece_]
};

}  // namespace

Result<ValueSpan> locate_bytes_value(std::span<const std::string_view> pieces) {
  auto bad = [](std::string why) { return fail(Error::other("failed to decode Protobuf message: " + why)); };
  PieceCursor m(pieces);
  auto varint = [&](std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      unsigned char b = 0;
      if (!m.next(b)) return false;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  ValueSpan value;
  while (m.remaining() > 0) {
    std::uint64_t key = 0;
    if (!varint(key)) return bad("invalid varint");
    std::uint64_t field = key >> 3;
    unsigned wire = static_cast<unsigned>(key & 7);
    if (field == 0) return bad("invalid tag value: 0");
    if (field == 1 && wire != 2)
      return bad("BytesValue.value: invalid wire type: " + std::to_string(wire) + " (expected 2)");
    std::uint64_t len = 0;
    switch (wire) {
      case 0:
        if (!varint(len)) return bad("invalid varint");
        break;
      case 1:
      case 5: {
        std::size_t width = wire == 1 ? 8 : 4;
        if (m.remaining() < width) return bad("buffer underflow");
        m.skip(width);
        break;
      }
      case 2:
        if (!varint(len)) return bad("invalid varint");
        if (len > m.remaining()) return bad("buffer underflow");
        if (field == 1) value = {m.pos(), static_cast<std::size_t>(len)};
        m.skip(static_cast<std::size_t>(len));
        break;
      default:
        return bad("invalid wire type value: " + std::to_string(wire));
    }
  }
  return value;
}

Result<std::string> decode_bytes_value(std::string_view m) {
  auto found = locate_bytes_value(std::span(&m, 1));
  if (!found) return fail(found.error());
  return std::string(m.substr(found->offset, found->size));
}

std::optional<std::string> path_error(std::string_view path) {
  // Visible ASCII only; anything else cannot stand in an HTTP request path.
  for (char c : path) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return std::string("invalid uri character");
  }
  return std::nullopt;
}

std::string_view status_code_name(int code) {
  static constexpr std::string_view names[] = {
      "Ok",       "Cancelled",  "Unknown",      "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated"};
  if (code < 0 || code > 16) return "Unknown";
  return names[code];
}

// ---- the client -------------------------------------------------------------

GrpcClient::GrpcClient(std::string endpoint)
    : endpoint_(std::move(endpoint)),
      stats_(std::make_shared<rt::FairRwLock<GrpcStats>>()) {}

GrpcClient::~GrpcClient() { drop_inherited(); }

void GrpcClient::drop_inherited() noexcept {
  if (!made_in_.inherited()) return;
  // Destroying it would shut the parent's sockets and change its epoll set:
  // leaked in this process on purpose.
  if (channel_) static_cast<void>(new std::shared_ptr<Channel>(std::move(channel_)));
  connected_.store(false, std::memory_order_release);
  made_in_.renew();
}

Status GrpcClient::connect() {
  drop_inherited();
  auto target = parse_endpoint(endpoint_);
  if (!target) return fail(target.error());
  // gRPC starts and adds threads from whichever thread calls into it; they
  // inherit this mask, so a signal sent to the process stays the host's.
  rt::HostSignalsBlocked no_host_signals;
  std::string why;
  const CoreApi* api = impl::core_api(&why);
  if (!api) return fail(GrpcError::connection(why).to_error());

  grpc_channel_credentials* creds = nullptr;
  if (target->tls) {
    std::string roots = system_root_certificates(*api);
    creds = api->ssl_credentials_create(roots.empty() ? nullptr : roots.c_str(), nullptr, nullptr, nullptr);
  } else {
    creds = api->insecure_credentials_create();
  }
  auto channel = std::make_shared<Channel>(*api, target->address, creds,
                                           util::saturating_mul(timeout_secs_, std::uint64_t{1000}));
  if (auto ready = wait_ready(*api, channel->current(), *target, timeout_secs_); !ready) return ready;

  channel_ = std::move(channel);
  connected_.store(true, std::memory_order_release);
  return {};
}

void GrpcClient::disconnect() {
  drop_inherited();
  channel_.reset();
  connected_.store(false, std::memory_order_release);
}

Result<std::string> GrpcClient::call(std::string_view service, std::string_view method, std::string_view data) const {
  std::string response;
  auto room = [&response](std::size_t size) {
    response.resize(size);
    return response.data();
  };
  if (auto done = call_into(service, method, RequestBytes{data, {}}, room); !done) return fail(done.error());
  return response;
}

Status GrpcClient::call_into(std::string_view service, std::string_view method, const RequestBytes& data,
                             const ResponseRoom& room) const {
  auto client_error = [](std::string cause) { return fail(GrpcError::client(std::move(cause)).to_error()); };
  if (!channel_) return client_error("Not connected to gRPC server");
  if (made_in_.inherited()) return client_error(std::string(impl::kForkedText));
  if (!connected_.load(std::memory_order_acquire)) return client_error("gRPC client not connected");
  const Channel& channel = *channel_;

  std::string path = "/";
  path.append(service);
  path += '/';
  path.append(method);
  std::uint32_t limit = max_retries_;
  // The limit the channel was opened with: a later set_timeout waits for the next connect.
  const std::uint64_t timeout_ms = channel.request_timeout_ms();

  auto count_failure = [&] {
    auto s = stats_->write();
    util::saturating_increment(s->requests_failed);
    if (s->active_connections > 0) s->active_connections -= 1;
  };
  if (auto why = path_error(path)) {
    count_failure();
    return client_error("Invalid path: " + *why);
  }

  const CoreApi& api = channel.api();
  SliceRef path_slice(api, api.slice_from_copied_buffer(path.data(), path.size()));
  RequestSlices request(api, data);
  std::optional<Error> last;
  for (std::uint64_t attempt = 0; attempt <= limit; ++attempt) {
    // Clamped so that a huge delay cannot overflow the clock's arithmetic.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(retry_delay_ms_, kMaxPauseMs)));
    Outcome o = unary(channel, path_slice.get(), request, timeout_ms, room);
    if (o.code == kStatusOk) {
      auto s = stats_->write();
      util::saturating_increment(s->requests_received);
      s->bytes_received = util::saturating_add(s->bytes_received, std::uint64_t{data.bytes.size()});
      util::saturating_increment(s->requests_completed);
      s->bytes_sent = util::saturating_add(s->bytes_sent, std::uint64_t{o.response_size});
      return {};
    }
    count_failure();
    last = GrpcError::client("RPC call failed: " + status_text(o)).to_error();
    if (!is_transient(o.code)) break;
  }
  return fail(std::move(*last));
}

}  // namespace zorv::grpc
