#include "zorv/config/manager.h"

#include <gtest/gtest.h>

#include "support/file_permissions.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "zorv/rt/fault.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

// Sets an environment variable for the scope of a test and restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::optional<std::string> value(const Config& c, std::string_view key) {
  auto v = c.get(key);
  if (!v) return std::nullopt;
  return std::string(*v);
}

TEST(EnvironmentKey, Table) {
  const struct {
    const char* name;
    std::optional<std::string> key;
  } cases[] = {
      {"ZORV_DATABASE__HOST", "database.host"},
      {"ZORV_LOG__LEVEL", "log.level"},
      {"ZORV_LOG_LEVEL", "log_level"},
      {"ZORV_A___B", "a._b"},
      {"ZORV_A____B", "a..b"},
      {"ZORV_A__", "a."},
      {"ZORV___", "."},
      {"ZORV_", std::nullopt},
      {"zorv_log__level", std::nullopt},
      {"Zorv_X", std::nullopt},
      {"XZORV_A", std::nullopt},
      {"ZORV_Ünï__X", "Ünï.x"},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_config_key(c.name), c.key) << c.name;
}

TEST(ConfigManagerLoad, EnvironmentSource) {
  ScopedEnv a("ZORV_DATABASE__HOST", "db.local");
  ScopedEnv b("ZORV_LOG_LEVEL", " Debug ");
  ScopedEnv c("zorv_lower__case", "x");
  ScopedEnv d("ZORV_", "ignored");
  ScopedEnv e("ZORV_NOT__TEXT", "\xFF\xFE");
  ConfigManager m;
  m.add_environment_source();
  ASSERT_TRUE(m.load());
  const Config cfg = m.config();
  EXPECT_EQ(value(cfg, "database.host"), "db.local");
  EXPECT_EQ(value(cfg, "log_level"), " Debug ");
  EXPECT_FALSE(cfg.contains("lower.case"));
  EXPECT_FALSE(cfg.contains(""));
  EXPECT_FALSE(cfg.contains("not.text"));  // values that are not UTF-8 are left out
}

TEST(ConfigManagerLoad, SourceOrderDecides) {
  TempDir dir;
  const std::string file = dir.write("zor.yaml", "log:\n  level: info\n");
  ScopedEnv env("ZORV_LOG__LEVEL", "debug");
  ConfigManager file_first;
  file_first.add_file_source(file);
  file_first.add_environment_source();
  ASSERT_TRUE(file_first.load());
  EXPECT_EQ(value(file_first.config(), "log.level"), "debug");

  ConfigManager env_first;
  env_first.add_environment_source();
  env_first.add_file_source(file);
  ASSERT_TRUE(env_first.load());
  EXPECT_EQ(value(env_first.config(), "log.level"), "info");
}

TEST(ConfigManagerLoad, DefaultFilesWhenOnlyTomlExists) {
  TempDir dir;
  dir.write("config/zor.toml", "[fs]\napp_data_root = \"/data\"\n");
  ConfigManager m;
  for (const char* name : {"zor.yaml", "zor.yml", "zor.toml", "zor.json"}) m.add_file_source(dir.path("config/") + name);
  ASSERT_TRUE(m.load());
  EXPECT_EQ(value(m.config(), "fs.app_data_root"), "/data");
  EXPECT_EQ(m.config().len(), 1u);
}

TEST(ConfigManagerLoad, ExtensionDecidesFormat) {
  TempDir dir;
  ConfigManager m;
  m.add_file_source(dir.write("upper.JSON", R"({"json": {"upper": 1}})"));
  m.add_file_source(dir.write("settings.ini", R"({"ini": 1})"));
  m.add_file_source(dir.write("noext", R"({"noext": 1})"));
  m.add_file_source(dir.write(".json", R"({"dotfile": 1})"));
  m.add_file_source(dir.write("b.Yml", "yml: 2\n"));
  ASSERT_TRUE(m.load());
  const Config cfg = m.config();
  EXPECT_EQ(value(cfg, "json.upper"), "1");
  EXPECT_EQ(value(cfg, "yml"), "2");
  EXPECT_EQ(cfg.len(), 2u);
}

