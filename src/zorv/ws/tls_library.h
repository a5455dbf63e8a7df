// OpenSSL (libssl and the libcrypto it brings), opened on first use.
//
// The client's TLS layer (Asio's ssl streams) calls libssl's functions by
// their own names; this folder defines those names as hidden functions that
// call through a lazily opened table, so only a process that opens a "wss"
// connection loads OpenSSL. Call `tls_library()` before creating any TLS
// object: the forwarding functions end the process with a message when the
// library could not be opened.
#pragma once

#include <expected>
#include <string>

namespace zorv::ws {

// Opens libssl once; fails with "libssl is not available: {why}". Thread-safe.
std::expected<void, std::string> tls_library();

}  // namespace zorv::ws
