/*
 * Forks twice to check that a stamp made before a fork reads as inherited in the child, stops
 * doing so after renew(), and reads as inherited again one generation further down. The
 * grandchild's verdict travels up as an exit code through the child to the parent's checks.
 */
#include "zorv/rt/process_fork.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zorv::rt::ProcessStamp;

TEST(ProcessFork, AStampIsInheritedOnlyInAChildUntilRenewed) {
  ProcessStamp stamp;
  EXPECT_FALSE(stamp.inherited());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes say which check failed, as gtest cannot report from here.
    if (!stamp.inherited()) _exit(1);
    ProcessStamp fresh;
    if (fresh.inherited()) _exit(2);
    stamp.renew();
    if (stamp.inherited()) _exit(3);
    pid_t grandchild = fork();
    if (grandchild == 0) _exit(stamp.inherited() && !ProcessStamp().inherited() ? 0 : 4);
    int status = 0;
    if (waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status)) _exit(5);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(stamp.inherited());
}

}  // namespace
