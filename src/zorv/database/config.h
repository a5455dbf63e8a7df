// DatabaseConfig — everything needed to open one database: the engine, where
// the server is, who logs in, and the settings of the pool that serves it.
//
// A plain value: copies share nothing, no field is validated here (the pool
// refuses what it cannot serve). The default sets read the ZORV_DB_*
// environment anew at every call. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::database {

enum class DatabaseType : std::uint8_t { Postgres, MySQL, SQLite, MongoDB, Redis };

// TLS of PostgreSQL and MySQL connections: Disable (plain only), Prefer (TLS
// when offered), Require (TLS or no connection; the certificate is not verified).
enum class SslMode : std::uint8_t { Disable, Prefer, Require };

struct DatabaseConfig {
  DatabaseType database_type = DatabaseType::SQLite;
  std::string host;
  std::uint16_t port = 0;
  std::string database;  // SQLite: a file path or ":memory:"
  std::string username;
  std::string password;
  std::uint32_t max_connections = 10;
  std::uint32_t min_idle_connections = 1;  // kept and copied; nothing reads it
  std::uint64_t connection_timeout_secs = 30;  // kept and copied; nothing reads it
  std::uint64_t idle_timeout_secs = 600;
  std::uint64_t max_lifetime_secs = 3600;
  SslMode ssl_mode = SslMode::Disable;
  std::uint32_t statement_cache_size = 100;  // kept and copied; nothing reads it

  // PostgreSQL defaults: ZORV_DB_HOST ("localhost"), ZORV_DB_PORT (5432),
  // ZORV_DB_NAME ("zorv"), ZORV_DB_USER ("zorv"), ZORV_DB_PASSWORD (""); a
  // variable counts when set to valid UTF-8, an empty value included. Prefer.
  static DatabaseConfig postgres();
  // The same variables with port 3306.
  static DatabaseConfig mysql();
  // ":memory:", port 0, empty host and login, min_idle 1, Disable; reads no environment.
  static DatabaseConfig sqlite();

  // "postgresql://user:password@host:port/database" (or "mysql://..."), user,
  // password and database percent-encoded, an IPv6 host in brackets;
  // "sqlite:" + database for SQLite; empty for the engines that cannot be
  // opened. Contains the password: never put it into a message or log.
  std::string connection_url() const;
};

// A ZORV_DB_PORT text: an optional '+', then digits, at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

// Texts of the engines for messages: "PostgreSQL", "MySQL", "SQLite", ...
std::string_view database_type_name(DatabaseType type) noexcept;

}  // namespace zorv::database
