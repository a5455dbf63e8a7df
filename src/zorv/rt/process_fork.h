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
#pragma once

#include <cstdint>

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

}  // namespace zorv::rt
