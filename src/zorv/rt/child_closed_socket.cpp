#include "zorv/rt/child_closed_socket.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace zorv::rt {
namespace {

struct Named {
  int fd;
  dev_t dev;
  ino_t ino;
};

struct Live {
  std::mutex mu;
  std::unordered_map<const ChildClosedSocket*, Named> sockets;
};

// Never destroyed: a fork may come while statics are torn down.
Live& live() {
  static Live* l = new Live;
  return *l;
}

void before_fork() { live().mu.lock(); }
void after_fork_in_parent() { live().mu.unlock(); }

void after_fork_in_child() {
  Live& l = live();
  for (const auto& [owner, s] : l.sockets) {
    struct stat now{};
    if (::fstat(s.fd, &now) == 0 && now.st_dev == s.dev && now.st_ino == s.ino) ::close(s.fd);
  }
  // The inherited owners are never destroyed here; their numbers are free
  // for the child's own descriptors.
  l.sockets.clear();
  l.mu.unlock();  // locked by this very thread before the fork
}

}  // namespace

ChildClosedSocket::ChildClosedSocket(int fd) {
  static const int registered = ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  (void)registered;
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) return;
  Live& l = live();
  std::lock_guard g(l.mu);
  l.sockets.emplace(this, Named{fd, st.st_dev, st.st_ino});
}

ChildClosedSocket::~ChildClosedSocket() {
  Live& l = live();
  std::lock_guard g(l.mu);
  l.sockets.erase(this);
}

}  // namespace zorv::rt
