/*
 * Checks the module that counts lifecycle events and writes them to a JSON summary, and the
 * observer that logs each event as a line. Some tests call the counting handler and the renderer
 * directly; others drive the modules through a context's hook bus or a whole application run, then
 * read the summary file and the log from a temporary data directory. A fixed clock keeps the
 * summary's timestamp constant, so its text can be compared exactly. Where the log is compared
 * after events, the context or runtime is destroyed before the log is read.
 */
#include "zorv/app/analytics.h"

#include <gtest/gtest.h>

#include <limits>

#include "app_test_support.h"
#include "zorv/app/app_runtime.h"
#include "zorv/app/lifecycle_observer.h"
#include "zorv/rt/call_scope.h"

namespace zorv {
namespace {

using testing::LogLine;
using testing::TempDir;

// The 1700000000 here is the timestamp expected in the golden file below.
auto fixed_clock() {
  return std::make_shared<util::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
}

// The Startup event has neither module nor phase, so it adds only to per_kind and the total. That
// is why per_module and per_phase each sum to 1 while total_events is 2.
TEST(LifecycleAnalytics, TheFileOfTwoCountedEvents) {
  LogAnalyticsState state;
  ASSERT_TRUE(log_analytics_hook_handler(state, {HookKind::Startup, std::nullopt, std::nullopt}));
  ASSERT_TRUE(log_analytics_hook_handler(state, {HookKind::BeforeModulesInit, "db", ModulePhase::Init}));
  EXPECT_EQ(render_lifecycle_analytics(state.counts, 1700000000),
            "{\n"
            "  \"per_kind\": {\n"
            "    \"BeforeModulesInit\": 1,\n"
            "    \"Startup\": 1\n"
            "  },\n"
            "  \"per_module\": {\n"
            "    \"db\": 1\n"
            "  },\n"
            "  \"per_phase\": {\n"
            "    \"init\": 1\n"
            "  },\n"
            "  \"timestamp\": 1700000000,\n"
            "  \"total_events\": 2\n"
            "}");
  // Empty maps stay on one line as {}, and the text has no newline at the end.
  EXPECT_EQ(render_lifecycle_analytics({}, 0),
            "{\n  \"per_kind\": {},\n  \"per_module\": {},\n  \"per_phase\": {},\n  \"timestamp\": 0,\n"
            "  \"total_events\": 0\n}");
}

// Starts the counters at 18446744073709551615, where a plain increment would wrap to 0. Upper case
// sorts before lower case by byte value (Z is 0x5A, d is 0x64), so ZORV.LogAnalytics comes before
// db although it was counted later.
TEST(LifecycleAnalytics, CountersSaturateAndNamesSortByteWise) {
  LogAnalyticsState state;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  state.counts.total_events = max;
  state.counts.per_kind["Startup"] = max;
  ASSERT_TRUE(log_analytics_hook_handler(state, {HookKind::Startup, "db", std::nullopt}));
  ASSERT_TRUE(log_analytics_hook_handler(state, {HookKind::Startup, "ZORV.LogAnalytics", std::nullopt}));
  EXPECT_EQ(state.counts.total_events, max);
  EXPECT_EQ(state.counts.per_kind["Startup"], max);
  EXPECT_TRUE(state.counts.per_phase.empty());
  const auto text = render_lifecycle_analytics(state.counts, 1);
  EXPECT_NE(text.find("\"per_module\": {\n    \"ZORV.LogAnalytics\": 1,\n    \"db\": 1\n  }"), std::string::npos);
  EXPECT_NE(text.find("\"total_events\": 18446744073709551615"), std::string::npos);
}

// The handler must report the poisoned lock before it touches any counter, so the total stays 0.
TEST(LifecycleAnalytics, APoisonedStateRefusesToCount) {
  LogAnalyticsState state;
  state.lock.poison();
  auto st = log_analytics_hook_handler(state, {HookKind::Startup, std::nullopt, std::nullopt});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), Error::other("analytics state poisoned"));
  EXPECT_EQ(state.counts.total_events, 0u);
}

