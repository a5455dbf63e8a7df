// rt::fork_generation, rt::ProcessStamp — telling an object made in this
// process from one inherited across fork().
//
// A child made by fork() gets a copy of every object of its parent, but not
// their threads, and it shares their sockets, files and epoll sets with the
// parent. An object that owns a connection, a thread or a runtime keeps a
// ProcessStamp; once `inherited()` is true it must not write to, read from,
// shut down or tear down what it holds (that would reach into the parent's
// connection or event loop). It may only close its own copies of descriptors
// and otherwise leave the inherited state alone (leaked in the child on
// purpose), then make what it needs anew.
//
// The generation is kept by a pthread_atfork child handler registered when the
// library loads, so it is one relaxed load to read; any thread may call both.
//
// PerProcess<T> keeps state that each process must have for itself (a lock a
// parent's thread may have held at the fork, an idle set of the parent's
// connections): a child gets a fresh T on first use and never waits on, nor
// destroys, the one it inherited.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace zorv::rt {

// 0 in the process that loaded the library; a child made by fork() reads one
// more than its parent did at the fork.
std::uint64_t fork_generation() noexcept;

// The generation an object was made (or last renewed) in.
class ProcessStamp {
 public:
  ProcessStamp() noexcept : generation_(fork_generation()) {}

  // True in a process forked after the stamp was taken or renewed.
  bool inherited() const noexcept { return generation_ != fork_generation(); }

  // Marks the object as this process's own again, once it has dropped what it
  // inherited and made its state anew.
  void renew() noexcept { generation_ = fork_generation(); }

 private:
  std::uint64_t generation_;
};

// One T per process. T provides
//   std::unique_ptr<T> remake() const;  // a fresh T for a child, made only from
//                                       // what needs none of the inherited T's locks
//   void abandon() noexcept;            // in a child, on the inherited T: may close
//                                       // its copies of descriptors (taking a lock
//                                       // only with try_lock), nothing else
// `get()` returns this process's T; the first call in a forked child installs
// `remake()` of the inherited one and abandons that one, which then stays in
// memory, never destroyed (its locks may be held by threads that exist only in
// the parent, its handles name the parent's connections). Any thread; the T
// returned lives until the PerProcess goes or the process forks again.
template <class T>
class PerProcess {
 public:
  explicit PerProcess(std::unique_ptr<T> first) : node_(new Node{fork_generation(), std::move(first)}) {}
  ~PerProcess() {
    Node* n = node_.load(std::memory_order_acquire);
    if (!n) return;  // moved from
    if (n->generation == fork_generation()) {
      delete n;
    } else {
      n->value->abandon();  // left in memory on purpose
    }
  }
  PerProcess(PerProcess&& other) noexcept : node_(other.node_.exchange(nullptr)) {}
  PerProcess(const PerProcess&) = delete;
  PerProcess& operator=(const PerProcess&) = delete;

  // This process's T when it has one already, else null (a child that has
  // not used it yet): for stop and drop paths, which need not make one.
  T* if_own() const noexcept {
    Node* n = node_.load(std::memory_order_acquire);
    return n && n->generation == fork_generation() ? n->value.get() : nullptr;
  }

  T& get() const {
    Node* n = node_.load(std::memory_order_acquire);
    const std::uint64_t now = fork_generation();
    if (n->generation == now) [[likely]] return *n->value;
    return renew(n, now);
  }

 private:
  struct Node {
    std::uint64_t generation;
    std::unique_ptr<T> value;
  };

  T& renew(Node* seen, std::uint64_t now) const {
    auto* fresh = new Node{now, seen->value->remake()};
    // Two threads of the child may race here: one installs its T and abandons
    // the inherited one, the other drops its own and takes the winner's.
    if (node_.compare_exchange_strong(seen, fresh, std::memory_order_acq_rel)) {
      if (seen->generation != now) seen->value->abandon();
      return *fresh->value;
    }
    delete fresh;
    return get();
  }

  mutable std::atomic<Node*> node_;
};

}  // namespace zorv::rt
