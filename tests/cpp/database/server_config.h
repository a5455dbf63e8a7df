// Configurations for the shared test servers, from the ZORV_TEST_* variables.
#pragma once

#include <cstdlib>
#include <random>
#include <string>

#include "support/servers.h"
#include "zorv/database/config.h"

namespace zorv::database::testing {

inline DatabaseConfig server_config(DatabaseType type, const char* prefix) {
  auto env = [&](const char* key) { return ::zorv::testing::server_env((std::string(prefix) + key).c_str()); };
  DatabaseConfig c = type == DatabaseType::Postgres ? DatabaseConfig::postgres() : DatabaseConfig::mysql();
  c.host = env("HOST");
  c.port = static_cast<std::uint16_t>(std::stoi(env("PORT")));
  c.database = env("DB");
  c.username = env("USER");
  c.password = env("PASSWORD");
  c.ssl_mode = SslMode::Disable;
  return c;
}

// A table name no other test run uses.
inline std::string unique_table(const char* stem) {
  std::random_device rd;
  return std::string(stem) + "_" + std::to_string(rd() % 1000000000u);
}

}  // namespace zorv::database::testing
