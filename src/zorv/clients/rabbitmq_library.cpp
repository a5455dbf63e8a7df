/*
 * Defines rabbitmq-c's functions under their own names, so that callers compiled against its
 * headers need not link the library. One list macro is expanded three times: into the members of a
 * pointer table, into the symbol entries that fill it, and into the forwarding functions. Each
 * forwarder asks one shared LazyLibrary for the table, which opens librabbitmq on the first
 * request, and calls through the matching pointer. rabbitmq_library() has to succeed before any
 * forwarder is called, because a forwarder that gets no table ends the process. The variadic login
 * and the empty constants do not fit the list and are written out by hand.
 */
#include "zorv/clients/rabbitmq_library.h"

#include <amqp.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>

#include <cstdarg>

#include "zorv/clients/lazy_forward.h"

// Every rabbitmq-c function the AMQP client calls: return type, name,
// parameters, arguments. amqp_login is variadic and forwarded by hand below.
#define ZORV_AMQP_FUNCTIONS(X)                                                                                   \
  X(int, amqp_basic_ack, (amqp_connection_state_t s, amqp_channel_t ch, uint64_t tag, amqp_boolean_t multiple),  \
    (s, ch, tag, multiple))                                                                                      \
  X(amqp_basic_cancel_ok_t*, amqp_basic_cancel, (amqp_connection_state_t s, amqp_channel_t ch, amqp_bytes_t tag), \
    (s, ch, tag))                                                                                                \
  X(amqp_basic_consume_ok_t*, amqp_basic_consume,                                                                \
    (amqp_connection_state_t s, amqp_channel_t ch, amqp_bytes_t queue, amqp_bytes_t tag, amqp_boolean_t no_local, \
     amqp_boolean_t no_ack, amqp_boolean_t exclusive, amqp_table_t arguments),                                   \
    (s, ch, queue, tag, no_local, no_ack, exclusive, arguments))                                                 \
  X(int, amqp_basic_nack,                                                                                        \
    (amqp_connection_state_t s, amqp_channel_t ch, uint64_t tag, amqp_boolean_t multiple, amqp_boolean_t requeue), \
    (s, ch, tag, multiple, requeue))                                                                             \
  X(int, amqp_basic_publish,                                                                                     \
    (amqp_connection_state_t s, amqp_channel_t ch, amqp_bytes_t exchange, amqp_bytes_t routing_key,              \
     amqp_boolean_t mandatory, amqp_boolean_t immediate, const amqp_basic_properties_t* properties,              \
     amqp_bytes_t body),                                                                                         \
    (s, ch, exchange, routing_key, mandatory, immediate, properties, body))                                      \
  X(amqp_rpc_reply_t, amqp_channel_close, (amqp_connection_state_t s, amqp_channel_t ch, int code), (s, ch, code)) \
  X(amqp_channel_open_ok_t*, amqp_channel_open, (amqp_connection_state_t s, amqp_channel_t ch), (s, ch))          \
  X(amqp_confirm_select_ok_t*, amqp_confirm_select, (amqp_connection_state_t s, amqp_channel_t ch), (s, ch))      \
  X(amqp_rpc_reply_t, amqp_connection_close, (amqp_connection_state_t s, int code), (s, code))                   \
  X(amqp_rpc_reply_t, amqp_consume_message,                                                                      \
    (amqp_connection_state_t s, amqp_envelope_t * envelope, const struct timeval* timeout, int flags),           \
    (s, envelope, timeout, flags))                                                                               \
  X(amqp_bytes_t, amqp_cstring_bytes, (const char* text), (text))                                                \
  X(void, amqp_default_connection_info, (struct amqp_connection_info * info), (info))                            \
  X(int, amqp_destroy_connection, (amqp_connection_state_t s), (s))                                              \
  X(void, amqp_destroy_envelope, (amqp_envelope_t * envelope), (envelope))                                       \
  X(void, amqp_destroy_message, (amqp_message_t * message), (message))                                           \
  X(const char*, amqp_error_string2, (int err), (err))                                                           \
  X(int, amqp_get_heartbeat, (amqp_connection_state_t s), (s))                                                   \
  X(int, amqp_get_sockfd, (amqp_connection_state_t s), (s))                                                      \
  X(amqp_rpc_reply_t, amqp_get_rpc_reply, (amqp_connection_state_t s), (s))                                      \
  X(void, amqp_maybe_release_buffers, (amqp_connection_state_t s), (s))                                          \
  X(amqp_connection_state_t, amqp_new_connection, (void), ())                                                    \
  X(int, amqp_parse_url, (char* url, struct amqp_connection_info* parsed), (url, parsed))                        \
  X(amqp_queue_declare_ok_t*, amqp_queue_declare,                                                                \
    (amqp_connection_state_t s, amqp_channel_t ch, amqp_bytes_t queue, amqp_boolean_t passive,                   \
     amqp_boolean_t durable, amqp_boolean_t exclusive, amqp_boolean_t auto_delete, amqp_table_t arguments),      \
    (s, ch, queue, passive, durable, exclusive, auto_delete, arguments))                                         \
  X(amqp_queue_delete_ok_t*, amqp_queue_delete,                                                                  \
    (amqp_connection_state_t s, amqp_channel_t ch, amqp_bytes_t queue, amqp_boolean_t if_unused,                 \
     amqp_boolean_t if_empty),                                                                                   \
    (s, ch, queue, if_unused, if_empty))                                                                         \
  X(amqp_queue_purge_ok_t*, amqp_queue_purge, (amqp_connection_state_t s, amqp_channel_t ch, amqp_bytes_t queue), \
    (s, ch, queue))                                                                                              \
  X(amqp_rpc_reply_t, amqp_read_message,                                                                         \
    (amqp_connection_state_t s, amqp_channel_t ch, amqp_message_t * message, int flags), (s, ch, message, flags)) \
  X(int, amqp_send_method, (amqp_connection_state_t s, amqp_channel_t ch, amqp_method_number_t id, void* decoded), \
    (s, ch, id, decoded))                                                                                        \
  X(int, amqp_set_handshake_timeout, (amqp_connection_state_t s, const struct timeval* timeout), (s, timeout))   \
  X(int, amqp_set_rpc_timeout, (amqp_connection_state_t s, const struct timeval* timeout), (s, timeout))         \
  X(int, amqp_simple_wait_frame_noblock,                                                                         \
    (amqp_connection_state_t s, amqp_frame_t * frame, const struct timeval* timeout), (s, frame, timeout))       \
  X(int, amqp_socket_open_noblock, (amqp_socket_t * socket, const char* host, int port, const struct timeval* timeout), \
    (socket, host, port, timeout))                                                                               \
  X(amqp_socket_t*, amqp_ssl_socket_new, (amqp_connection_state_t s), (s))                                       \
  X(int, amqp_ssl_socket_set_cacert, (amqp_socket_t * socket, const char* cacert), (socket, cacert))             \
  X(void, amqp_ssl_socket_set_verify_hostname, (amqp_socket_t * socket, amqp_boolean_t verify), (socket, verify)) \
  X(void, amqp_ssl_socket_set_verify_peer, (amqp_socket_t * socket, amqp_boolean_t verify), (socket, verify))    \
  X(amqp_socket_t*, amqp_tcp_socket_new, (amqp_connection_state_t s), (s))

