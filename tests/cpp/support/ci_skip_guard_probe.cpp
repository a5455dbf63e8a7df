// The guard's own probe (run by tests/python/test_ci_skips.py): one test that
// skips for a reason of the allow-list, one for a reason that is not on it,
// one that passes.
#include <gtest/gtest.h>

TEST(CiSkipGuardProbe, SkipsForAnAllowedReason) { GTEST_SKIP() << "no Python 3.10 interpreter on this machine"; }

TEST(CiSkipGuardProbe, SkipsForAnotherReason) { GTEST_SKIP() << "deliberately skipped"; }

TEST(CiSkipGuardProbe, Passes) { SUCCEED(); }
