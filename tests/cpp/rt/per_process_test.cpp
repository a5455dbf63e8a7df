#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "zorv/rt/process_fork.h"

namespace {

// A lock held at the fork by a thread the child does not have, and a count
// of how often the inherited one was abandoned.
struct Locked {
  std::unique_ptr<Locked> remake() const { return std::make_unique<Locked>(); }
  void abandon() noexcept { ++abandoned; }
  std::mutex mu;
  int abandoned = 0;
};

TEST(PerProcess, AChildGetsAFreshValueAndAbandonsTheInheritedOneOnce) {
  zorv::rt::PerProcess<Locked> state(std::make_unique<Locked>());
  Locked* parents = &state.get();
  parents->mu.lock();  // as if another thread held it at the fork
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes say which check failed, as gtest cannot report from here.
    Locked& mine = state.get();
    if (&mine == parents) _exit(1);
    if (!mine.mu.try_lock()) _exit(2);  // never the lock the parent's thread holds
    mine.mu.unlock();
    if (&state.get() != &mine || parents->abandoned != 1) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(&state.get(), parents);
  EXPECT_EQ(parents->abandoned, 0);
  parents->mu.unlock();
}

}  // namespace
