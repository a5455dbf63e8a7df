/*
 * Runs one RabbitMQ connection through rabbitmq-c, shared by publishers and consumers under one
 * mutex. open() logs in, opens a publish channel with confirms and a consume channel, then starts
 * an owner thread that polls for heartbeats. Whichever thread reads the socket may meet a frame
 * meant for another, so deliveries are kept in buffered_ by consumer tag and confirms are counted
 * in State. A lost connection sets broken_, and later requests fail with the stored text. The
 * process stamp is checked before the mutex is taken, so a forked child never waits on a lock
 * copied while held.
 */
#include "zorv/queue/backends/amqp_connection.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "zorv/clients/rabbitmq_library.h"
#include "zorv/rt/host_signals.h"
#include "zorv/util/url.h"

namespace zorv::queue {

// Read and changed with mutex_ held, except in the destructor, after the owner thread has ended.
struct AmqpConnection::State {
  amqp_connection_state_t conn = nullptr;
  // The broker numbers publishes on a confirm channel from 1, so raising this by one per publish
  // gives the delivery tag its confirm will carry.
  std::uint64_t published = 0;  // publish sequence number on channel 1
  std::uint64_t confirmed = 0;  // highest confirmed sequence number
  bool nacked = false;
};

namespace {

// Bounds connecting, the handshake, each request's reply and the wait for a publish confirm.
constexpr std::chrono::milliseconds kReplyWait{10'000};
constexpr std::chrono::seconds kHeartbeat{60};
// rabbitmq-c sends a heartbeat from a read only once half the interval has
// passed since the last frame sent, so polling at a quarter keeps every gap
// well under the interval the broker allows.
constexpr std::chrono::seconds kOwnerPoll = kHeartbeat / 4;
// Keeps the owner thread's hold on the mutex short when nothing has arrived.
constexpr std::chrono::milliseconds kOwnerRead{1};
// Delivery tags count per channel, so confirms on channel 1 and deliveries on channel 2 have
// separate number series. declare_passive uses other channels for its short-lived work.
constexpr amqp_channel_t kPublishChannel = 1;
constexpr amqp_channel_t kConsumeChannel = 2;

Error rabbit_error(std::string text) { return Error::other("RabbitMQ error: " + text); }

// A child made by fork() never speaks on the parent's AMQP connection.
Error inherited_error() {
  return rabbit_error("the connection was made by the parent process before fork(); make the queue again in this process");
}

// The library's byte strings have a length and no terminator, so the length must be passed. The
// copy also outlives the library's buffers.
std::string bytes_text(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

// Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A negative
// wait, as from a passed deadline, becomes zero because a negative timeval is not valid.
timeval to_timeval(std::chrono::milliseconds ms) {
  if (ms.count() < 0) ms = std::chrono::milliseconds(0);
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Words a reply for an error message; a normal reply gives an empty text. The type of `decoded`
// depends on the method id, so the id is tested before each cast.
std::string reply_text(const amqp_rpc_reply_t& r) {
  switch (r.reply_type) {
    case AMQP_RESPONSE_NORMAL: return "";
    case AMQP_RESPONSE_NONE: return "missing reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION: return amqp_error_string2(r.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        auto* m = static_cast<amqp_connection_close_t*>(r.reply.decoded);
        return "connection closed by broker: " + std::to_string(m->reply_code) + " " + bytes_text(m->reply_text);
      }
      if (r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        auto* m = static_cast<amqp_channel_close_t*>(r.reply.decoded);
        return "channel closed by broker: " + std::to_string(m->reply_code) + " " + bytes_text(m->reply_text);
      }
      return "unexpected broker method";
  }
  return "unknown reply";
}

}  // namespace

// Marks the connection unusable and returns the error, so a caller can do both in one statement.
// The text is stored without the "RabbitMQ error" prefix, since later calls add their own wording.
// The caller holds mutex_.
Error AmqpConnection::broken_locked(std::string text) {
  broken_ = true;
  broken_text_ = text;
  return rabbit_error(std::move(text));
}

// Answers a broker-side close found in a reply, so the library state stays
// consistent; a closed connection makes the object unusable.
Status AmqpConnection::check_reply_locked(const char* what) {
  // The library keeps only the outcome of its latest request, so this must follow that request
  // with no other in between.
  amqp_rpc_reply_t r = amqp_get_rpc_reply(state_->conn);
  if (r.reply_type == AMQP_RESPONSE_NORMAL) return {};
  std::string text = std::string(what) + ": " + reply_text(r);
  if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    // Methods about the whole connection travel on channel 0, and the broker expects this answer
    // before it lets go of the socket.
    amqp_connection_close_ok_t ok{};
    amqp_send_method(state_->conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
    return fail(broken_locked(text));
  }
  // After a library error such as a timeout, a late reply could be taken for the answer to the
  // next request, so the connection is given up.
  if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) return fail(broken_locked(text));
  return fail(rabbit_error(text));
}

// Connects, logs in and prepares both channels in the calling thread; the result is returned only
// when each step has worked.
Result<std::shared_ptr<AmqpConnection>> AmqpConnection::open(std::string_view url) {
  if (auto lib = clients::rabbitmq_library(); !lib) return fail(rabbit_error(lib.error()));
  // What the redactor cannot read is refused before the library reads a
  // host out of it, so no part of it is ever shown or looked up.
  if (const util::ShownUrl shown = util::inspect_url(url); !shown.parsed())
    return fail(rabbit_error("invalid AMQP URL: " + std::string(shown.wrong)));
  // amqp_parse_url writes into its input and leaves `info` pointing into it, so it needs a
  // private, terminated copy that lives until the login is done.
  std::vector<char> buf(url.begin(), url.end());
  buf.push_back('\0');
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  if (amqp_parse_url(buf.data(), &info) != AMQP_STATUS_OK)
    return fail(rabbit_error("invalid AMQP URL (" + util::redact_url(url) + ")"));
  // From here an early return lets the destructor free whatever the library has made so far. The
  // owner thread is not running yet, so there is nothing to join.
  std::shared_ptr<AmqpConnection> self(new AmqpConnection());
  self->state_ = std::make_unique<State>();
  auto& st = *self->state_;
  st.conn = amqp_new_connection();
  if (!st.conn) return fail(rabbit_error("out of memory"));
  amqp_socket_t* sock = nullptr;
  if (info.ssl) {
    // The socket belongs to the connection state and is freed with it, so the error paths do not
    // release it.
    sock = amqp_ssl_socket_new(st.conn);
    if (!sock) return fail(rabbit_error("cannot create TLS socket"));
    // The broker's certificate must lead to a root in the system bundle, and its name must match
    // the host of the URL. If the bundle cannot be loaded, opening fails instead of going on
    // unchecked.
    amqp_ssl_socket_set_verify_peer(sock, 1);
    amqp_ssl_socket_set_verify_hostname(sock, 1);
    if (amqp_ssl_socket_set_cacert(sock, "/etc/ssl/certs/ca-certificates.crt") != AMQP_STATUS_OK)
      return fail(rabbit_error("cannot load the system trust store for amqps"));
  } else {
    sock = amqp_tcp_socket_new(st.conn);
    if (!sock) return fail(rabbit_error("cannot create socket"));
  }
  // Once connected the host was found, so its name may show.
  const std::string endpoint = util::shown_endpoint(info.host, static_cast<unsigned>(info.port), true);
  // Set before connecting so that the login is bounded as well. The library copies the value, so a
  // local variable is enough.
  timeval tv = to_timeval(kReplyWait);
  amqp_set_handshake_timeout(st.conn, &tv);
  amqp_set_rpc_timeout(st.conn, &tv);
  int rc = amqp_socket_open_noblock(sock, info.host, info.port, &tv);
  if (rc != AMQP_STATUS_OK) {
    // A host name that did not resolve may be a password written where the
    // host goes.
    const bool resolved = rc != AMQP_STATUS_HOSTNAME_RESOLUTION_FAILED;
    return fail(rabbit_error(std::string(amqp_error_string2(rc)) + " (" +
                             util::shown_endpoint(info.host, static_cast<unsigned>(info.port), resolved) + ")"));
  }
  // Asks for no channel limit of its own, frames of up to 131072 bytes and a 60-second heartbeat.
  // The broker may settle on other values; heartbeat() reports the one agreed.
  amqp_rpc_reply_t login = amqp_login(st.conn, info.vhost, 0, 131072, static_cast<int>(kHeartbeat.count()),
                                      AMQP_SASL_METHOD_PLAIN, info.user, info.password);
  if (login.reply_type != AMQP_RESPONSE_NORMAL)
    return fail(rabbit_error("login failed: " + reply_text(login) + " (" + endpoint + ")"));
  // check_reply_locked expects the mutex to be held. Holding it until the return also keeps the
  // new owner thread waiting until the setup is over.
  std::lock_guard lock(self->mutex_);
  amqp_channel_open(st.conn, kPublishChannel);
  if (auto s = self->check_reply_locked("channel open"); !s) return fail(s.error());
  // Makes the broker confirm each publish on this channel. Without it publish() would wait out its
  // whole time for an answer that never comes.
  amqp_confirm_select(st.conn, kPublishChannel);
  if (auto s = self->check_reply_locked("confirm select"); !s) return fail(s.error());
  amqp_channel_open(st.conn, kConsumeChannel);
  if (auto s = self->check_reply_locked("channel open"); !s) return fail(s.error());
  // A new thread inherits the signal mask of the thread that starts it, so this guard has to be in
  // scope when the jthread is created.
  rt::HostSignalsBlocked no_host_signals;
  // The thread gets a plain pointer: a shared_ptr held by it would keep the object alive for good.
  // The pointer stays valid because the destructor joins the thread first.
  self->owner_ = std::jthread([raw = self.get()](std::stop_token stop) { raw->own(std::move(stop)); });
  return self;
}

// Keeps an idle connection alive: each poll lets rabbitmq-c send a due
// heartbeat, read the broker's, and notice a silent peer.
void AmqpConnection::own(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // The predicate is never true, so the wait ends only by time, after 15 seconds, or by a stop
    // request. The mutex is free meanwhile, which lets publishers and consumers work.
    wake_->wait_for(lock, stop, kOwnerPoll, [] { return false; });
    if (stop.stop_requested()) return;
    // A delivery met during this read is not lost: it goes to buffered_ for its consumer. On a
    // broken connection the thread just idles until it is stopped.
    if (!broken_) read_one_locked(kOwnerRead);
  }
}

AmqpConnection::~AmqpConnection() {
  if (stamp_.inherited()) {
    // In a child made by fork(): the owner thread exists only in the parent
    // (joining it would wait for ever), and closing the connection or the TLS
    // session would write on the parent's socket. Only the child's copy of the
    // socket is closed, when no thread of the parent was using it at the fork;
    // the rest is left unfreed on purpose.
    if (state_ && state_->conn && mutex_.try_lock()) {
      // Removes only this process's descriptor; the TCP connection stays up through the parent's
      // own.
      if (const int fd = amqp_get_sockfd(state_->conn); fd >= 0) ::close(fd);
    }
    (void)new std::jthread(std::move(owner_));
    (void)wake_.release();
    (void)state_.release();
    // The members were moved or released above because their destructors run after this return,
    // and would otherwise join the thread and free the state.
    return;
  }
  // The thread uses the connection, so it must end before anything below. The stop request wakes
  // it from its wait, and the mutex is not taken here because the thread needs it to finish.
  if (owner_.joinable()) {
    owner_.request_stop();
    owner_.join();
  }
  // open() can fail before the library state exists.
  if (!state_ || !state_->conn) return;
  if (!broken_) {
    // Uses two seconds instead of ten, so that dropping the object does not hang long on a silent
    // broker. A broken connection skips the polite close and is only freed.
    timeval tv = to_timeval(std::chrono::milliseconds(2000));
    amqp_set_rpc_timeout(state_->conn, &tv);
    amqp_connection_close(state_->conn, AMQP_REPLY_SUCCESS);
  }
  amqp_destroy_connection(state_->conn);
}

// Creates the queue if it is missing. The flags after the name are passive 0, durable 1, exclusive
// 0 and auto-delete 0, so the queue outlives a broker restart and the end of this connection.
Status AmqpConnection::declare_durable(const std::string& queue) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(rabbit_error(broken_text_));
  amqp_queue_declare(state_->conn, kPublishChannel, amqp_cstring_bytes(queue.c_str()), 0, 1, 0, 0, amqp_empty_table);
  return check_reply_locked("queue declare");
}

