#include "zorv/clients/process_runner.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zorv::clients {
namespace {

using std::chrono::milliseconds;

TEST(ProcessRunner, OutputAndExitStatus) {
  auto r = run_process({"printf", "a b\\nc"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "a b\nc");
  EXPECT_TRUE(r->succeeded());
  // Arguments are never given to a shell.
  r = run_process({"echo", "$(id)", ";", "|"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "$(id) ; |\n");
  r = run_process({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->output, "out\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->succeeded());
}

TEST(ProcessRunner, MissingProgramIsAnIoError) {
  auto r = run_process({"zorv-no-such-program"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "No such file or directory (os error 2)");
}

TEST(ProcessRunner, TimeLimitKillsTheProgram) {
  const auto start = std::chrono::steady_clock::now();
  auto r = run_process({"sleep", "30"}, {.timeout = milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A program that closes its output and keeps running is bounded too.
  r = run_process({"sh", "-c", "exec >&-; sleep 30"}, {.timeout = milliseconds(200)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing left to reap
}

TEST(ProcessRunner, OutputCap) {
  auto r = run_process({"head", "-c", "100000000", "/dev/zero"}, {.max_output_bytes = 4096});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->output.size(), 4096u);
  EXPECT_FALSE(r->succeeded());
}

TEST(ProcessRunner, OnlyTheStandardDescriptorsReachTheChild) {
  const int leaked = ::dup(1);  // not close-on-exec
  auto r = run_process({"ls", "/proc/self/fd"});
  ::close(leaked);
  ASSERT_TRUE(r);
  // 0, 1, 2 and the directory ls reads.
  EXPECT_EQ(r->output, "0\n1\n2\n3\n");
}

}  // namespace
}  // namespace zorv::clients
