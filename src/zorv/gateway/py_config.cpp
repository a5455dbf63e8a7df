// Python class ZORVGatewayConfig: the gateway settings record, field by field.
#include <cstdint>
#include <string>

#include "zorv/gateway/config.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using gateway::GatewayConfig;

// Python's no-argument constructor yields the member defaults, for example port 8080 and log level
// "info".
GatewayConfig make_config() { return {}; }

// Begins with a default record and replaces two fields, so ("localhost", 9000) still has
// max_connections 10000 and every feature switch on. The address text is not parsed, and port 0 is
// stored like any other.
GatewayConfig with_address(std::string listen_address, std::uint16_t listen_port) {
  GatewayConfig c;
  c.listen_address = std::move(listen_address);
  c.listen_port = listen_port;
  return c;
}

// Fields appear as readable and writable attributes, unlike the get_ and set_ methods of the
// breaker config. A field added to GatewayConfig needs its own line here before Python can see it.
// Gateway::create starts from its own default record, so edits to a Python-held config do not
// affect a gateway built that way.
ClassSpec build_gateway_config() {
  using C = GatewayConfig;
  return ClassBuilder<C>("ZORVGatewayConfig",
                         "ZORVGatewayConfig()\n--\n\n"
                         "Configuration for the ZORV Gateway.\n\n"
                         "This struct defines the configuration options for the API gateway, including network "
                         "settings,\nfeature toggles, and CORS configuration.")
      .constructor<&make_config>()
      .static_method<&with_address>("py_new_with_address(listen_address, listen_port)\n--\n\n")
      .field_rw<&C::listen_address>("listen_address", "Address to listen on", "val")
      .field_rw<&C::listen_port>("listen_port", "Port to listen on", "val")
      .field_rw<&C::max_connections>("max_connections", "Maximum number of concurrent connections", "val")
      .field_rw<&C::request_timeout_seconds>("request_timeout_seconds", "Request timeout in seconds", "val")
      .field_rw<&C::enable_rate_limiting>("enable_rate_limiting", "Whether to enable rate limiting", "val")
      .field_rw<&C::enable_circuit_breaker>("enable_circuit_breaker", "Whether to enable circuit breaker", "val")
      .field_rw<&C::enable_load_balancing>("enable_load_balancing", "Whether to enable load balancing", "val")
      .field_rw<&C::cors_enabled>("cors_enabled", "Whether to enable CORS", "val")
      .field_rw<&C::cors_origins>("cors_origins", "Allowed CORS origins", "val")
      .field_rw<&C::cors_methods>("cors_methods", "Allowed CORS methods", "val")
      .field_rw<&C::cors_headers>("cors_headers", "Allowed CORS headers", "val")
      .field_rw<&C::enable_logging>("enable_logging", "Whether to enable logging", "val")
      .field_rw<&C::log_level>("log_level", "Log level for gateway operations", "val")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The Python name must match the one passed to ClassBuilder above.
ZORV_PY_CLASS(zorv::gateway::GatewayConfig, "ZORVGatewayConfig", zorv::py::build_gateway_config)
