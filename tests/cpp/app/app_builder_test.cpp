/*
 * Checks what AppBuilder::build and ServiceContext::create make of a working directory, its config
 * files, ZORV_ variables and builder calls. Nearly every test enters a fresh TempDir through
 * ScopedWorkdir, which clears ZORV_ variables first and undoes changes afterwards, so the setenv
 * calls need no cleanup of their own. Results are read back through the runtime's context and
 * module list. The last test forks instead, because losing the working directory would upset the
 * tests that follow in the same process.
 */
#include "zorv/app/app_builder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app_test_support.h"
#include "zorv/config/manager.h"
#include "zorv/app/service_context.h"

namespace zorv {
namespace {

using testing::ScopedWorkdir;
using testing::TempDir;
using testing::write_file;

// current_path() has symbolic links resolved, so it can differ from dir.path() when the temp
// directory is reached through a link. Call it after ScopedWorkdir has changed directory.
std::filesystem::path canonical_cwd() { return std::filesystem::current_path(); }

// A missing key becomes "<absent>", so a lookup that finds nothing shows up as an ordinary string
// mismatch. The value is copied into a std::string before the local config goes away.
std::string config_value(const AppRuntime& rt, std::string_view key) {
  // config() returns a copy: keep it while its view is read.
  const auto config = rt.context().config()->config();
  auto v = config.get(key);
  return v ? std::string(*v) : "<absent>";
}

TEST(AppBuilder, EmptyBuilderInADirectoryWithoutConfig) {
  TempDir dir;
  ScopedWorkdir wd(dir.path());
  auto rt = AppBuilder::build(AppBuilder());
  ASSERT_TRUE(rt) << rt.error().message();
  // The builder was given no modules, so build itself supplies these two, in this order.
  EXPECT_EQ(testing::names_of(*rt->modules()->read()),
            (std::vector<std::string>{"ZORV.LogAnalytics", "ZORV.LifecycleObserver"}));
  for (const auto& e : *rt->modules()->read()) EXPECT_FALSE(e.failed);
  EXPECT_EQ(rt->context().config()->config().len(), 0u);
  EXPECT_EQ(rt->context().fs().get_project_root(), canonical_cwd());
  // Without a configured data root, ".zor" under the project root is used.
  EXPECT_EQ(rt->context().fs(), FileSystem(canonical_cwd(), canonical_cwd() / ".zor"));
  EXPECT_NE(rt->context().metrics_registry(), nullptr);
  EXPECT_EQ(rt->context().logger()->config(), LogConfig::from_config(Config()));
}

TEST(AppBuilder, ConfigurationLayering) {
  TempDir dir;
  ScopedWorkdir wd(dir.path());
  write_file("config/zor.yaml", "app:\n  name: default\n  only_default: yes\n");
  write_file("one.json", R"({"app": {"name": "one", "first": "1"}})");
  write_file("two.toml", "[app]\nname = \"two\"\n");

  // No paths are given here, so build falls back to the default file in config/.
  auto defaults = AppBuilder::build(AppBuilder());
  ASSERT_TRUE(defaults);
  EXPECT_EQ(config_value(*defaults, "app.name"), "default");

  AppBuilder b;
  // missing.yaml does not exist and is passed over without failing the build; the files on both
  // sides of it still load.
  b.with_config("one.json").with_config("missing.yaml").with_config("two.toml");
  auto rt = AppBuilder::build(std::move(b));
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_EQ(config_value(*rt, "app.name"), "two");   // the later file wins
  EXPECT_EQ(config_value(*rt, "app.first"), "1");
  EXPECT_EQ(config_value(*rt, "app.only_default"), "<absent>");  // defaults unread when paths are given

  // The variable name maps to a key by dropping ZORV_, turning the double underscore into a dot
  // and lowering the case: ZORV_APP__NAME sets app.name.
  setenv("ZORV_APP__NAME", "env", 1);
  AppBuilder b2;
  b2.with_config("one.json").with_config("two.toml");
  auto env = AppBuilder::build(std::move(b2));
  ASSERT_TRUE(env);
  EXPECT_EQ(config_value(*env, "app.name"), "env");  // the environment wins over every file
}

TEST(AppBuilder, DataRootFromConfiguration) {
  TempDir dir;
  TempDir elsewhere;
  ScopedWorkdir wd(dir.path());
  // An absolute app_data_root replaces the default as it stands, even outside the project root.
  write_file("config/zor.yaml", "fs:\n  app_data_root: " + (elsewhere.path() / "data").string() + "\n");
  auto abs = AppBuilder::build(AppBuilder());
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->context().fs(), FileSystem(canonical_cwd(), elsewhere.path() / "data"));

