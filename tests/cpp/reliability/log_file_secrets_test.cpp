// A password planted in every connection setting never reaches a log file:
// the library's own log lines (the cache's fallback warning, the runtime's
// line for a module that failed with a client's connect error) go through an
// application logger into a size-rotated file, and neither the file nor any
// rotated copy holds the password.
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/free_port.h"
#include "support/temp_dir.h"
#include "zorv/app/app_runtime.h"
#include "zorv/app/hook_bus.h"
#include "zorv/app/service_context.h"
#include "zorv/cache/cache_module.h"
#include "zorv/config/manager.h"
#include "zorv/database/pool.h"
#include "zorv/log/logger.h"
#include "zorv/observability/metrics/registry.h"
#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/queue/backends/redis_backend.h"
#include "zorv/rt/call_scope.h"

namespace zorv {
namespace {

constexpr const char* kSecret = "S3CRET";

// The user information of a URL, written as it may appear.
const std::vector<std::string> kUserInfos = {":S3CRET@",     "u:S3CRET@",   "u:ab/S3CRET@", "u:ab?S3CRET@",
                                             "u:ab#S3CRET@", "u:a@S3CRET@", ":S3CRET%2F@"};

// A module whose init fails with the error of one client's connect attempt.
class ConnectingModule : public ServiceModule {
 public:
  ConnectingModule(std::string name, std::function<Error()> attempt)
      : name_(std::move(name)), attempt_(std::move(attempt)) {}
  std::string_view name() const override { return name_; }
  Status init(ServiceContext&) override { return fail(attempt_()); }

 private:
  std::string name_;
  std::function<Error()> attempt_;
};

template <typename Made>
Error error_of(Made made) {
  if (made) return Error::other("connected where nothing listens");
  return made.error();
}

database::DatabaseConfig closed_database(database::DatabaseConfig config, std::uint16_t port) {
  config.host = "127.0.0.1";
  config.port = port;
  config.database = "zorv_test";
  config.username = "zorv";
  config.password = std::string("pw/") + kSecret + "@x";
  config.ssl_mode = database::SslMode::Disable;
  return config;
}

Error database_error(const database::DatabaseConfig& config) {
  auto pool = database::DatabasePool::create(config);
  if (!pool) return pool.error();
  return error_of(pool->get_backend());
}

// Small files rotated by size, plain text, nothing on the console.
LogConfig rotating_file_log() {
  LogConfig c = LogConfig::defaults();
  c.level = LogLevel::Debug;
  c.console_enabled = false;
  c.file_enabled = true;
  c.file_name = "zor.log";
  c.rotate_when = "size";
  c.max_bytes = 256;
  c.color_blocks = false;
  return c;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(LogFileSecrets, PlantedPasswordReachesNoLogFileNorRotatedCopy) {
  testing::TempDir dir;
  FileSystem fs(dir.path(), dir.path() / ".zor");
  const auto port = testing::free_loopback_port();  // nothing listens there
  const std::string at = "127.0.0.1:" + std::to_string(port);

  // One logger per URL form, each released (so written) before the next,
  // whose first write rotates the file the previous one left. The cache
  // backends take turns: each waits out its connection's retries.
  bool hybrid = false;
  for (const auto& info : kUserInfos) {
    auto logger = Logger::create(rotating_file_log(), fs);
    auto hooks = std::make_shared<HookBus>();
    auto ctx = ServiceContext::from_parts(fs, logger, std::make_shared<ConfigManager>(), hooks,
                                          std::make_shared<observability::MetricsRegistry>());
    ModuleList modules;
    cache::CacheConfig cache_config;
    cache_config.backend_type = hybrid ? cache::CacheBackendType::Hybrid : cache::CacheBackendType::Redis;
    cache_config.redis_url = "redis://" + info + at + "/0";
    hybrid = !hybrid;
    modules.push_back(ModuleEntry::make_sync(std::make_unique<cache::CacheModule>(cache_config, logger)));
    modules.push_back(ModuleEntry::make_sync(std::make_unique<ConnectingModule>("redis-queue", [&] {
      auto backend = queue::RedisQueueBackend::create("q", "redis://" + info + at);
      if (!backend) return backend.error();
      return error_of((*backend)->get_stats("q"));  // connects for the call
    })));
    modules.push_back(ModuleEntry::make_sync(std::make_unique<ConnectingModule>("rabbitmq-queue", [&] {
      return error_of(queue::RabbitMQQueueBackend::create("q", "amqp://" + info + at + "/%2f"));
    })));
    modules.push_back(ModuleEntry::make_sync(std::make_unique<ConnectingModule>("postgres", [&] {
      return database_error(closed_database(database::DatabaseConfig::postgres(), port));
    })));
    modules.push_back(ModuleEntry::make_sync(std::make_unique<ConnectingModule>("mysql", [&] {
      return database_error(closed_database(database::DatabaseConfig::mysql(), port));
    })));
    {
      AppRuntime runtime(std::move(ctx), std::make_shared<rt::FairRwLock<ModuleList>>(std::move(modules)));
      rt::CallScope scope;
      ASSERT_TRUE(runtime.clone().run()) << info;  // none of the modules is critical
    }
    logger.reset();
  }

  std::string all;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fs.get_logs_dir())) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text.find(kSecret), std::string::npos) << entry.path() << ":\n" << text;
    all += text;
    ++files;
  }
  EXPECT_GE(files, kUserInfos.size());  // each later logger rotated the file it found
  EXPECT_EQ(all.find(kSecret), std::string::npos);

  // The lines were written, and say what failed.
  const std::size_t runs = kUserInfos.size();
  EXPECT_EQ(count_of(all, "Cache backend Redis is not available ("), (runs + 1) / 2);
  EXPECT_EQ(count_of(all, "Cache backend Hybrid is not available ("), runs / 2);
  EXPECT_EQ(count_of(all, "is not available ("), runs);
  for (const char* module : {"redis-queue", "rabbitmq-queue", "postgres", "mysql"})
    EXPECT_EQ(count_of(all, std::string("module=") + module + " phase=init error="), runs) << module;
  EXPECT_EQ(count_of(all, "error=Redis error: "), runs);
  EXPECT_EQ(count_of(all, "error=RabbitMQ error: "), runs);
  EXPECT_EQ(count_of(all, "Failed to connect to PostgreSQL: "), runs);
  EXPECT_EQ(count_of(all, "Failed to connect to MySQL: "), runs);
}

}  // namespace
}  // namespace zorv