TEST(LifecycleAnalytics, EnabledSettingTable) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  // Only no, 0, off and false switch the module off. An absent, empty or unknown value leaves it
  // on, and " TRUE " shows that blanks and upper case around a known word do no harm.
  const std::vector<Case> cases = {{std::nullopt, true}, {"no", false},   {" TRUE ", true}, {"maybe", true},
                                   {"0", false},        {"off", false},  {"false", false}, {"1", true},
                                   {"yes", true},       {"on", true},    {"", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<absent>"));
    // A new directory per case, so a summary left by an enabled case can't be taken for the output
    // of a disabled one.
    TempDir dir;
    const auto data = dir.path() / ".zor";
    std::vector<std::pair<std::string, std::string>> entries;
    if (c.value) entries.push_back({"analytics.enabled", *c.value});
    {
      auto ctx = testing::make_context(data, testing::quiet_json_log(), entries);
      LogAnalyticsModule m(fixed_clock());
      ASSERT_TRUE(m.init(ctx));
      EXPECT_EQ(m.enabled(), c.enabled);
      // ConfigReload stands for all the kinds: an enabled init registers one handler for it, a
      // disabled one none.
      EXPECT_EQ(ctx.hooks().handler_count(HookKind::ConfigReload), c.enabled ? 1u : 0u);
      ASSERT_TRUE(m.after_shutdown(ctx));
    }
    // A disabled module's after_shutdown still succeeds, but leaves neither the file nor the
    // summary record in the log.
    EXPECT_EQ(std::filesystem::exists(data / "observability" / "lifecycle_analytics.json"), c.enabled);
    EXPECT_EQ(testing::read_log(data).size(), c.enabled ? 1u : 0u);
  }
}

TEST(LifecycleAnalytics, HandlerIdsAndWithoutInitTheFileIsStillWritten) {
  TempDir dir;
  auto ctx = testing::make_context(dir.path() / ".zor", testing::quiet_json_log());
  LogAnalyticsModule m(fixed_clock());
  ASSERT_TRUE(m.after_shutdown(ctx));  // enabled from construction
  ASSERT_TRUE(m.init(ctx));
  ASSERT_TRUE(m.init(ctx));  // a second init adds nine more
  // Ids are not unique on the bus: the second init adds a handler with the same id next to the
  // first instead of replacing it.
  EXPECT_EQ(ctx.hooks().handler_ids(HookKind::BeforeModulesShutdown),
            (std::vector<std::string>{"zor.analytics.BeforeModulesShutdown", "zor.analytics.BeforeModulesShutdown"}));
  ASSERT_TRUE(ctx.hooks().emit(HookKind::Startup, ctx));
  // Both registered handlers feed the same state, so a single Startup event is counted twice.
  EXPECT_EQ(m.state()->counts.total_events, 2u);
}