TEST(ConfigManagerLoad, MalformedFileAddsNothingAndLoadGoesOn) {
  TempDir dir;
  ConfigManager m;
  m.add_file_source(dir.write("good.json", R"({"a": 1})"));
  m.add_file_source(dir.write("bad.json", R"({"b": 1, "c": })"));
  m.add_file_source(dir.write("bad.toml", "d = 1\ne = \n"));
  m.add_file_source(dir.write("bad.yaml", "f: 1\n---\ng: [\n"));
  m.add_file_source(dir.write("deep.json", std::string(128, '[') + std::string(128, ']')));
  m.add_file_source(dir.write("good.toml", "z = 26\n"));
  ASSERT_TRUE(m.load());
  const Config cfg = m.config();
  EXPECT_EQ(value(cfg, "a"), "1");
  EXPECT_EQ(value(cfg, "z"), "26");
  EXPECT_EQ(cfg.len(), 2u);
}

TEST(ConfigManagerLoad, IoErrors) {
  TempDir dir;
  fs::create_directories(dir.path("x.yaml"));
  ConfigManager directory;
  directory.add_file_source(dir.path("x.yaml"));
  auto st = directory.load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().kind(), ErrorKind::Io);
  EXPECT_EQ(st.error().message(), "IO error: I/O operation failed: Is a directory (os error 21)");

  for (const char* name : {"bin.ini", "bin.json"}) {
    ConfigManager m;
    m.add_file_source(dir.write(name, "a = \xFF\xFE\n"));
    auto r = m.load();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().message(), "IO error: I/O operation failed: stream did not contain valid UTF-8");
  }

  ConfigManager missing;
  missing.add_file_source(dir.path("absent.json"));
  missing.add_file_source(dir.path("no/such/dir/zor.yaml"));
  EXPECT_TRUE(missing.load());
}

// Paths that are not configuration files however they are named: each is
// skipped like a malformed file, between two good ones, and the load
// succeeds without reading it to its end.
TEST(ConfigManagerLoad, NonRegularAndOversizedFilesAreSkipped) {
  TempDir dir;
  fs::create_symlink("/dev/zero", dir.path("zero.json"));
  const std::string fifo = dir.path("fifo.yaml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A writer that holds the FIFO open and never writes: a read would wait.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // Sparse files: no disk is used for their zeros. The first byte is not
  // UTF-8, so a file that was read fails the load.
  const auto sparse = [&](const std::string& name, off_t size) {
    const std::string p = dir.write(name, "\xFF");
    EXPECT_EQ(::truncate(p.c_str(), size), 0);
    return p;
  };
  const off_t cap = off_t{64} << 20;
  const std::string over_cap = sparse("huge.json", cap + 1);
  const std::string at_cap = sparse("limit.json", cap);

  for (const std::string& skipped : {dir.path("zero.json"), fifo, over_cap}) {
    ConfigManager m;
    m.add_file_source(dir.write("first.json", R"({"a": 1})"));
    m.add_file_source(skipped);
    m.add_file_source(dir.write("last.toml", "z = 26\n"));
    ASSERT_TRUE(m.load()) << skipped;
    const Config cfg = m.config();
    EXPECT_EQ(value(cfg, "a"), "1") << skipped;
    EXPECT_EQ(value(cfg, "z"), "26") << skipped;
    EXPECT_EQ(cfg.len(), 2u) << skipped;
  }
  ::close(writer);

  ConfigManager limit;
  limit.add_file_source(at_cap);
  auto st = limit.load();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "IO error: I/O operation failed: stream did not contain valid UTF-8");
}

TEST(ConfigManagerLoad, UnreadableFileFailsTheLoad) {
  TempDir dir;
  const std::string p = dir.write("secret.json", "{}");
  fs::permissions(p, fs::perms::none);
  ConfigManager m;
  m.add_file_source(p);
  zorv::testing::run_bound_by_file_permissions([&] {
    auto st = m.load();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "IO error: I/O operation failed: Permission denied (os error 13)");
  });
}

