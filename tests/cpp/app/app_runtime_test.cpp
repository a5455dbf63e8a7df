/*
 * Runs AppRuntime over lists of recording modules and hook handlers and checks the order of calls
 * and events, the effect of failures and the error records logged. Modules and handlers append to
 * one shared log, so a single vector shows how they interleave. The fixture builds a runtime from
 * a module list and runs a clone of it inside a CallScope, while the test keeps the original for
 * inspection. Tests that read the log file first let the runtime go out of scope, because the
 * queued records are written when the logger is released.
 */
#include "zorv/app/app_runtime.h"

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "zorv/rt/call_scope.h"

namespace zorv {
namespace {

using testing::LogLine;
using testing::RecordingAsyncModule;
using testing::RecordingModule;
using testing::TempDir;
using Log = std::shared_ptr<std::vector<std::string>>;

// Records every event as "E Kind module phase" ("-" for none) into the same
// log as the module calls, so their interleaving is visible.
void record_events(HookBus& bus, const Log& log, std::optional<HookKind> fail_on = std::nullopt,
                   std::optional<ModulePhase> fail_phase = std::nullopt) {
  // One handler per kind is registered. Each holds its own copy of the log pointer and the failure
  // settings, so nothing refers to this function's parameters after it returns.
  for (HookKind kind : kAllHookKinds)
    bus.register_handler(kind, "test", [log, fail_on, fail_phase](const ServiceContext&, const HookEvent& e) -> Status {
      // The event is logged before the handler may refuse it, so a refused event still appears in
      // the log.
      log->push_back("E " + std::string(hook_kind_name(e.kind)) + " " + (e.module ? *e.module : "-") + " " +
                     (e.phase ? std::string(module_phase_text(*e.phase)) : "-"));
      // Kind and phase must both match. An empty fail_phase matches events without a phase, which
      // are the application's own: BeforeModulesStart with ModulePhase::Start refuses "E
      // BeforeModulesStart S start" but neither "S before_start" nor the application's event.
      if (fail_on && e.kind == *fail_on && e.phase == fail_phase) return fail(Error::hook("handler refused"));
      return {};
    });
}

// GoogleTest builds a new fixture object for each test, so the directory and the log start out
// empty every time.
class RunTest : public ::testing::Test {
 protected:
  // Declared ahead of data, whose initializer reads it; members are initialized in declaration
  // order.
  TempDir dir;
  std::filesystem::path data = dir.path() / ".zor";
  Log log = std::make_shared<std::vector<std::string>>();

