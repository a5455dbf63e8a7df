// Functions of a library's own names that call through a LazyLibrary table
// (see lazy_library.h), so that its callers (Asio's TLS layer, our AMQP
// client) stay unchanged while the library opens on first use.
//
// The functions are listed once as an X-macro of
//   X(return type, name, (parameters), (arguments))
// from which come the table's members, its symbol entries and the
// forwarding functions:
//
//   #define FOO_FUNCTIONS(X) X(int, foo_open, (const char* path), (path))
//   struct FooApi { FOO_FUNCTIONS(ZORV_LAZY_MEMBER) };
//   #define FOO_ENTRY(ret, name, params, args) ZORV_LAZY_ENTRY(FooApi, name)
//   const LazyLibrary<FooApi>& foo() {
//     static const LazyLibrary<FooApi> lib("libfoo", {"libfoo.so.1"}, {FOO_FUNCTIONS(FOO_ENTRY)});
//     return lib;
//   }
//   extern "C" {
//   #define FOO_FORWARD(ret, name, params, args) ZORV_LAZY_FORWARD(lazy_table_or_abort(foo()), ret, name, params, args)
//   FOO_FUNCTIONS(FOO_FORWARD)
//   }
//
// A caller checks `lazy_available(foo())` before it reaches any of them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <stdexcept>
#include <string>

#include "zorv/clients/lazy_library.h"

namespace zorv::clients {

// Opens the library; fails with its failure text.
template <class Api>
std::expected<void, std::string> lazy_available(const LazyLibrary<Api>& library) {
  auto table = library.get();
  if (!table) return std::unexpected(table.error());
  return {};
}

// What a forwarding C++ constructor throws when its library does not open:
// the failure text ("libX is not available: …"). Callers that check
// lazy_available first never see it; the rest unwind cleanly instead of
// ending the process.
class LibraryUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table, for a forwarding function that may throw: a C++ constructor.
template <class Api>
const Api& lazy_table_or_throw(const LazyLibrary<Api>& library) {
  auto table = library.get();
  if (!table) throw LibraryUnavailable(table.error());
  return **table;
}

// The table, for a forwarding function called from C, which must not throw.
// Such a function has no error value every signature could carry, so a
// caller that skipped lazy_available ends the process with the failure text.
template <class Api>
const Api& lazy_table_or_abort(const LazyLibrary<Api>& library) {
  auto table = library.get();
  if (!table) {
    std::fprintf(stderr, "%s\n", table.error().c_str());
    std::abort();
  }
  return **table;
}

}  // namespace zorv::clients

// One member of the table: a pointer to the function.
#define ZORV_LAZY_MEMBER(ret, name, params, args) ret(*name) params;
// One symbol entry of the table, resolved under the function's own name.
#define ZORV_LAZY_ENTRY(Api, name) ZORV_LAZY_SYMBOL(Api, name, #name),
// The function itself, calling through `table`.
#define ZORV_LAZY_FORWARD(table, ret, name, params, args) \
  ret name params { return (table).name args; }
