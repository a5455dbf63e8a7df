// librabbitmq (rabbitmq-c), opened on first use.
//
// The AMQP client calls rabbitmq-c's functions by their own names, as declared
// by <amqp.h>; this folder defines those names as hidden functions that call
// through a lazily opened table, so librabbitmq and the OpenSSL it needs are
// loaded only by a process that opens an AMQP connection. Call
// `rabbitmq_library()` before the first rabbitmq-c function: every other
// function requires it to have succeeded (they end the process with a message
// otherwise, as a null table cannot be called).
#pragma once

#include <expected>
#include <string>

namespace zorv::clients {

// Opens librabbitmq once; fails with "librabbitmq is not available: {why}".
// Thread-safe.
std::expected<void, std::string> rabbitmq_library();

}  // namespace zorv::clients
