#include "zorv/grpc/impl/connection_sockets.h"

#include "zorv/grpc/impl/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

namespace zorv::grpc::impl {
namespace {

// The gRPC core release whose socket mutator layout is written out below;
// the installed headers only name the type.
constexpr const char* kMutatorLayoutVersion = "29.0.0";

// A socket mutator as that release reads one: its table of functions, then
// its reference count; what follows is ours. gRPC asks mutate_fd_2 first
// and, where it is null, mutate_fd for a client's connection.
struct MutatorTable {
  bool (*mutate_fd)(int fd, void* mutator);
  int (*compare)(void* a, void* b);
  void (*destroy)(void* mutator);
  bool (*mutate_fd_2)(const void* info, void* mutator);
};

struct Mutator {
  const MutatorTable* table;
  gpr_refcount refs;
  const CoreApi* api;
  std::shared_ptr<ConnectionSockets> sockets;
};

Mutator* enter(void* p) {
  take_over(p);
  return static_cast<Mutator*>(p);
}

int compare_addresses(void* a, void* b) { return std::less<void*>()(a, b) ? -1 : std::less<void*>()(b, a) ? 1 : 0; }

bool took(int fd, void* p) {
  Mutator* m = enter(p);
  m->sockets->add(fd);
  hand_over(m);
  return true;
}

constexpr MutatorTable kTable = {
    &took,
    &compare_addresses,
    [](void* m) { delete enter(m); },
    nullptr,
};

// How a channel argument holding the mutator copies and drops it: by its
// reference count, as gRPC does.
constexpr grpc_arg_pointer_vtable kArgTable = {
    [](void* p) -> void* {
      Mutator* m = enter(p);
      m->api->ref(&m->refs);
      hand_over(m);
      return p;
    },
    [](void* p) {
      Mutator* m = enter(p);
      if (m->api->unref(&m->refs))
        m->table->destroy(m);
      else
        hand_over(m);
    },
    &compare_addresses,
};

// gRPC is done with the socket: shut down both ways, or failed. A peer that
// only half-closed may still leave a write of ours stuck, so that socket stays.
bool finished(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// The kernel's number for the socket open at `fd`, unique and never reused;
// 0 where there is none (not a socket, or a kernel without it).
std::uint64_t cookie_of(int fd) {
  std::uint64_t cookie = 0;
  socklen_t len = sizeof cookie;
  return ::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &len) == 0 && len == sizeof cookie ? cookie : 0;
}

}  // namespace

bool ConnectionSockets::can_watch(const CoreApi& api) {
  static const bool known = [&api] {
    const char* loaded = api.version_string();
    if (loaded && std::strcmp(loaded, kMutatorLayoutVersion) == 0) return true;
    std::fprintf(stderr,
                 "zorv: gRPC core %s is not %s: a call that gives up behind a connection that does not drain "
                 "leaves that connection open\n",
                 loaded ? loaded : "?", kMutatorLayoutVersion);
    return false;
  }();
  return known;
}

ConnectionSockets::~ConnectionSockets() {
  for (const Kept& k : kept_)
    if (!k.cookie) ::close(k.fd);
}

bool ConnectionSockets::Kept::gone() const {
  // A number that now names another socket: ours was closed.
  if (cookie && cookie_of(fd) != cookie) return true;
  return finished(fd);
}

void ConnectionSockets::add(int fd) {
  // The number and its cookie identify the socket; where the kernel gives
  // no cookie, a duplicate held open does.
  Kept added{fd, cookie_of(fd)};
  if (!added.cookie) added.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::lock_guard l(mu_);
  std::erase_if(kept_, [](const Kept& k) {
    if (!k.gone()) return false;
    if (!k.cookie) ::close(k.fd);
    return true;
  });
  if (added.fd >= 0) kept_.push_back(added);
}

void ConnectionSockets::end_all() {
  std::vector<Kept> kept;
  {
    std::lock_guard l(mu_);
    kept.swap(kept_);
  }
  for (const Kept& k : kept) {
    // A duplicate holds the socket while it is checked and shut down, so a
    // number closed and taken by another socket meanwhile is never touched.
    const int held = k.cookie ? ::fcntl(k.fd, F_DUPFD_CLOEXEC, 0) : k.fd;
    if (held < 0) continue;
    if (!k.cookie || cookie_of(held) == k.cookie) ::shutdown(held, SHUT_RDWR);
    ::close(held);
  }
}

std::size_t ConnectionSockets::count() {
  std::lock_guard l(mu_);
  return kept_.size();
}

ConnectionSockets::Arg::Arg(const CoreApi& api, std::shared_ptr<ConnectionSockets> sockets) {
  auto* m = new Mutator{&kTable, {}, &api, std::move(sockets)};
  api.ref_init(&m->refs, 1);
  hand_over(m);
  arg.type = GRPC_ARG_POINTER;
  arg.key = const_cast<char*>(GRPC_ARG_SOCKET_MUTATOR);
  arg.value.pointer.p = m;
  arg.value.pointer.vtable = &kArgTable;
}

ConnectionSockets::Arg::~Arg() { kArgTable.destroy(arg.value.pointer.p); }

}  // namespace zorv::grpc::impl