// Asks for the message and consumer counts without creating the queue. The broker answers a
// missing queue by closing the channel, so the question goes out on a short-lived channel and the
// publish channel survives.
Result<std::pair<std::uint32_t, std::uint32_t>> AmqpConnection::declare_passive(const std::string& queue) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(rabbit_error(broken_text_));
  amqp_channel_t ch = next_channel_;
  // Numbers go up by one and return to 3 after 60000, so the wrap never lands on channels 1 and 2.
  next_channel_ = next_channel_ >= 60000 ? 3 : next_channel_ + 1;
  amqp_channel_open(state_->conn, ch);
  if (auto s = check_reply_locked("channel open"); !s) return fail(s.error());
  auto* ok = amqp_queue_declare(state_->conn, ch, amqp_cstring_bytes(queue.c_str()), 1, 0, 0, 0, amqp_empty_table);
  amqp_rpc_reply_t r = amqp_get_rpc_reply(state_->conn);
  // Handled before the general check because this is the ordinary answer for a missing queue: the
  // close is acknowledged, the error returned and the connection stays usable.
  if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
    std::string text = "queue declare: " + reply_text(r);
    amqp_channel_close_ok_t close_ok{};
    amqp_send_method(state_->conn, ch, AMQP_CHANNEL_CLOSE_OK_METHOD, &close_ok);
    return fail(rabbit_error(text));
  }
  if (r.reply_type != AMQP_RESPONSE_NORMAL || !ok) {
    if (auto s = check_reply_locked("queue declare"); !s) return fail(s.error());
    return fail(rabbit_error("queue declare: no reply"));
  }
  // Copied before the channel is closed, because `ok` points into memory the library may reuse for
  // the next reply.
  std::pair<std::uint32_t, std::uint32_t> counts{ok->message_count, ok->consumer_count};
  amqp_channel_close(state_->conn, ch, AMQP_REPLY_SUCCESS);
  return counts;
}

