// Client libraries opened on first use instead of linked.
//
// A linked client library is loaded, with everything it needs (librabbitmq
// brings OpenSSL), into every process at `import zorv`, although a process
// talks to only some of the servers. A client instead lists the functions it
// calls as a table, and the library is opened the first time the table is
// asked for:
//
//   struct PqApi {
//     PGconn* (*connectdb_params)(const char* const*, const char* const*, int);
//     void (*finish)(PGconn*);
//   };
//   const LazyLibrary<PqApi>& libpq() {
//     static const LazyLibrary<PqApi> lib("libpq", {"libpq.so.5"},
//                                         {ZORV_LAZY_SYMBOL(PqApi, connectdb_params, "PQconnectdbParams"),
//                                          ZORV_LAZY_SYMBOL(PqApi, finish, "PQfinish")});
//     return lib;
//   }
//   ...
//   auto pq = libpq().get();  // std::expected<const PqApi*, std::string>
//   if (!pq) return fail(Error::database(pq.error()));
//   PGconn* c = (*pq)->connectdb_params(keys, values, 0);
//
// `get` is thread-safe. The first call opens the first file of the list that
// loads (RTLD_LOCAL, so the library's symbols never mix with the host's),
// resolves every symbol and runs the optional `init`; every later call returns
// the same table, or the same failure text, for example
//   "libpq is not available: libpq.so.5: cannot open shared object file: ..."
//   "libpq is not available: function PQfinish is missing"
// The library then stays loaded until the process ends.
//
// A library called from many places can keep its call sites unchanged: define,
// in one file of clients/, a function of each library function's own name that
// calls through the table (see rabbitmq_library.cpp). Such functions are
// hidden in our shared object, so they never stand in for the real library's
// symbols in the host or in the library itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace zorv::clients {

// One function of a table: its symbol name and where its pointer sits.
struct LazySymbol {
  const char* name;
  std::size_t offset;
};

// The entry for member `member` (a function pointer) of table type `Api`.
#define ZORV_LAZY_SYMBOL(Api, member, symbol) \
  ::zorv::clients::LazySymbol { symbol, offsetof(Api, member) }

namespace detail {
// Opens the first loadable file of `files`, then stores each symbol's address
// at its offset in `table`. Returns "" on success, else the failure text.
std::string open_lazy_library(const char* display_name, const std::vector<const char*>& files,
                              const std::vector<LazySymbol>& symbols, void* table);
}  // namespace detail

template <class Api>
class LazyLibrary {
 public:
  // Runs once after every symbol resolved (library-wide set-up such as
  // curl_global_init); a non-empty text makes the library unavailable with it.
  using Init = std::string (*)(const Api&);

  // Nothing is opened here. `display_name` starts the failure text; `files`
  // are tried in order; the strings must live for the process (literals).
  LazyLibrary(const char* display_name, std::initializer_list<const char*> files,
              std::initializer_list<LazySymbol> symbols, Init init = nullptr)
      : display_name_(display_name), files_(files), symbols_(symbols), init_(init) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The table, opening the library on the first call; or why it cannot be had.
  std::expected<const Api*, std::string> get() const {
    // Once open, a table read is one load: hot paths (a pattern match per
    // call) ask for it every time.
    if (open_.load(std::memory_order_acquire)) return &api_;
    std::call_once(once_, [this] {
      failure_ = detail::open_lazy_library(display_name_, files_, symbols_, &api_);
      if (failure_.empty() && init_) failure_ = init_(api_);
      if (failure_.empty()) open_.store(true, std::memory_order_release);
    });
    if (!failure_.empty()) return std::unexpected(failure_);
    return &api_;
  }

 private:
  const char* display_name_;
  std::vector<const char*> files_;
  std::vector<LazySymbol> symbols_;
  Init init_;
  mutable std::once_flag once_;
  mutable std::atomic<bool> open_{false};
  mutable Api api_{};
  mutable std::string failure_;
};

}  // namespace zorv::clients