  // Modules run in the order of the list as given, since nothing here sorts it as AppBuilder
  // would. Dependencies and priorities therefore play no part in these tests.
  AppRuntime runtime(ModuleList list) {
    auto ctx = testing::make_context(data, testing::quiet_json_log());
    return AppRuntime(std::move(ctx), std::make_shared<rt::FairRwLock<ModuleList>>(std::move(list)));
  }
  // The module shares ownership of the log, so the entries stay readable after the runtime and its
  // modules are gone.
  ModuleEntry sync(std::string name, bool critical = false, std::vector<std::string> fail_at = {}) {
    return ModuleEntry::make_sync(std::make_unique<RecordingModule>(std::move(name), log, critical, std::move(fail_at)));
  }
  ModuleEntry async(std::string name, bool critical = false, std::vector<std::string> fail_at = {}) {
    return ModuleEntry::make_async(
        std::make_unique<RecordingAsyncModule>(std::move(name), log, critical, std::move(fail_at)));
  }
  // Runs a copy inside a per-call scope, as the host binding does.
  Status run(const AppRuntime& rt) {
    // The scope has to stay open until run() returns, so it is a named local declared before the
    // call.
    rt::CallScope scope;
    // The clone shares the module list with rt. That is how a test sees the failed marks left by a
    // run, and why a second run starts out with them.
    return rt.clone().run();
  }
  // Keeps module calls and drops events. rfind with position 0 is a prefix test, and the blank
  // matters: "E Startup - -" is dropped, while a call of a module named E, "E.init", would be
  // kept.
  std::vector<std::string> calls_only() const {
    std::vector<std::string> out;
    for (const auto& l : *log)
      if (l.rfind("E ", 0) != 0) out.push_back(l);
    return out;
  }
};

TEST_F(RunTest, EmptyListEmitsTheElevenApplicationEvents) {
  auto rt = runtime({});
  record_events(rt.context().hooks(), log);
  ASSERT_TRUE(run(rt));
  // Starting and stopping have a synchronous and an asynchronous pass. AfterModulesStart and both
  // shutdown events therefore occur twice, while BeforeModulesStart is sent once ahead of both
  // start passes: 7 single or first occurrences, 3 repeats and the final Shutdown make 11.
  EXPECT_EQ(*log, (std::vector<std::string>{
                      "E Startup - -", "E BeforeModulesInit - -", "E AfterModulesInit - -",
                      "E BeforeModulesStart - -", "E AfterModulesStart - -", "E AfterModulesStart - -",
                      "E BeforeModulesShutdown - -", "E AfterModulesShutdown - -", "E BeforeModulesShutdown - -",
                      "E AfterModulesShutdown - -", "E Shutdown - -"}));
}

TEST_F(RunTest, SyncAndAsyncModuleEventsAndCallsInterleaveInOrder) {
  ModuleList list;
  list.push_back(sync("S"));
  list.push_back(async("A"));
  auto rt = runtime(std::move(list));
  record_events(rt.context().hooks(), log);
  ASSERT_TRUE(run(rt));
  // Init events precede their call, but start and shutdown events follow once the module's calls
  // in that pass have succeeded. The asynchronous module A also gets init and start events in the
  // synchronous passes, where none of its functions run; A.async_init is first called after the
  // first AfterModulesStart. On the way down, S stops before A.
  EXPECT_EQ(*log, (std::vector<std::string>{
                      "E Startup - -",
                      "E BeforeModulesInit - -",
                      "E BeforeModulesInit S init",
                      "S.init",
                      "E BeforeModulesInit A init",
                      "E AfterModulesInit - -",
                      "E BeforeModulesStart - -",
                      "S.before_start",
                      "S.start",
                      "S.after_start",
                      "E BeforeModulesStart S before_start",
                      "E BeforeModulesStart S start",
                      "E BeforeModulesStart S after_start",
                      "E BeforeModulesStart A before_start",
                      "E BeforeModulesStart A start",
                      "E BeforeModulesStart A after_start",
                      "E AfterModulesStart - -",
                      "A.async_init",
                      "A.async_before_start",
                      "A.async_start",
                      "A.async_after_start",
                      "E BeforeModulesStart A async_init",
                      "E BeforeModulesStart A async_before_start",
                      "E BeforeModulesStart A async_start",
                      "E BeforeModulesStart A async_after_start",
                      "E AfterModulesStart - -",
                      "E BeforeModulesShutdown - -",
                      "S.before_shutdown",
                      "S.shutdown",
                      "S.after_shutdown",
                      "E BeforeModulesShutdown S before_shutdown",
                      "E BeforeModulesShutdown S shutdown",
                      "E BeforeModulesShutdown S after_shutdown",
                      "E AfterModulesShutdown - -",
                      "E BeforeModulesShutdown - -",
                      "A.async_before_shutdown",
                      "A.async_shutdown",
                      "A.async_after_shutdown",
                      "E BeforeModulesShutdown A async_before_shutdown",
                      "E BeforeModulesShutdown A async_shutdown",
                      "E BeforeModulesShutdown A async_after_shutdown",
                      "E AfterModulesShutdown - -",
                      "E Shutdown - -",
                  }));
}

TEST_F(RunTest, ShutdownRunsInReverseOrder) {
  ModuleList list;
  for (auto n : {"A", "B", "C"}) list.push_back(sync(n));
  auto rt = runtime(std::move(list));
  ASSERT_TRUE(run(rt));
  // Init is a pass of its own, so C.init comes before A.before_start. In the other passes a module
  // finishes its three phases before the next one begins, and shutdown visits C, B, A while
  // keeping before, main and after in order within each.
  EXPECT_EQ(calls_only(),
            (std::vector<std::string>{"A.init", "B.init", "C.init", "A.before_start", "A.start", "A.after_start",
                                      "B.before_start", "B.start", "B.after_start", "C.before_start", "C.start",
                                      "C.after_start", "C.before_shutdown", "C.shutdown", "C.after_shutdown",
                                      "B.before_shutdown", "B.shutdown", "B.after_shutdown", "A.before_shutdown",
                                      "A.shutdown", "A.after_shutdown"}));
}

TEST_F(RunTest, FailuresAreMarkedLoggedAndLeftOutAsTheirPassRequires) {
  ModuleList list;
  list.push_back(sync("I", false, {"init"}));
  list.push_back(sync("B", false, {"before_start"}));
  list.push_back(async("X", false, {"async_start"}));
  list.push_back(sync("OK"));
  {
    auto rt = runtime(std::move(list));
    record_events(rt.context().hooks(), log);
    // None of the failing modules is critical, so the run as a whole succeeds.
    ASSERT_TRUE(run(rt));
    EXPECT_EQ(calls_only(),
              (std::vector<std::string>{
                  "I.init", "B.init", "OK.init",
                  // I failed in init but was available when the records were made.
                  "I.before_start", "I.start", "I.after_start", "B.before_start", "OK.before_start", "OK.start",
                  "OK.after_start", "X.async_init", "X.async_before_start", "X.async_start",
                  // Shutdown passes leave out every failed module.
                  "OK.before_shutdown", "OK.shutdown", "OK.after_shutdown"}));
    auto has = [&](const std::string& s) { return std::find(log->begin(), log->end(), s) != log->end(); };
    EXPECT_TRUE(has("E BeforeModulesStart I start"));
    EXPECT_FALSE(has("E BeforeModulesStart B before_start"));  // no events for a failed start
    // X.async_init itself succeeded. Its event is missing because the events of a pass are sent
    // after the module's last call there, and async_start failed before that point.
    EXPECT_FALSE(has("E BeforeModulesStart X async_init"));
    std::vector<bool> failed;
    for (const auto& e : *rt.modules()->read()) failed.push_back(e.failed);
    // The marks are in list order: I, B, X, OK.
    EXPECT_EQ(failed, (std::vector<bool>{true, true, true, false}));

    // A second run of another copy leaves every marked module out.
    log->clear();
    ASSERT_TRUE(run(rt));
    EXPECT_EQ(calls_only(), (std::vector<std::string>{"OK.init", "OK.before_start", "OK.start", "OK.after_start",
                                                      "OK.before_shutdown", "OK.shutdown", "OK.after_shutdown"}));
  }
  // The inner block has ended, so the runtime is gone and its records are in the file. Just three
  // are there: the second run skipped the marked modules and added no errors, and the Debug level
  // let no other record through.
  EXPECT_EQ(testing::read_log(data),
            (std::vector<LogLine>{{"ERROR", "ZORV.Runtime", "module=I phase=init error=I init failed"},
                                  {"ERROR", "ZORV.Runtime", "module=B phase=before_start error=B before_start failed"},
                                  {"ERROR", "ZORV.Runtime", "module=X phase=async_start error=X async_start failed"}}));
}

TEST_F(RunTest, CriticalFailureEndsTheRunWithItsErrorAndNoShutdown) {
  ModuleList list;
  list.push_back(sync("A"));
  // C is critical and sits in the middle, so the test shows both sides: A was already initialized
  // and is still not shut down, and Z is not reached.
  list.push_back(sync("C", true, {"init"}));
  list.push_back(sync("Z"));
  {
    auto rt = runtime(std::move(list));
    record_events(rt.context().hooks(), log);
    auto st = run(rt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), Error::other("C init failed"));
    EXPECT_EQ(calls_only(), (std::vector<std::string>{"A.init", "C.init"}));
    EXPECT_EQ(log->back(), "C.init");  // nothing after it, no Shutdown event
    // Index 1 is C. A critical failure is returned and logged, but the module is not marked as
    // failed, unlike a non-critical one.
    EXPECT_FALSE(rt.modules()->read()->at(1).failed);
  }
  EXPECT_EQ(testing::read_log(data),
            (std::vector<LogLine>{{"ERROR", "ZORV.Runtime", "module=C phase=init error=C init failed"}}));
}

TEST_F(RunTest, CriticalAsyncShutdownFailureEndsTheRun) {
  ModuleList list;
  // The failure hits the second of the three shutdown phases, so async_after_shutdown and the
  // closing events must be absent from the log.
  list.push_back(async("A", true, {"async_shutdown"}));
  auto rt = runtime(std::move(list));
  record_events(rt.context().hooks(), log);
  auto st = run(rt);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "A async_shutdown failed");
  EXPECT_EQ(log->back(), "A.async_shutdown");
}