// Sends one message and returns success only once the broker has confirmed it. The mutex is held
// throughout, so the frames read here, whoever they are for, are handled in the loop below.
Status AmqpConnection::publish(const std::string& queue, const std::string& body) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(rabbit_error(broken_text_));
  amqp_basic_properties_t props{};
  props._flags = AMQP_BASIC_DELIVERY_MODE_FLAG;
  props.delivery_mode = 2;  // persistent
  amqp_bytes_t b{body.size(), const_cast<char*>(body.data())};
  // The empty exchange name selects the default exchange, which routes by queue name, so the queue
  // serves as the routing key.
  int rc = amqp_basic_publish(state_->conn, kPublishChannel, amqp_empty_bytes, amqp_cstring_bytes(queue.c_str()), 0, 0,
                              &props, b);
  if (rc != AMQP_STATUS_OK) return fail(broken_locked(std::string("publish: ") + amqp_error_string2(rc)));
  // After the first publish seq is 1, and the loop ends on a confirm with tag 1 or higher.
  std::uint64_t seq = ++state_->published;
  auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  while (state_->confirmed < seq) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The connection is not marked broken here. If publish 7 times out and its confirm arrives
    // while publish 8 waits, confirmed becomes 7, still below 8, and the loop goes on.
    if (left.count() <= 0) return fail(rabbit_error("publish: no confirm from the broker"));
    amqp_frame_t frame;
    timeval tv = to_timeval(left);
    int w = amqp_simple_wait_frame_noblock(state_->conn, &frame, &tv);
    // Goes back to the deadline check, which is what ends the loop.
    if (w == AMQP_STATUS_TIMEOUT) continue;
    if (w != AMQP_STATUS_OK) return fail(broken_locked(std::string("publish: ") + amqp_error_string2(w)));
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    auto id = frame.payload.method.id;
    if (frame.channel == kPublishChannel && id == AMQP_BASIC_ACK_METHOD) {
      auto* a = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
      // One confirm may cover several messages up to its tag, and a late one may carry a lower
      // tag, so the highest tag seen is kept.
      state_->confirmed = std::max<std::uint64_t>(state_->confirmed, a->delivery_tag);
    } else if (frame.channel == kPublishChannel && id == AMQP_BASIC_NACK_METHOD) {
      auto* a = static_cast<amqp_basic_nack_t*>(frame.payload.method.decoded);
      state_->confirmed = std::max<std::uint64_t>(state_->confirmed, a->delivery_tag);
      if (a->delivery_tag >= seq || a->multiple) return fail(rabbit_error("publish: the broker refused the message"));
    } else if (frame.channel == kConsumeChannel && id == AMQP_BASIC_DELIVER_METHOD) {
      auto* d = static_cast<amqp_basic_deliver_t*>(frame.payload.method.decoded);
      // Tag and number are copied first, since reading the message body may reuse the memory `d`
      // points into.
      std::string tag = bytes_text(d->consumer_tag);
      std::uint64_t dtag = d->delivery_tag;
      amqp_message_t msg;
      // The header and body frames follow the deliver method on the same channel. They are read
      // right away so that the loop does not meet them as loose frames.
      amqp_rpc_reply_t rr = amqp_read_message(state_->conn, frame.channel, &msg, 0);
      if (rr.reply_type != AMQP_RESPONSE_NORMAL) return fail(broken_locked("read delivery: " + reply_text(rr)));
      buffered_[tag].push_back({dtag, bytes_text(msg.body)});
      amqp_destroy_message(&msg);
    } else if (id == AMQP_CONNECTION_CLOSE_METHOD) {
      amqp_connection_close_ok_t ok{};
      amqp_send_method(state_->conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      return fail(broken_locked("connection closed by broker"));
    } else if (id == AMQP_CHANNEL_CLOSE_METHOD) {
      amqp_channel_close_ok_t ok{};
      amqp_send_method(state_->conn, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      // Losing channel 1 or 2 makes the object unusable, as nothing reopens them; the close of a
      // short-lived channel needs only its answer.
      if (frame.channel <= kConsumeChannel) return fail(broken_locked("channel closed by broker"));
    }
  }
  // Done only after the loop, when no pointer into a decoded frame is in use any more.
  amqp_maybe_release_buffers(state_->conn);
  return {};
}

