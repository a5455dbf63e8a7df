/*
 * Forks while another thread holds the lock, shared and then exclusive, and checks that the child
 * can still take it and that its writes stay its own.
 */
#include <gtest/gtest.h>

#include <memory>

#include "support/forking.h"
#include "zorv/rt/fork_safe_lock.h"

namespace {

using zorv::rt::ForkSafeRwLock;
using zorv::testing::Holder;
using zorv::testing::in_child;

TEST(ForkSafeRwLock, ChildTakesALockAParentThreadHeldAtTheForkAndSeesItsValue) {
  ForkSafeRwLock<int> lock(7);
  {
    // Gone before the fork: the fork handlers no longer see it.
    auto gone = std::make_unique<ForkSafeRwLock<int>>(1);
  }
  // Shared goes first, since the exclusive pass adds 1 for good: child and parent expect 7, then
  // 8.
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "held exclusive" : "held shared");
    int code = 0;
    {
      Holder holder([&](const auto& wait) {
        if (exclusive) {
          auto g = lock.blocking_write();
          *g += 1;
          wait();
        } else {
          auto g = lock.blocking_read();
          wait();
        }
      });
      code = in_child(
          [&] {
            const int seen = *lock.blocking_read();
            *lock.blocking_write() = 100;
            // 0 when both reads matched, 1 otherwise; the parent checks it as the child's code.
            return seen == (exclusive ? 8 : 7) && *lock.blocking_read() == 100 ? 0 : 1;
          },
          std::chrono::seconds(10));
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(*lock.blocking_read(), exclusive ? 8 : 7);  // the parent's own
  }
}

}  // namespace