namespace zorv::clients {
namespace {

// Holds nothing but function pointers, because the loader copies each address to a byte offset
// taken with offsetof. A member without a symbol entry would stay null and crash when called. The
// shared list keeps the two in step; amqp_login has to be kept in step by hand, here and in
// library().
struct RabbitApi {
  // The amqp_get_sockfd row, for example, becomes "int(*amqp_get_sockfd)(amqp_connection_state_t
  // s);".
  ZORV_AMQP_FUNCTIONS(ZORV_LAZY_MEMBER)
  amqp_rpc_reply_t (*amqp_login)(amqp_connection_state_t, const char*, int, int, int, amqp_sasl_method_enum, ...);
};

// The static is built on the first call, which C++ makes thread-safe, and building it only records
// names. Opening happens in get(), once, and its outcome is kept: rabbitmq_library() and the
// forwarders share this object, so they see the same result, and a failed open is not retried.
const LazyLibrary<RabbitApi>& library() {
// Cuts the list's four arguments down to the name. Each entry brings its own trailing comma, which
// is why none stands between the list and the amqp_login entry below.
#define ZORV_AMQP_ENTRY(ret, name, params, args) ZORV_LAZY_ENTRY(RabbitApi, name)
  // A single file name is tried, with no fallback to another soname. Every symbol must resolve:
  // one missing function makes the whole library unavailable, with a text such as "librabbitmq is
  // not available: function amqp_login is missing".
  static const LazyLibrary<RabbitApi> lib("librabbitmq", {"librabbitmq.so.4"},
                                          {ZORV_AMQP_FUNCTIONS(ZORV_AMQP_ENTRY) ZORV_LAZY_ENTRY(RabbitApi, amqp_login)});
#undef ZORV_AMQP_ENTRY
  return lib;
}

// Runs on every forwarded call; once the library is open this costs little more than an atomic
// load. Clean-up calls such as amqp_destroy_connection pass through here too, so they also abort
// the process if the library did not open.
const RabbitApi& api() { return lazy_table_or_abort(library()); }

}  // namespace

// Opens the library if that has not been tried yet. One success holds for the rest of the process,
// since the table is never cleared and the handle never closed.
std::expected<void, std::string> rabbitmq_library() { return lazy_available(library()); }

}  // namespace zorv::clients