// Runs both modules through a whole application life and compares the file byte for byte. The
// kinds add up to 1 + 2 + 1 + 4 + 7 = 15, the total. The modules and the phases each add up to 10,
// so five events named no module and five no phase. A change to the order or number of events the
// runtime emits changes these figures.
TEST(LifecycleAnalytics, GoldenFileOfABuiltApplicationRun) {
  TempDir dir;
  const auto data = dir.path() / ".zor";
  {
    ModuleList list;
    // The order of the list matters: analytics comes first, so its handlers are already registered
    // when the observer's init events are emitted.
    list.push_back(ModuleEntry::make_sync(std::make_unique<LogAnalyticsModule>(fixed_clock())));
    list.push_back(ModuleEntry::make_sync(std::make_unique<LifecycleObserver>()));
    AppRuntime rt(testing::make_context(data, testing::quiet_json_log()),
                  std::make_shared<rt::FairRwLock<ModuleList>>(std::move(list)));
    rt::CallScope scope;
    ASSERT_TRUE(rt.clone().run());
  }
  // The analytics handlers start counting after its init; the file is written
  // in its after_shutdown, before its own three shutdown events.
  const auto path = data / "observability" / "lifecycle_analytics.json";
  EXPECT_EQ(testing::read_file(path),
            "{\n"
            "  \"per_kind\": {\n"
            "    \"AfterModulesInit\": 1,\n"
            "    \"AfterModulesStart\": 2,\n"
            "    \"BeforeModulesInit\": 1,\n"
            "    \"BeforeModulesShutdown\": 4,\n"
            "    \"BeforeModulesStart\": 7\n"
            "  },\n"
            "  \"per_module\": {\n"
            "    \"ZORV.LifecycleObserver\": 7,\n"
            "    \"ZORV.LogAnalytics\": 3\n"
            "  },\n"
            "  \"per_phase\": {\n"
            "    \"after_shutdown\": 1,\n"
            "    \"after_start\": 2,\n"
            "    \"before_shutdown\": 1,\n"
            "    \"before_start\": 2,\n"
            "    \"init\": 1,\n"
            "    \"shutdown\": 1,\n"
            "    \"start\": 2\n"
            "  },\n"
            "  \"timestamp\": 1700000000,\n"
            "  \"total_events\": 15\n"
            "}");
  auto lines = testing::read_log(data);
  const LogLine summary{"INFO", "ZORV.LogAnalytics", "summary_path=" + path.string()};
  // Searched for instead of expected at a fixed place, because the observer's records surround it
  // in the log.
  EXPECT_NE(std::find(lines.begin(), lines.end(), summary), lines.end());
  // The observer logged from its own init on: its first record is its init event.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), (LogLine{"INFO", "ZORV.Lifecycle", "kind=AfterModulesInit module=- phase=-"}));
  // Shutdown closes the log yet is missing from per_kind above, because the summary was written
  // before that event was emitted.
  EXPECT_EQ(lines.back(), (LogLine{"INFO", "ZORV.Lifecycle", "kind=Shutdown module=- phase=-"}));
}

// Each case blocks a different step: a plain file where the directory belongs stops its creation,
// and a directory at the summary path stops the final rename onto it.
TEST(LifecycleAnalytics, AnUnwritablePathGivesTheFileAreaErrorAndNoSummaryRecord) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"observability is a file",
       [](const std::filesystem::path& data) { testing::write_file(data / "observability", "x"); },
       "safe_mkdir failed: "},
      {"the summary path is a directory",
       [](const std::filesystem::path& data) {
         std::filesystem::create_directories(data / "observability" / "lifecycle_analytics.json");
       },
       "atomic_write_text rename failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto data = dir.path() / ".zor";
    c.prepare(data);
    {
      auto ctx = testing::make_context(data, testing::quiet_json_log());
      LogAnalyticsModule m(fixed_clock());
      // No init is needed to reach the write, since the module is enabled from construction.
      auto st = m.after_shutdown(ctx);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().kind(), ErrorKind::Other);
      // rfind with position 0 is a starts-with test; only the prefix is fixed, and the rest of the
      // message is left open.
      EXPECT_EQ(st.error().message().rfind(c.prefix, 0), 0u) << st.error().message();
    }
    EXPECT_TRUE(testing::read_log(data).empty());
  }
}

TEST(LifecycleAnalytics, APoisonedStateWritesNoFile) {
  TempDir dir;
  const auto data = dir.path() / ".zor";
  auto ctx = testing::make_context(data, testing::quiet_json_log());
  LogAnalyticsModule m(fixed_clock());
  // Poisons the lock of the module's own state, so after_shutdown must fail on reading the counts,
  // before anything is written at the summary path.
  m.state()->lock.poison();
  auto st = m.after_shutdown(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "analytics state poisoned");
  EXPECT_FALSE(std::filesystem::exists(data / "observability" / "lifecycle_analytics.json"));
}