TEST_F(RunTest, FailingHookHandlersEndTheRunExceptOnTheFirstBeforeModulesShutdown) {
  struct Case {
    const char* what;
    HookKind kind;
    std::optional<ModulePhase> phase;
    bool run_succeeds;
    std::vector<std::string> calls;
  };
  // The complete set of calls for a healthy synchronous module: one for init, three for start and
  // three for shutdown.
  const std::vector<std::string> all = {"S.init", "S.before_start", "S.start", "S.after_start",
                                        "S.before_shutdown", "S.shutdown", "S.after_shutdown"};
  // The calls show how far a run got before the refusal. Startup comes before any module call. The
  // Start event is sent after the three start calls, so those are listed, but no shutdown call
  // follows. The handler for BeforeModulesShutdown refuses both application events: the first
  // refusal is discarded, S is shut down, and the second ends the run. Shutdown comes last, after
  // the full set.
  const std::vector<Case> cases = {
      {"on Startup", HookKind::Startup, std::nullopt, false, {}},
      {"on a module's Start event", HookKind::BeforeModulesStart, ModulePhase::Start, false,
       {"S.init", "S.before_start", "S.start", "S.after_start"}},
      {"on the application's BeforeModulesShutdown", HookKind::BeforeModulesShutdown, std::nullopt, false, all},
      {"on Shutdown", HookKind::Shutdown, std::nullopt, false, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so calls left from the previous case must be removed.
    log->clear();
    ModuleList list;
    list.push_back(sync("S"));
    auto rt = runtime(std::move(list));
    record_events(rt.context().hooks(), log, c.kind, c.phase);
    auto st = run(rt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), Error::hook("handler refused"));
    EXPECT_EQ(calls_only(), c.calls);
  }
}