extern "C" {

// The amqp_get_sockfd row gives a body of "return (zorv::clients::api()).amqp_get_sockfd(s);".
// That names the table's member, not the function being defined, so it does not recurse. The same
// form serves void functions, as C++ lets them return a void expression.
#define ZORV_AMQP_FORWARD(ret, name, params, args) ZORV_LAZY_FORWARD(zorv::clients::api(), ret, name, params, args)
// These definitions meet the header's C declarations of the same names, so a row whose types
// differ from the header fails to compile.
ZORV_AMQP_FUNCTIONS(ZORV_AMQP_FORWARD)
#undef ZORV_AMQP_FORWARD

// The SASL arguments that follow the method: PLAIN takes user and password,
// EXTERNAL an identity; rabbitmq-c knows no other.
amqp_rpc_reply_t amqp_login(amqp_connection_state_t s, const char* vhost, int channel_max, int frame_max,
                            int heartbeat, amqp_sasl_method_enum method, ...) {
  const auto& rabbit = zorv::clients::api();
  // A va_list cannot be handed on to a function that takes "...", so the arguments are read out
  // here and passed again one by one.
  va_list ap;
  va_start(ap, method);
  amqp_rpc_reply_t reply;
  if (method == AMQP_SASL_METHOD_PLAIN) {
    // Two separate statements fix the reading order. Inside one call's argument list the order is
    // unspecified, and user and password could be swapped.
    const char* user = va_arg(ap, const char*);
    const char* password = va_arg(ap, const char*);
    reply = rabbit.amqp_login(s, vhost, channel_max, frame_max, heartbeat, method, user, password);
  } else {
    // Every method other than PLAIN lands here and must come with one string pointer; reading an
    // argument the caller did not pass is undefined.
    const char* identity = va_arg(ap, const char*);
    reply = rabbit.amqp_login(s, vhost, channel_max, frame_max, heartbeat, method, identity);
  }
  // Has to run before the function returns, so both branches store their result in reply instead
  // of returning it directly.
  va_end(ap);
  return reply;
}

// rabbitmq-c's constants, which the callers' macros and inline helpers name.
const amqp_bytes_t amqp_empty_bytes = {0, nullptr};
// A const object has internal linkage in C++ unless declared extern earlier, and the extern "C"
// braces do not change that. The declaration in amqp.h is what makes these visible to other files.
const amqp_table_t amqp_empty_table = {0, nullptr};
const amqp_array_t amqp_empty_array = {0, nullptr};

}  // extern "C"