TEST(LifecycleObserver, MessagesAndRegistrations) {
  struct Case {
    HookEvent event;
    std::string message;
  };
  // An absent module or phase prints as "-", while an empty module name prints as nothing after
  // "module=", so the two stay distinguishable. A name with a blank is written without quotes.
  const std::vector<Case> cases = {
      {{HookKind::BeforeModulesInit, "db", ModulePhase::Init}, "kind=BeforeModulesInit module=db phase=init"},
      {{HookKind::Startup, std::nullopt, std::nullopt}, "kind=Startup module=- phase=-"},
      {{HookKind::BeforeModulesStart, "db", ModulePhase::AsyncBeforeStart},
       "kind=BeforeModulesStart module=db phase=async_before_start"},
      {{HookKind::Shutdown, "my module", std::nullopt}, "kind=Shutdown module=my module phase=-"},
      {{HookKind::Shutdown, "", std::nullopt}, "kind=Shutdown module= phase=-"},
  };
  TempDir dir;
  const auto data = dir.path() / ".zor";
  {
    auto ctx = testing::make_context(data, testing::quiet_json_log());
    LifecycleObserver obs;
    EXPECT_EQ(obs.name(), "ZORV.LifecycleObserver");
    EXPECT_FALSE(obs.is_critical());
    ASSERT_TRUE(obs.init(ctx));
    std::vector<std::string> ids;
    // Collects the ids in kAllHookKinds order, so the expected list checks that order too, along
    // with one handler per kind and the kind's name in lower case within each id.
    for (HookKind k : kAllHookKinds) {
      auto kind_ids = ctx.hooks().handler_ids(k);
      ids.insert(ids.end(), kind_ids.begin(), kind_ids.end());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"zor.lifecycle.startup", "zor.lifecycle.shutdown",
                                             "zor.lifecycle.beforemodulesinit", "zor.lifecycle.aftermodulesinit",
                                             "zor.lifecycle.beforemodulesstart", "zor.lifecycle.aftermodulesstart",
                                             "zor.lifecycle.beforemodulesshutdown",
                                             "zor.lifecycle.aftermodulesshutdown", "zor.lifecycle.configreload"}));
    for (const auto& c : cases)
      ASSERT_TRUE(ctx.hooks().emit(c.event.kind, ctx, c.event.module, c.event.phase));
  }
  std::vector<LogLine> want;
  for (const auto& c : cases) want.push_back({"INFO", "ZORV.Lifecycle", c.message});
  // Compares the whole log, so it also shows that init writes no record of its own and that each
  // emitted event gives exactly one, in order.
  EXPECT_EQ(testing::read_log(data), want);
}

// Two inits register two handlers per kind, so one Startup gives two records. At level Warn the
// Info records are dropped, but emitting must still succeed.
TEST(LifecycleObserver, TwoInitsLogTwiceAndAHighLevelLogsNothing) {
  TempDir dir;
  const auto data = dir.path() / ".zor";
  {
    auto ctx = testing::make_context(data, testing::quiet_json_log());
    LifecycleObserver obs;
    ASSERT_TRUE(obs.init(ctx));
    ASSERT_TRUE(obs.init(ctx));
    ASSERT_TRUE(ctx.hooks().emit(HookKind::Startup, ctx));
  }
  EXPECT_EQ(testing::read_log(data).size(), 2u);
  TempDir quiet;
  {
    auto ctx = testing::make_context(quiet.path() / ".zor", testing::quiet_json_log(LogLevel::Warn));
    LifecycleObserver obs;
    ASSERT_TRUE(obs.init(ctx));
    EXPECT_TRUE(ctx.hooks().emit(HookKind::Startup, ctx));
  }
  EXPECT_TRUE(testing::read_log(quiet.path() / ".zor").empty());
}

}  // namespace
}  // namespace zorv
