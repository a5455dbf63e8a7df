/*
 * Tests the phase names, the modules that only carry declarations, and the entry that wraps a
 * module of either kind. The declared modules are built from a ModuleDeclaration, asked for its
 * values through their common base, and then run through lifecycle calls that must succeed.
 * Entries are made from such modules and asked for their kind, their module pointer and their
 * declarations.
 */
#include "zorv/app/module.h"

#include <gtest/gtest.h>

#include "app_test_support.h"

namespace zorv {
namespace {

TEST(ModulePhase, TextAndNameFollowTheValues) {
  const std::vector<std::pair<std::string, std::string>> want = {
      {"init", "Init"},
      {"before_start", "BeforeStart"},
      {"start", "Start"},
      {"after_start", "AfterStart"},
      {"before_shutdown", "BeforeShutdown"},
      {"shutdown", "Shutdown"},
      {"after_shutdown", "AfterShutdown"},
      {"async_init", "AsyncInit"},
      {"async_before_start", "AsyncBeforeStart"},
      {"async_start", "AsyncStart"},
      {"async_after_start", "AsyncAfterStart"},
      {"async_before_shutdown", "AsyncBeforeShutdown"},
      {"async_shutdown", "AsyncShutdown"},
      {"async_after_shutdown", "AsyncAfterShutdown"},
  };
  // The index in want is the phase's value, so the table's order matters: init is 0 and async_init
  // is 7. 14 and -1 lie just outside the range.
  for (int v = 0; v < kModulePhaseCount; ++v) {
    auto p = module_phase_from_value(v);
    ASSERT_TRUE(p);
    EXPECT_EQ(module_phase_text(*p), want[v].first);
    EXPECT_EQ(module_phase_name(*p), want[v].second);
  }
  EXPECT_FALSE(module_phase_from_value(14));
  EXPECT_FALSE(module_phase_from_value(-1));
}

TEST(DeclaredModules, AnswerFromTheirCopyAndNeverFail) {
  ModuleDeclaration decl{"m", {"a", "b"}, 7, false};
  DeclaredServiceModule sync(decl);
  DeclaredAsyncServiceModule async(decl);
  // Changed after both modules were built; they must still answer "m".
  decl.name = "changed";
  for (const ModuleDeclarations* m : {static_cast<const ModuleDeclarations*>(&sync),
                                      static_cast<const ModuleDeclarations*>(&async)}) {
    EXPECT_EQ(m->name(), "m");
    EXPECT_EQ(m->priority(), 7);
    EXPECT_FALSE(m->is_critical());
    auto d1 = m->dependencies();
    // Asked twice, since reading the dependencies must not use them up.
    auto d2 = m->dependencies();
    EXPECT_EQ(d1, (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(d1, d2);
  }
  EXPECT_TRUE(ModuleDeclaration{}.is_critical);  // the host's default

  testing::TempDir dir;
  auto ctx = testing::make_context(dir.path() / ".zor", testing::quiet_json_log());
  EXPECT_TRUE(sync.init(ctx));
  EXPECT_TRUE(sync.after_shutdown(ctx));
  using Op = AsyncServiceModule::PendingStatus (AsyncServiceModule::*)(ServiceContext&);
  // The calls go through the base class, as for a module whose concrete type is not known to the
  // caller.
  for (Op op : {&AsyncServiceModule::init, &AsyncServiceModule::before_start, &AsyncServiceModule::start,
                   &AsyncServiceModule::after_start, &AsyncServiceModule::before_shutdown,
                   &AsyncServiceModule::shutdown, &AsyncServiceModule::after_shutdown}) {
    auto pending = (static_cast<AsyncServiceModule&>(async).*op)(ctx);
    // Asked before await(), which takes the pending status as an rvalue and so ends its use.
    EXPECT_TRUE(pending.is_ready());  // completes without suspending
    EXPECT_TRUE(std::move(pending).await());
  }
}

TEST(ModuleEntry, StartsNotFailedAndKnowsItsKind) {
  auto s = ModuleEntry::make_sync(std::make_unique<DeclaredServiceModule>(ModuleDeclaration{"s", {}, 0, true}));
  auto a = ModuleEntry::make_async(std::make_unique<DeclaredAsyncServiceModule>(ModuleDeclaration{"a", {}, 0, true}));
  EXPECT_FALSE(s.failed);
  EXPECT_FALSE(a.failed);
  EXPECT_EQ(s.kind(), ModuleKind::Sync);
  EXPECT_EQ(a.kind(), ModuleKind::Async);
  EXPECT_NE(s.sync_module(), nullptr);
  // Asking an entry for a module of the other kind gives null, so kind() or a null check has to
  // come before use.
  EXPECT_EQ(s.async_module(), nullptr);
  EXPECT_EQ(a.declarations().name(), "a");
}

}  // namespace
}  // namespace zorv
