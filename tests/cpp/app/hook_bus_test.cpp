/*
 * Exercises a bus that keeps handlers per hook kind and calls them in registration order when that
 * kind is emitted. Several tests register handlers built by the fixture's recorder(), emit, and
 * then read from seen who was called and with which event fields. A failing handler ends the
 * emission, and its error is what emit() returns. The other tests cover registering during an
 * emission, use from several threads, and contexts that share a bus.
 */
#include "zorv/app/hook_bus.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_test_support.h"

namespace zorv {
namespace {

using testing::TempDir;

// Holds copies of the event's fields, so they can be read after emit() has returned.
struct Seen {
  std::string who;
  HookKind kind;
  std::optional<std::string> module;
  std::optional<ModulePhase> phase;
};

class HookBusTest : public ::testing::Test {
 protected:
  // Must stay ahead of ctx, whose initializer reads dir.path(): members are initialized in
  // declaration order and destroyed in reverse.
  TempDir dir;
  ServiceContext ctx = testing::make_context(dir.path() / ".zor", testing::quiet_json_log());
  std::vector<Seen> seen;
  HookHandler recorder(std::string who, bool fails = false) {
    // The call is noted before the handler fails, so failing calls appear in seen as well.
    return [this, who, fails](const ServiceContext&, const HookEvent& e) -> Status {
      seen.push_back({who, e.kind, e.module, e.phase});
      if (fails) return fail(Error::hook(who + " failed"));
      return {};
    };
  }
};

TEST(HookKindNames, FollowTheValues) {
  const std::vector<std::string> names = {"Startup",           "Shutdown",          "BeforeModulesInit",
                                          "AfterModulesInit",  "BeforeModulesStart", "AfterModulesStart",
                                          "BeforeModulesShutdown", "AfterModulesShutdown", "ConfigReload"};
  // A kind's value, its place in kAllHookKinds and its place in names must agree; 9 is the first
  // value past the end.
  for (int v = 0; v < kHookKindCount; ++v) {
    ASSERT_TRUE(hook_kind_from_value(v));
    EXPECT_EQ(hook_kind_name(*hook_kind_from_value(v)), names[v]);
    EXPECT_EQ(static_cast<int>(kAllHookKinds[v]), v);
  }
  EXPECT_FALSE(hook_kind_from_value(9));
}

TEST_F(HookBusTest, EmptyBusAndOtherKindsCallNothing) {
  HookBus bus;
  EXPECT_TRUE(bus.emit(HookKind::Shutdown, ctx));
  bus.register_handler(HookKind::Startup, "a", recorder("a"));
  EXPECT_TRUE(bus.emit(HookKind::Shutdown, ctx));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(bus.handler_count(HookKind::Shutdown), 0u);
}

TEST_F(HookBusTest, FirstFailureStopsTheEmissionAndIsReturnedUnchanged) {
  HookBus bus;
  bus.register_handler(HookKind::Startup, "first", recorder("first", true));
  bus.register_handler(HookKind::Startup, "second", recorder("second"));
  auto st = bus.emit(HookKind::Startup, ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::hook("first failed"));
  ASSERT_EQ(seen.size(), 1u);
  // A failure does not unregister the handler: the second emission calls "first" again and stops
  // there, so seen grows from 1 to 2.
  EXPECT_FALSE(bus.emit(HookKind::Startup, ctx));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].who, "first");
}

TEST_F(HookBusTest, RepeatedIdsAreBothCalledInOrderWithTheEventFields) {
  HookBus bus;
  bus.register_handler(HookKind::BeforeModulesInit, "same", recorder("one"));
  bus.register_handler(HookKind::BeforeModulesInit, "same", recorder("two"));
  ASSERT_TRUE(bus.emit(HookKind::BeforeModulesInit, ctx, "db", ModulePhase::Init));
  ASSERT_TRUE(bus.emit(HookKind::BeforeModulesInit, ctx));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].who, "one");
  EXPECT_EQ(seen[1].who, "two");
  EXPECT_EQ(seen[0].module, "db");
  EXPECT_EQ(seen[0].phase, ModulePhase::Init);
  // Entries 2 and 3 come from the second emission, which passed neither module nor phase.
  EXPECT_FALSE(seen[2].module);
  EXPECT_FALSE(seen[2].phase);
  EXPECT_EQ(bus.handler_ids(HookKind::BeforeModulesInit), (std::vector<std::string>{"same", "same"}));
}

TEST_F(HookBusTest, AHandlerRegisteredDuringAnEmissionJoinsFromTheNextOne) {
  HookBus bus;
  // The adder runs in both emissions and registers a "late" each time. The second emission calls
  // the adder and the one "late" from the first, which makes 1 + 2 = 3 entries.
  bus.register_handler(HookKind::Startup, "adder", [&](const ServiceContext&, const HookEvent&) -> Status {
    seen.push_back({"adder", HookKind::Startup, {}, {}});
    bus.register_handler(HookKind::Startup, "late", recorder("late"));
    return {};
  });
  ASSERT_TRUE(bus.emit(HookKind::Startup, ctx));
  EXPECT_EQ(seen.size(), 1u);
  ASSERT_TRUE(bus.emit(HookKind::Startup, ctx));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].who, "late");
}

TEST_F(HookBusTest, RegistrationAndEmissionFromManyThreads) {
  HookBus bus;
  // Atomic because handlers run on several threads at once.
  std::atomic<int> calls{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        bus.register_handler(HookKind::ConfigReload, "x", [&](const ServiceContext&, const HookEvent&) -> Status {
          ++calls;
          return {};
        });
        (void)bus.emit(HookKind::ConfigReload, ctx, "config_manager");
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bus.handler_count(HookKind::ConfigReload), 800u);
  // How many calls the threads made depends on their interleaving, so counting restarts for one
  // emission over all 4 * 200 handlers.
  calls = 0;
  ASSERT_TRUE(bus.emit(HookKind::ConfigReload, ctx));
  EXPECT_EQ(calls.load(), 800);
}

TEST_F(HookBusTest, ExclusiveAccessOnlyForTheSoleHolder) {
  TempDir d2;
  auto solo = testing::make_context(d2.path() / ".zor", testing::quiet_json_log());
  EXPECT_NE(solo.hooks_mut(), nullptr);
  {
    ServiceContext copy = solo;
    EXPECT_EQ(solo.hooks_mut(), nullptr);
    EXPECT_EQ(&copy.hooks(), &solo.hooks());  // copies share one bus
  }
  EXPECT_NE(solo.hooks_mut(), nullptr);
}

}  // namespace
}  // namespace zorv
