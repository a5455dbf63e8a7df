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

#include <atomic>
#include <cstdint>
#include <mutex>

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

// Held while an object replaces the state it inherited with its own. fork()
// takes it first, so no child starts with it held by a thread it does not
// have. Recursive: making a fresh state may renew an inner object.
std::unique_lock<std::recursive_mutex> renewal_lock();

// The state of an object that owns threads or a runtime (`State` has a
// ProcessStamp `made`). In a child the inherited state is never destroyed:
// its threads, sockets and event loop are the parent's, so it is leaked;
// `own` first puts a fresh state of the child's own in its place. Safe from
// any thread; a state once replaced stays allocated, so a reference taken
// before the replacement stays valid.
template <class State>
class ProcessOwned {
 public:
  explicit ProcessOwned(State* state) noexcept : state_(state) {}
  ~ProcessOwned() {
    State* state = state_.load(std::memory_order_acquire);
    if (state && !state->made.inherited()) delete state;
  }
  ProcessOwned(ProcessOwned&& other) noexcept : state_(other.state_.exchange(nullptr)) {}
  ProcessOwned& operator=(ProcessOwned&&) = delete;

  // The state as this process holds it, made here or inherited; null once moved from.
  State* held() const noexcept { return state_.load(std::memory_order_acquire); }
  bool inherited() const noexcept { return held()->made.inherited(); }
  // This process's state; in a child, first `remake(inherited)` (a new State).
  template <class Remake>
  State& own(Remake remake) const {
    State* state = held();
    if (!state->made.inherited()) return *state;
    auto renewal = renewal_lock();
    state = held();
    if (state->made.inherited()) {
      state = remake(*state);
      state_.store(state, std::memory_order_release);
    }
    return *state;
  }

 private:
  mutable std::atomic<State*> state_;
};

}  // namespace zorv::rt