// Removes the messages waiting in the queue; those already delivered but not yet acknowledged are
// not touched.
Status AmqpConnection::purge(const std::string& queue) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(rabbit_error(broken_text_));
  amqp_queue_purge(state_->conn, kPublishChannel, amqp_cstring_bytes(queue.c_str()));
  return check_reply_locked("queue purge");
}

Status AmqpConnection::remove(const std::string& queue) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(rabbit_error(broken_text_));
  // The two zeros are if-unused and if-empty, so the queue goes even when it still has consumers
  // or messages.
  amqp_queue_delete(state_->conn, kPublishChannel, amqp_cstring_bytes(queue.c_str()), 0, 0);
  return check_reply_locked("queue delete");
}

// Starts a consumer and returns the tag under which next_delivery() and cancel() find its
// messages.
Result<std::string> AmqpConnection::consume(const std::string& queue, const std::string& tag) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(rabbit_error(broken_text_));
  // A repeated tag is refused here because the broker treats it as an error of the whole
  // connection, which would end the other consumers and the publishing too.
  if (!tag.empty() && tags_.count(tag)) return fail(rabbit_error("consumer tag '" + tag + "' is already in use"));
  // With an empty tag the broker makes one up, and the reply tells which. The flags keep
  // acknowledgement on, so a delivery stays the consumer's until ack() or nack().
  auto* ok = amqp_basic_consume(state_->conn, kConsumeChannel, amqp_cstring_bytes(queue.c_str()),
                                tag.empty() ? amqp_empty_bytes : amqp_cstring_bytes(tag.c_str()), 0, 0, 0,
                                amqp_empty_table);
  if (auto s = check_reply_locked("basic consume"); !s) return fail(s.error());
  std::string used = ok ? bytes_text(ok->consumer_tag) : tag;
  tags_.insert(used);
  return used;
}