  // The file still names the absolute path, so this also shows the variable winning. A relative
  // value is joined to the project root: "rel/data" becomes <cwd>/rel/data.
  setenv("ZORV_FS__APP_DATA_ROOT", "rel/data", 1);
  auto rel = AppBuilder::build(AppBuilder());
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->context().fs(), FileSystem(canonical_cwd(), canonical_cwd() / "rel/data"));
  EXPECT_FALSE(std::filesystem::exists("rel"));  // nothing is created by building
}

TEST(AppBuilder, LoggingModulesAndSortErrors) {
  TempDir dir;
  ScopedWorkdir wd(dir.path());
  write_file("config/zor.yaml", "log:\n  level: error\n");
  auto from_config = AppBuilder::build(AppBuilder());
  ASSERT_TRUE(from_config);
  EXPECT_EQ(from_config->context().logger()->config().level, LogLevel::Error);

  // Three levels compete: Error from the file, Warn from first and Debug from second. The last
  // with_logging call must win with its whole LogConfig, console flag included, not merged with
  // the others.
  LogConfig first = LogConfig::defaults(), second = LogConfig::defaults();
  first.level = LogLevel::Warn;
  second.level = LogLevel::Debug;
  second.console_enabled = false;
  AppBuilder b;
  b.with_logging(first).with_logging(second);
  b.with_module(ModuleEntry::make_sync(
      std::make_unique<DeclaredServiceModule>(ModuleDeclaration{"late", {"ZORV.LifecycleObserver"}, 9, true})));
  b.with_module(ModuleEntry::make_async(std::make_unique<DeclaredAsyncServiceModule>(ModuleDeclaration{"a", {}, 0, true})));
  auto rt = AppBuilder::build(std::move(b));
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->context().logger()->config(), second);
  // "late" was added before "a" but names ZORV.LifecycleObserver as a dependency, so it has to
  // follow that module; the order of the with_module calls does not decide the result.
  EXPECT_EQ(testing::names_of(*rt->modules()->read()),
            (std::vector<std::string>{"a", "ZORV.LogAnalytics", "ZORV.LifecycleObserver", "late"}));

  AppBuilder bad;
  // A depends on B, which nobody adds. The sorting error must come back from build with both names
  // in its message.
  bad.with_module(ModuleEntry::make_sync(std::make_unique<DeclaredServiceModule>(ModuleDeclaration{"A", {"B"}, 0, true})));
  auto missing = AppBuilder::build(std::move(bad));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Module A depends on missing module: B");
}

TEST(AppBuilder, AConfigurationLoadErrorIsTheResult) {
  TempDir dir;
  ScopedWorkdir wd(dir.path());
  // A directory at the file's path makes the read fail, unlike an absent file, which the layering
  // test shows is skipped.
  std::filesystem::create_directories("config/zor.yaml");  // exists but cannot be read
  auto rt = AppBuilder::build(AppBuilder());
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().kind(), ErrorKind::Io);
}