TEST(ConfigManagerLoad, FailedLoadKeepsThePreviousMap) {
  TempDir dir;
  const std::string good = dir.write("a.json", R"({"k": "v1"})");
  ConfigManager m;
  m.add_file_source(good);
  ASSERT_TRUE(m.load());
  const Config before = m.config();
  dir.write("a.json", R"({"k": "v2"})");
  fs::create_directories(dir.path("later.toml"));
  m.add_file_source(dir.path("later.toml"));
  ASSERT_FALSE(m.load());
  EXPECT_EQ(m.config(), before);
  EXPECT_EQ(value(m.config(), "k"), "v1");
}

TEST(ConfigManagerLoad, EveryLoadStartsEmpty) {
  TempDir dir;
  const std::string p = dir.write("a.json", R"({"keep": 1, "drop": 2})");
  ConfigManager m;
  m.add_file_source(p);
  m.add_file_source(p);  // read twice, same result
  ASSERT_TRUE(m.load());
  const Config snapshot = m.config();
  EXPECT_EQ(snapshot.len(), 2u);
  dir.write("a.json", R"({"keep": 3})");
  ASSERT_TRUE(m.load());
  EXPECT_FALSE(m.config().contains("drop"));
  EXPECT_EQ(value(m.config(), "keep"), "3");
  EXPECT_EQ(value(snapshot, "drop"), "2");  // an earlier copy is unaffected
}

TEST(ConfigManagerLoad, CopiesShareTheStoredConfiguration) {
  TempDir dir;
  ConfigManager m;
  ConfigManager copy = m;
  copy.add_file_source(dir.write("a.toml", "x = 1\n"));
  EXPECT_TRUE(m.sources().empty());
  ASSERT_TRUE(copy.load());
  EXPECT_EQ(value(m.config(), "x"), "1");
}

TEST(ConfigManagerLoad, ConcurrentReadersSeeWholeMaps) {
  TempDir dir;
  const std::string p = dir.write("a.json", R"({"a": 1, "b": 1})");
  ConfigManager m;
  m.add_file_source(p);
  ASSERT_TRUE(m.load());
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop) {
      const Config c = m.config();
      if (c.get("a") != c.get("b")) ++mixed;
    }
  });
  for (int i = 0; i < 50; ++i) {
    dir.write("a.json", "{\"a\": " + std::to_string(i) + ", \"b\": " + std::to_string(i) + "}");
    ASSERT_TRUE(m.load());
  }
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
}

TEST(ConfigManagerLoad, PoisonedLockIsFatal) {
  ConfigManager m;
  m.poison_lock_for_testing();
  try {
    (void)m.load();
    FAIL() << "load did not fail";
  } catch (const rt::InternalFault& f) {
    EXPECT_STREQ(f.what(), "Failed to lock config for writing");
  }
  try {
    (void)m.config();
    FAIL() << "config did not fail";
  } catch (const rt::InternalFault& f) {
    EXPECT_STREQ(f.what(), "Failed to lock config for reading");
  }
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(ConfigManagerSnapshot, ReloadSwapsWholeAndKeepsTakenSnapshots) {
  TempDir dir;
  const std::string file = dir.write("app.json", R"({"a": "1", "b": "2"})");
  ConfigManager manager;
  manager.add_file_source(file);
  ASSERT_TRUE(manager.load());
  const auto before = manager.snapshot();
  EXPECT_EQ(manager.get("a"), "1");

  dir.write("app.json", R"({"a": "9"})");
  ASSERT_TRUE(manager.load());
  EXPECT_EQ(manager.get("a"), "9");
  EXPECT_EQ(manager.get("b"), std::nullopt);
  // A reader's snapshot is never changed under it.
  EXPECT_EQ(value(*before, "a"), "1");
  EXPECT_EQ(value(*before, "b"), "2");
  EXPECT_NE(manager.snapshot(), before);
  EXPECT_EQ(manager.snapshot(), manager.snapshot());  // no copy per lookup
}

}  // namespace
}  // namespace zorv
