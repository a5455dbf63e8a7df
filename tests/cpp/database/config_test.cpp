#include "zorv/database/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zorv::database {
namespace {

// Sets or unsets the ZORV_DB_* variables for one test and restores them.
class DbEnv {
 public:
  DbEnv() {
    for (const char* n : kNames) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  ~DbEnv() {
    for (auto& [n, v] : saved_) {
      if (v)
        ::setenv(n, v->c_str(), 1);
      else
        ::unsetenv(n);
    }
  }
  void set(const char* name, const char* value) { ::setenv(name, value, 1); }

 private:
  static constexpr const char* kNames[] = {"ZORV_DB_HOST", "ZORV_DB_PORT", "ZORV_DB_NAME", "ZORV_DB_USER",
                                           "ZORV_DB_PASSWORD"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(DatabaseConfig, PortVariableTable) {
  struct Case {
    const char* text;
    std::uint16_t postgres;
    std::uint16_t mysql;
  } cases[] = {
      {"+5433", 5433, 5433}, {"5433", 5433, 5433}, {"65535", 65535, 65535}, {"65536", 5432, 3306},
      {"", 5432, 3306},      {"abc", 5432, 3306},  {" 5432", 5432, 3306},   {"-1", 5432, 3306},
      {"+", 5432, 3306},     {"0", 0, 0},
  };
  for (const auto& c : cases) {
    DbEnv env;
    env.set("ZORV_DB_PORT", c.text);
    EXPECT_EQ(DatabaseConfig::postgres().port, c.postgres) << "'" << c.text << "'";
    EXPECT_EQ(DatabaseConfig::mysql().port, c.mysql) << "'" << c.text << "'";
  }
}

TEST(DatabaseConfig, DefaultsWithoutEnvironment) {
  DbEnv env;
  auto pg = DatabaseConfig::postgres();
  EXPECT_EQ(pg.database_type, DatabaseType::Postgres);
  EXPECT_EQ(pg.host, "localhost");
  EXPECT_EQ(pg.port, 5432);
  EXPECT_EQ(pg.database, "zorv");
  EXPECT_EQ(pg.username, "zorv");
  EXPECT_EQ(pg.password, "");
  EXPECT_EQ(pg.min_idle_connections, 2u);
  EXPECT_EQ(pg.max_lifetime_secs, 3600u);
  EXPECT_EQ(pg.ssl_mode, SslMode::Prefer);
  EXPECT_EQ(pg.connection_url(), "postgresql://zorv:@localhost:5432/zorv");
  EXPECT_EQ(DatabaseConfig::mysql().port, 3306);
  EXPECT_EQ(DatabaseConfig::mysql().connection_url(), "mysql://zorv:@localhost:3306/zorv");
}

TEST(DatabaseConfig, EnvironmentValuesAreTakenUnchanged) {
  DbEnv env;
  env.set("ZORV_DB_HOST", "");
  env.set("ZORV_DB_NAME", "app db");
  env.set("ZORV_DB_USER", "ann");
  env.set("ZORV_DB_PASSWORD", "s3cret");
  auto pg = DatabaseConfig::postgres();
  EXPECT_EQ(pg.host, "");
  EXPECT_EQ(pg.database, "app db");
  EXPECT_EQ(pg.username, "ann");
  EXPECT_EQ(pg.password, "s3cret");
}

TEST(DatabaseConfig, SqliteDefaultsIgnoreEnvironment) {
  DbEnv env;
  env.set("ZORV_DB_HOST", "db.example");
  env.set("ZORV_DB_PORT", "1234");
  auto c = DatabaseConfig::sqlite();
  EXPECT_EQ(c.database_type, DatabaseType::SQLite);
  EXPECT_EQ(c.database, ":memory:");
  EXPECT_EQ(c.port, 0);
  EXPECT_EQ(c.host, "");
  EXPECT_EQ(c.username, "");
  EXPECT_EQ(c.min_idle_connections, 1u);
  EXPECT_EQ(c.ssl_mode, SslMode::Disable);
  EXPECT_EQ(c.connection_url(), "sqlite::memory:");
}

TEST(DatabaseConfig, UrlEncodesLoginAndBracketsIpv6) {
  DbEnv env;
  auto c = DatabaseConfig::postgres();
  c.password = "p@s:/#";
  c.username = "an é";
  c.database = "a/b";
  EXPECT_EQ(c.connection_url(), "postgresql://an%20%C3%A9:p%40s%3A%2F%23@localhost:5432/a%2Fb");
  c.host = "::1";
  c.username = "u";
  c.password = "";
  c.database = "d";
  EXPECT_EQ(c.connection_url(), "postgresql://u:@[::1]:5432/d");
  c.host = "[::1]";
  EXPECT_EQ(c.connection_url(), "postgresql://u:@[::1]:5432/d");
  c.host = "fe80::1%lo";
  EXPECT_EQ(c.connection_url(), "postgresql://u:@[fe80::1%25lo]:5432/d");
}

}  // namespace
}  // namespace zorv::database