TEST_F(RunTest, AFailureOfTheFirstBeforeModulesShutdownOnlyIsDiscarded) {
  ModuleList list;
  list.push_back(sync("S"));
  auto rt = runtime(std::move(list));
  // The handler is a lambda without mutable, so it counts through a pointer; shared ownership also
  // keeps the count correct if the bus copies the handler.
  auto seen = std::make_shared<int>(0);
  rt.context().hooks().register_handler(HookKind::BeforeModulesShutdown, "first-only",
                                        [seen](const ServiceContext&, const HookEvent& e) -> Status {
                                          // Module events stop at the first condition and are not
                                          // counted. The application's event raises seen to 1 and
                                          // is refused; its second occurrence makes it 2 and
                                          // passes.
                                          if (!e.module && ++*seen == 1) return fail(Error::hook("ignored"));
                                          return {};
                                        });
  ASSERT_TRUE(run(rt));
  // One init, three start and three shutdown calls make 7, so the refused event did not cut the
  // shutdown short.
  EXPECT_EQ(calls_only().size(), 7u);  // every module was shut down
}

TEST_F(RunTest, AModuleMayOpenNoNestedScopeDuringTheRun) {
  // RunTest::run already holds a CallScope, so opening another inside init throws. The exception
  // is turned into an ordinary failure whose text reaches the log. If no exception came, init
  // would succeed and the log comparison below would fail.
  class Nester : public ServiceModule {
   public:
    std::string_view name() const override { return "N"; }
    Status init(ServiceContext&) override {
      try {
        rt::CallScope nested;
      } catch (const rt::InternalFault& f) {
        return fail(Error::other(f.what()));
      }
      return {};
    }
  };
  ModuleList list;
  list.push_back(ModuleEntry::make_sync(std::make_unique<Nester>()));
  {
    auto rt = runtime(std::move(list));
    // Nester does not override is_critical(), and the run succeeds despite its failed init: a
    // module is non-critical by default.
    ASSERT_TRUE(run(rt));
  }
  EXPECT_EQ(testing::read_log(data),
            (std::vector<LogLine>{{"ERROR", "ZORV.Runtime",
                                   "module=N phase=init error=Cannot start a runtime from within a runtime. This "
                                   "happens because a function attempted to block the current thread while the "
                                   "thread is being used to drive asynchronous tasks."}}));
}

}  // namespace
}  // namespace zorv
