#include "zorv/clients/process_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

// Gone, or a zombie waiting for init: either way no longer running. Waits a
// little, since a killed process takes a moment to die.
bool ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    ::usleep(10'000);
  }
  return false;
}

// The first line of `output` is the pid of something the program started.
pid_t started_pid(const std::string& output) { return static_cast<pid_t>(std::stol(output.substr(0, output.find('\n')))); }

TEST(ProcessRunner, WhatTheProgramStartedEndsWithIt) {
  struct Row {
    const char* what;
    const char* script;
    ProcessOptions options;
    bool timed_out, truncated;
  };
  // Each leaves a `sleep 1000` that holds the output open.
  const Row rows[] = {
      {"time limit", "sleep 1000 & echo $!; exec sleep 1000", {.timeout = milliseconds(300)}, true, false},
      {"output cap", "sleep 1000 & echo $!; exec cat /dev/zero", {.max_output_bytes = 1 << 16}, false, true},
      {"program exits", "sleep 1000 & echo $!; exit 0", {.timeout = std::chrono::seconds(60)}, false, false},
  };
  for (const Row& row : rows) {
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process({"sh", "-c", row.script}, row.options);
    ASSERT_TRUE(r) << row.what;
    EXPECT_EQ(r->timed_out, row.timed_out) << row.what;
    EXPECT_EQ(r->truncated, row.truncated) << row.what;
    const pid_t child = started_pid(r->output);
    EXPECT_TRUE(ended(child)) << row.what;
    if (!ended(child)) ::kill(child, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << row.what;
  }
  // A program that ran to its end is not a time-out, though its child kept
  // the output open.
  auto r = run_process({"sh", "-c", "sleep 1000 & echo $!; echo done; exit 0"}, {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->succeeded());
  EXPECT_EQ(r->output.substr(r->output.find('\n') + 1), "done\n");
  EXPECT_TRUE(ended(started_pid(r->output)));
}

}  // namespace
}  // namespace zorv::clients
