/*
 * Defines the OpenSSL functions the TLS client calls as forwarders into a table of function
 * pointers, so the program needs no link-time dependency on libssl. One macro list drives it: it
 * is expanded once for the table's members, once for the entries to look up, and once for the
 * forwarding functions. One shared lazy library object stands behind both the forwarders and the
 * availability check, so both see the same result. Call the check first, because a forwarder has
 * no way to return an error and ends the process instead.
 */
#include "zorv/ws/tls_library.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "zorv/clients/lazy_forward.h"

// Every OpenSSL function the TLS client reaches (through Asio): return type,
// name, parameters, arguments. The libcrypto ones resolve through libssl,
// which loads libcrypto with it.
#define ZORV_SSL_FUNCTIONS(X)                                                                                   \
  X(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))                \
  X(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))                                                                 \
  X(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))                                      \
  X(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ctx, int idx), (ctx, idx))                                      \
  X(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* method), (method))                                                \
  X(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))                           \
  X(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))                                              \
  X(int, SSL_CTX_set_ex_data, (SSL_CTX * ctx, int idx, void* data), (ctx, idx, data))                           \
  X(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))                                     \
  X(int, SSL_accept, (SSL * ssl), (ssl))                                                                        \
  X(int, SSL_connect, (SSL * ssl), (ssl))                                                                       \
  X(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))                        \
  X(void, SSL_free, (SSL * ssl), (ssl))                                                                         \
  X(int, SSL_get_error, (const SSL* ssl, int ret), (ssl, ret))                                                  \
  X(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))                                              \
  X(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())                                                        \
  X(int, SSL_get_shutdown, (const SSL* ssl), (ssl))                                                             \
  X(SSL_verify_cb, SSL_get_verify_callback, (const SSL* ssl), (ssl))                                            \
  X(int, SSL_get_verify_mode, (const SSL* ssl), (ssl))                                                          \
  X(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))                                                                      \
  X(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))                                            \
  X(void, SSL_set_bio, (SSL * ssl, BIO * rbio, BIO * wbio), (ssl, rbio, wbio))                                  \
  X(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))                                   \
  X(void, SSL_set_verify, (SSL * ssl, int mode, SSL_verify_cb callback), (ssl, mode, callback))                 \
  X(int, SSL_shutdown, (SSL * ssl), (ssl))                                                                      \
  X(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))                                     \
  X(const SSL_METHOD*, TLS_client_method, (void), ())                                                           \
  X(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))                            \
  X(size_t, BIO_ctrl_pending, (BIO * b), (b))                                                                   \
  X(int, BIO_free, (BIO * b), (b))                                                                              \
  X(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),                       \
    (bio1, writebuf1, bio2, writebuf2))                                                                         \
  X(int, BIO_read, (BIO * b, void* data, int len), (b, data, len))                                              \
  X(int, BIO_write, (BIO * b, const void* data, int len), (b, data, len))                                       \
  X(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))                              \
  X(void, ERR_clear_error, (void), ())                                                                          \
  X(unsigned long, ERR_get_error, (void), ())                                                                   \
  X(const char*, ERR_lib_error_string, (unsigned long e), (e))                                                  \
  X(const char*, ERR_reason_error_string, (unsigned long e), (e))                                               \
  X(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))                                 \
  X(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx))                                    \
  X(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))                        \
  X(int, X509_check_host, (X509 * x, const char* name, size_t len, unsigned int flags, char** peername),        \
    (x, name, len, flags, peername))                                                                            \
  X(int, X509_check_ip_asc, (X509 * x, const char* address, unsigned int flags), (x, address, flags))

namespace zorv::ws {
namespace {

// The table of real entry points, one member for each name in the list. Since the members and the
// lookup entries come from the same list, a function added there gets its member, its lookup and
// its forwarder together, and none can be forgotten.
struct SslApi {
  ZORV_SSL_FUNCTIONS(ZORV_LAZY_MEMBER)
};

// Function-local static, so the object is built at the first call, even when that call comes from
// another file's static initializer, and concurrent first callers wait for a single construction.
const clients::LazyLibrary<SslApi>& library() {
// Uses only the name; the other three parameters are there because the list passes four arguments
// to whichever macro it is given. The parentheses around params and args in the list keep their
// commas from splitting them into further macro arguments.
#define ZORV_SSL_ENTRY(ret, name, params, args) ZORV_LAZY_ENTRY(SslApi, name)
  // The soname pins the OpenSSL 3 ABI. The signatures in the list must match that ABI as well as
  // the included headers, since a call through a pointer of the wrong type is undefined.
  static const clients::LazyLibrary<SslApi> lib("libssl", {"libssl.so.3"}, {ZORV_SSL_FUNCTIONS(ZORV_SSL_ENTRY)});
#undef ZORV_SSL_ENTRY
  return lib;
}

}  // namespace

// Reports a failure to open as a value, where a forwarder meeting the same failure would abort.
std::expected<void, std::string> tls_library() { return clients::lazy_available(library()); }

}  // namespace zorv::ws

extern "C" {

// For SSL_read this yields a function taking (ssl, buf, num) that fetches the table and passes the
// same three arguments to the table's SSL_read pointer. The names are fully qualified because the
// expansion happens outside namespace zorv::ws.
#define ZORV_SSL_FORWARD(ret, name, params, args) \
  ZORV_LAZY_FORWARD(zorv::clients::lazy_table_or_abort(zorv::ws::library()), ret, name, params, args)
// Expanded inside extern "C" at global scope, so the definitions carry the unmangled names that
// Asio's calls refer to and agree with the declarations in the OpenSSL headers.
ZORV_SSL_FUNCTIONS(ZORV_SSL_FORWARD)
#undef ZORV_SSL_FORWARD
}
