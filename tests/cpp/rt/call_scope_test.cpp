/*
 * Checks which threads count as driving asynchronous work and what such a thread is refused. A
 * CallScope marks the thread that opens it until the scope ends, and a task spawned from it runs
 * on a marked thread too, so opening another scope in either place throws an InternalFault. The
 * tests turn that fault into text and compare it with the full message. Others follow a task's
 * result, exception and stop request, and show that a DrivingMark may nest where a scope may not.
 */
#include "zorv/rt/call_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace zorv::rt {
namespace {

// The two messages differ only in their first sentence, so the tests compare the whole text to
// tell the faults apart.
constexpr const char* kNested =
    "Cannot start a runtime from within a runtime. This happens because a function attempted to "
    "block the current thread while the thread is being used to drive asynchronous tasks.";
constexpr const char* kBlocking =
    "Cannot block the current thread from within a runtime. This happens because a function attempted "
    "to block the current thread while the thread is being used to drive asynchronous tasks.";

// Only InternalFault is caught; another exception escapes and fails the test. The marker text
// makes a missing fault show up as a plain mismatch.
std::string fault_text(auto&& body) {
  try {
    body();
  } catch (const InternalFault& f) {
    return f.what();
  }
  return "<no fault>";
}

TEST(CallScope, PlainThreadDrivesNothingAndScopeMarksIt) {
  EXPECT_FALSE(thread_drives_async_work());
  EXPECT_EQ(CallScope::current(), nullptr);
  {
    CallScope scope;
    EXPECT_TRUE(thread_drives_async_work());
    EXPECT_EQ(CallScope::current(), &scope);
    EXPECT_EQ(scope.spawned_count(), 0u);  // no work spawned: no thread started
  }
  EXPECT_FALSE(thread_drives_async_work());
  EXPECT_EQ(CallScope::current(), nullptr);
}

TEST(CallScope, NestedScopeIsTheNestedRuntimeFaultWithItsExactText) {
  CallScope outer;
  EXPECT_EQ(fault_text([] { CallScope inner; }), kNested);
  // The failed attempt leaves the outer scope in place.
  EXPECT_EQ(CallScope::current(), &outer);
  EXPECT_TRUE(thread_drives_async_work());
}

TEST(CallScope, BlockOnRefusesInsideAScopeWithoutRunningTheWork) {
  bool ran = false;
  block_on([&](CallScope&) {
    EXPECT_EQ(fault_text([&] { block_on([&](CallScope&) { ran = true; }); }), kNested);
  });
  EXPECT_FALSE(ran);
  // The outer call has returned and its mark is gone, so the same thread may block again and gets
  // the callback's value back.
  EXPECT_EQ(block_on([](CallScope&) { return 7; }), 7);
}

TEST(CallScope, EnsureCanBlockHasTheBlockingText) {
  EXPECT_NO_THROW(ensure_can_block());
  CallScope scope;
  EXPECT_EQ(fault_text([] { ensure_can_block(); }), kBlocking);
}

TEST(CallScope, SpawnedTasksRunConcurrentlyAndEndWithTheScope) {
  // Declared outside the scope so that they outlive the tasks, which may write to them until the
  // scope's destructor returns.
  std::atomic<bool> stopped{false};
  std::atomic<bool> task_drives{false};
  std::future<int> result;
  {
    CallScope scope;
    result = scope.spawn([](std::stop_token) { return 41 + 1; });
    // The returned future is dropped at once, and that must not wait: this task ends only after a
    // stop request, which comes later from the scope's destructor.
    scope.spawn([&](std::stop_token st) {
      task_drives = thread_drives_async_work();
      while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stopped = true;
    });
    EXPECT_EQ(scope.spawned_count(), 2u);
    EXPECT_EQ(result.get(), 42);
  }
  // The destructor asked the long task to stop and waited for it.
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(task_drives);
}

TEST(CallScope, ATaskMayNotOpenANestedScope) {
  std::string text;
  {
    CallScope scope;
    // The wait makes the task's write to text finish before the string is read below.
    scope.spawn([&](std::stop_token) { text = fault_text([] { CallScope inner; }); }).wait();
  }
  EXPECT_EQ(text, kNested);
}

TEST(CallScope, TaskExceptionsReachTheFuture) {
  CallScope scope;
  auto f = scope.spawn([](std::stop_token) -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(DrivingMark, NestsAndRestores) {
  {
    DrivingMark a;
    {
      DrivingMark b;
      EXPECT_TRUE(thread_drives_async_work());
    }
    // The end of b must put back the state it found, not clear it, because a still marks the
    // thread.
    EXPECT_TRUE(thread_drives_async_work());
    EXPECT_EQ(fault_text([] { ensure_not_in_runtime(); }), kNested);
  }
  EXPECT_FALSE(thread_drives_async_work());
}

}  // namespace
}  // namespace zorv::rt