TEST(ServiceContext, DefaultConstructionWithoutConfig) {
  TempDir dir;
  ScopedWorkdir wd(dir.path());
  auto ctx = ServiceContext::create();
  ASSERT_TRUE(ctx) << ctx.error().message();
  EXPECT_EQ(ctx->config()->config().len(), 0u);
  EXPECT_EQ(ctx->fs(), FileSystem(canonical_cwd(), canonical_cwd() / ".zor"));
  // Unlike a context made by AppBuilder::build, one from create() has no metrics registry.
  EXPECT_EQ(ctx->metrics_registry(), nullptr);
  EXPECT_EQ(ctx->logger()->config(), LogConfig::from_config(Config()));
  // The sources are listed even though none of the files exist in this directory.
  EXPECT_EQ(ctx->config()->sources().size(), 5u);  // four default files and the environment
  EXPECT_FALSE(std::filesystem::exists(".zor"));
}

TEST(ServiceContext, AFailedLoadLeavesTheConfigurationEmpty) {
  TempDir dir;
  ScopedWorkdir wd(dir.path());
  // The same kind of read error that fails AppBuilder::build is tolerated by create(), which still
  // returns a context. The variable set next would give app.name a value if a partial load were
  // kept.
  std::filesystem::create_directories("config/zor.json");
  setenv("ZORV_APP__NAME", "env", 1);
  auto ctx = ServiceContext::create();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->config()->config().len(), 0u);  // not even the environment
}

TEST(ServiceContext, DataRootsAndSharedCopies) {
  TempDir dir;
  TempDir elsewhere;
  ScopedWorkdir wd(dir.path());
  setenv("ZORV_FS__APP_DATA_ROOT", elsewhere.path().c_str(), 1);
  auto abs = ServiceContext::create();
  ASSERT_TRUE(abs);
  // The parent of a category directory is the data root, so this checks the absolute path through
  // the directories handed out to callers.
  EXPECT_EQ(abs->fs().category_dir("x").parent_path(), elsewhere.path());
  setenv("ZORV_FS__APP_DATA_ROOT", "data", 1);
  auto rel = ServiceContext::create();
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->fs(), FileSystem(canonical_cwd(), canonical_cwd() / "data"));
  // Copying a context shares its parts: the logger and config handles compare equal and hooks()
  // yields the same object, so a handler registered through one copy is registered for the other.
  ServiceContext copy = *rel;
  EXPECT_EQ(copy.logger(), rel->logger());
  EXPECT_EQ(copy.config(), rel->config());
  EXPECT_EQ(&copy.hooks(), &rel->hooks());
}

// Both constructions in a child whose working directory was removed.
TEST(ProjectRoot, ARemovedWorkingDirectoryIsReported) {
  // The pipe carries the child's two messages back, since its memory is separate from the parent's
  // after fork().
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit on each path, so it does not return into the test runner or
  // flush output buffers inherited from the parent. Status 2 means the setup failed, 3 that the
  // result could not be written in full.
  if (pid == 0) {
    close(fds[0]);
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-gone-XXXXXX").string();
    char* gone = mkdtemp(tmpl.data());
    if (!gone || chdir(gone) != 0 || rmdir(gone) != 0) _exit(2);
    std::string out;
    auto ctx = ServiceContext::create();
    out += ctx ? "ok" : ctx.error().message();
    out += "\n";
    auto rt = AppBuilder::build(AppBuilder());
    out += rt ? "ok" : rt.error().message();
    if (write(fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(3);
    _exit(0);
  }
  // The parent has to close its own write end, otherwise read() would not see end of file after
  // the child exits and the loop below would block.
  close(fds[1]);
  std::string got;
  char buf[512];
  // One read may deliver just part of the text, so pieces are appended until read() returns 0 at
  // end of file or a negative value on error.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting after the pipe is drained collects the exit status and leaves no zombie process.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "detect project root failed: No such file or directory\n"
                 "detect project root failed: No such file or directory");
}

}  // namespace
}  // namespace zorv