void AmqpConnection::cancel(const std::string& tag) {
  if (stamp_.inherited()) return;
  std::lock_guard lock(mutex_);
  // Done before the broken check, so the tag is forgotten even when the broker can no longer be
  // told.
  tags_.erase(tag);
  if (broken_) return;
  amqp_basic_cancel(state_->conn, kConsumeChannel, amqp_cstring_bytes(tag.c_str()));
  (void)check_reply_locked("basic cancel");
  auto it = buffered_.find(tag);
  if (it == buffered_.end()) return;
  // Deliveries read but never handed out go back to the queue for other consumers: multiple is 0,
  // so one tag at a time, and requeue is 1. This follows the cancel, so they do not return to this
  // same consumer.
  for (const auto& d : it->second) amqp_basic_nack(state_->conn, kConsumeChannel, d.delivery_tag, 0, 1);
  buffered_.erase(it);
}

// Returns the oldest kept delivery for `tag`, or reads frames until one arrives or `wait` is over.
// Running out of time is no error: the result is then an empty optional.
Result<std::optional<AmqpDelivery>> AmqpConnection::next_delivery(const std::string& tag,
                                                                   std::chrono::milliseconds wait) {
  if (stamp_.inherited()) return fail(Error::other("Consumer error: " + inherited_error().text()));
  std::lock_guard lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Looked up afresh in each round, because read_one_locked adds to the map. The delivery it
    // reads may belong to another tag, in which case this queue stays empty and the loop goes on.
    auto& q = buffered_[tag];
    if (!q.empty()) {
      AmqpDelivery d = std::move(q.front());
      q.pop_front();
      return std::optional<AmqpDelivery>(std::move(d));
    }
    // Tested after the queue, so messages that arrived before the connection broke are still
    // handed out.
    if (broken_) return fail(Error::other("Consumer error: " + broken_text_));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // With a wait of zero the socket is not read at all; only a delivery already kept can be
    // returned.
    if (left.count() <= 0) return std::optional<AmqpDelivery>{};
    read_one_locked(left);
  }
}

