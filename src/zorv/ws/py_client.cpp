// Python classes of the WebSocket client: ZORVWSClientConfig,
// ZORVWSClientStats and ZORVWSClientPy. connect, send, send_text and close
// wait for their work on the calling thread (every wait bounded by the
// client's connect_timeout); is_connected and get_stats never wait.
#include <string>
#include <string_view>
#include <vector>

#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"
#include "zorv/ws/client.h"

namespace zorv::py {

// An explicit specialization must be declared before the first use that would instantiate the
// template, so these three come ahead of the builders.
template <>
ClassCell& class_cell<ws::ClientConfig>();
template <>
ClassCell& class_cell<ws::ClientStats>();
template <>
ClassCell& class_cell<ws::Client>();

namespace {

using ws::Client;
using ws::ClientConfig;
using ws::ClientStats;

// Python's constructor takes no arguments: a config starts with the record's defaults and is then
// changed field by field.
ClientConfig make_config() { return {}; }

ClassSpec build_client_config() {
  return ClassBuilder<ClientConfig>("ZORVWSClientConfig", "ZORVWSClientConfig()\n--\n\n")
      .constructor<&make_config>()
      .field_rw<&ClientConfig::heartbeat_interval>("heartbeat_interval", "", "val")
      .field_rw<&ClientConfig::heartbeat_timeout>("heartbeat_timeout", "", "val")
      .field_rw<&ClientConfig::max_message_size>("max_message_size", "", "val")
      .field_rw<&ClientConfig::connect_timeout>("connect_timeout", "", "val")
      .field_rw<&ClientConfig::auto_reconnect>("auto_reconnect", "", "val")
      .field_rw<&ClientConfig::reconnect_interval>("reconnect_interval", "", "val")
      .build();
}

// No constructor is registered and the fields use field rather than field_rw: Python gets these
// records from get_stats and reads them.
ClassSpec build_client_stats() {
  return ClassBuilder<ClientStats>("ZORVWSClientStats", "")
      .field<&ClientStats::total_connections>("total_connections")
      .field<&ClientStats::total_messages_sent>("total_messages_sent")
      .field<&ClientStats::total_messages_received>("total_messages_received")
      .field<&ClientStats::total_bytes_sent>("total_bytes_sent")
      .field<&ClientStats::total_bytes_received>("total_bytes_received")
      .field<&ClientStats::connection_errors>("connection_errors")
      .field<&ClientStats::message_errors>("message_errors")
      .field<&ClientStats::last_connected_at>("last_connected_at")
      .build();
}

Client make_client(std::string server_url) { return Client(std::move(server_url), ClientConfig{}); }
// The config arrives by value, so changing the Python object later does not reach a client already
// made from it.
Client with_config(std::string server_url, ClientConfig config) { return Client(std::move(server_url), config); }
// When try_stats yields nothing, the caller gets a default record instead of an error, and cannot
// tell it from the counters of an unused client.
ClientStats get_stats(const Client& c) { return c.try_stats().value_or(ClientStats{}); }
bool is_connected(const Client& c) { return c.is_connected(); }
Status connect(const Client& c) {
  // The scope needs its name: a nameless temporary would end at the semicolon, before connect has
  // run. The result is made before the scope ends.
  rt::CallScope scope;
  return c.connect();
}
Status send(const Client& c, std::vector<std::uint8_t> data) {
  rt::CallScope scope;
  // The view borrows the bytes of `data`, which this call owns until it returns. The length is
  // passed explicitly, so zero bytes inside the data do not cut it short.
  return c.send(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}
Status send_text(const Client& c, std::string_view text) {
  rt::CallScope scope;
  return c.send_text(text);
}
// Nothing is returned, so unlike connect and send this reports no failure to Python.
void close(const Client& c) {
  rt::CallScope scope;
  c.close();
}

// The constructor takes the URL alone; with_config is the way to pass settings. Python names are
// spelled in these texts, in CPython's signature form, so renaming a C++ function leaves the
// Python name as it is.
ClassSpec build_client() {
  return ClassBuilder<Client>("ZORVWSClientPy", "ZORVWSClientPy(server_url)\n--\n\n")
      .constructor<&make_client>()
      .static_method<&with_config>("with_config(server_url, config)\n--\n\n")
      .method<&get_stats>("get_stats($self)\n--\n\n")
      .method<&is_connected>("is_connected($self)\n--\n\n")
      .method<&connect>("connect($self)\n--\n\n")
      .method<&send>("send($self, data)\n--\n\n")
      .method<&send_text>("send_text($self, text)\n--\n\n")
      .method<&close>("close($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The builders sit in an unnamed namespace, so these lines must stay in the same source file as
// them.
ZORV_PY_CLASS(zorv::ws::ClientConfig, "ZORVWSClientConfig", zorv::py::build_client_config)
ZORV_PY_CLASS(zorv::ws::ClientStats, "ZORVWSClientStats", zorv::py::build_client_stats)
ZORV_PY_CLASS(zorv::ws::Client, "ZORVWSClientPy", zorv::py::build_client)