// Reads at most one frame, waiting up to `wait`: a delivery is kept for the
// consumer tag it carries, a late confirm is counted, a close is answered and
// a failure marks the connection broken.
void AmqpConnection::read_one_locked(std::chrono::milliseconds wait) {
  // Comes before the read, when no caller still holds a pointer into an earlier frame.
  amqp_maybe_release_buffers(state_->conn);
  amqp_envelope_t env;
  timeval tv = to_timeval(wait);
  amqp_rpc_reply_t r = amqp_consume_message(state_->conn, &env, &tv, 0);
  if (r.reply_type == AMQP_RESPONSE_NORMAL) {
    // Tag and body are copied out, so the envelope can be freed at once.
    buffered_[bytes_text(env.consumer_tag)].push_back({env.delivery_tag, bytes_text(env.message.body)});
    amqp_destroy_envelope(&env);
    return;
  }
  // Nothing arrived in time, which is normal for the owner thread's polls and leaves the
  // connection as it is.
  if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_TIMEOUT) return;
  if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && r.library_error == AMQP_STATUS_UNEXPECTED_STATE) {
    // Some other method came first (a late confirm, a cancel, a close).
    amqp_frame_t frame;
    // Allows up to a second, though the frame that caused this status is already waiting in the
    // library's own queue.
    timeval zero = to_timeval(std::chrono::milliseconds(1000));
    if (amqp_simple_wait_frame_noblock(state_->conn, &frame, &zero) != AMQP_STATUS_OK) return;
    if (frame.frame_type != AMQP_FRAME_METHOD) return;
    auto id = frame.payload.method.id;
    if (frame.channel == kPublishChannel && id == AMQP_BASIC_ACK_METHOD) {
      auto* a = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
      // Belongs to a publish that gave up waiting; counting it keeps the highest confirmed tag
      // right.
      state_->confirmed = std::max<std::uint64_t>(state_->confirmed, a->delivery_tag);
    } else if (id == AMQP_CONNECTION_CLOSE_METHOD) {
      amqp_connection_close_ok_t ok{};
      amqp_send_method(state_->conn, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      // The returned error is dropped on purpose: this method has no result, and callers learn of
      // the failure from broken_ on their next check.
      broken_locked("connection closed by broker");
    } else if (id == AMQP_CHANNEL_CLOSE_METHOD) {
      amqp_channel_close_ok_t ok{};
      amqp_send_method(state_->conn, frame.channel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      if (frame.channel <= kConsumeChannel) broken_locked("channel closed by broker");
    }
    return;
  }
  broken_locked("consume: " + reply_text(r));
}

// Tells only whether this process made the connection. It takes no lock and does not look at
// broken_.
Status AmqpConnection::usable_here() const {
  if (stamp_.inherited()) return fail(inherited_error());
  return {};
}

// Gives the interval agreed at login, which may differ from the 60 seconds asked for, or zero in a
// forked child.
std::chrono::seconds AmqpConnection::heartbeat() {
  if (stamp_.inherited()) return std::chrono::seconds(0);
  std::lock_guard lock(mutex_);
  return std::chrono::seconds(amqp_get_heartbeat(state_->conn));
}

// Tags are valid only on the channel that delivered them, hence the consume channel. The 0 limits
// the call to this one delivery, and as the broker sends no reply to it, success means only that
// the frame was sent.
Status AmqpConnection::ack(std::uint64_t delivery_tag) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(Error::other(broken_text_));
  int rc = amqp_basic_ack(state_->conn, kConsumeChannel, delivery_tag, 0);
  if (rc != AMQP_STATUS_OK) return fail(Error::other(amqp_error_string2(rc)));
  return {};
}

Status AmqpConnection::nack(std::uint64_t delivery_tag) {
  if (stamp_.inherited()) return fail(inherited_error());
  std::lock_guard lock(mutex_);
  if (broken_) return fail(Error::other(broken_text_));
  // The last two arguments are multiple 0 and requeue 1: only this delivery is refused, and the
  // broker puts it back in the queue.
  int rc = amqp_basic_nack(state_->conn, kConsumeChannel, delivery_tag, 0, 1);
  if (rc != AMQP_STATUS_OK) return fail(Error::other(amqp_error_string2(rc)));
  return {};
}

}  // namespace zorv::queue
