// clients/ — the owners of connections to the outside and of lazily opened
// client libraries: the HTTP client, the Redis connection, the process runner,
// RabbitMQ and RE2 loaded on first use. Uses: base, util, rt. Start reading at
// http_client.h, redis_connection.h or process_runner.h, whichever you call.
//
// One connection to a Redis server, shared by everything that talks to it.
//
// A `RedisConnection` owns a blocking hiredis context. Commands are argument
// vectors sent as binary-safe bulk strings (never formatted into a command
// line), so keys and values cannot change what a command does. Every wait is
// bounded: connecting by `connect_timeout`, each call by one deadline of
// `command_timeout` (or the per-call timeout of `command_with_timeout`) that
// covers all of it: the wait for the shared connection, a reconnect, sending
// and the reply.
//
// Threads: a connection is safe to share between threads (hold it by
// `std::shared_ptr`); commands are serialised on one internal mutex, so a slow
// or blocking command (BLMOVE, BRPOP) delays the others on the same connection
// (a call whose deadline passes while it waits fails with "Timed out waiting
// for the connection, busy with another command (host:port)").
// Callers that block on the server should use a connection of their own.
//
// Across fork(): a child never reads or writes the parent's socket, nor waits
// for a command a thread of the parent had under way; its first command opens
// a connection of its own (AUTH and SELECT as usual). Only the child's copy of
// the inherited socket is closed; the parent's connection goes on.
//
// Loss and reconnection: a transport failure (reset, EOF, timeout) marks the
// connection broken and that command fails. The next command reconnects first
// (AUTH and SELECT are replayed). After a failed reconnect, further attempts
// wait out a growing delay (`retry_delays`, the last one repeating); commands
// in between fail at once with the last connect error instead of waiting. A
// command (or pipeline) that finds the kept connection closed by the server
// (EOF or reset before any reply: an idle timeout, a restart) is sent once
// more on a new connection; a timeout is never retried, as the command may
// still run. SIGPIPE is blocked on each thread that sends commands, once.
//
// Errors are `zorv::Error` of kind RedisError whose text is the client's own
// message. Texts never hold a password: they name the server as host:port,
// and a host name that did not resolve as "<host name>:port" (it may be a
// password written where the host goes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/base/error.h"
#include "zorv/rt/process_fork.h"

struct redisContext;

namespace zorv::clients {

// The parts of `redis://[user:password@]host[:port][/db]`.
struct RedisUrl {
  std::string host;       // name, IPv4 or IPv6 address (without brackets, a zone after '%')
  std::uint16_t port = 6379;
  std::string username;   // empty: AUTH with the password alone
  std::string password;   // empty: no AUTH
  std::int64_t db = 0;    // SELECTed after connecting when not 0

  // "host:port" (IPv6 in brackets): the form used in error texts once the
  // host was found (util::shown_endpoint).
  std::string endpoint() const;
};

// Parses a Redis URL. Scheme "redis" only; user and password are
// percent-decoded; the path is empty, "/" or "/<db number>"; a query or
// fragment is ignored.
// Fails (kind RedisError) with a text naming what is wrong, e.g. "Redis URL
// did not parse: malformed port" or "... invalid database number in the URL
// path (redis://127.0.0.1:6379)": a URL the redactor (util/url.h) cannot
// read is never shown, one it can shows its scheme, host and port only.
// "rediss://" is refused: this build has no TLS for Redis, and a silent
// plain-text connection is never made.
Result<RedisUrl> parse_redis_url(std::string_view url);

// One reply of the server. Error replies nested in an array (EXEC) keep
// type Error; a top-level error reply is returned as a failure instead.
struct RedisReply {
  enum class Type { Nil, Status, Error, Integer, String, Array };

  Type type = Type::Nil;
  std::string str;                  // Status, Error and String (binary-safe)
  long long integer = 0;            // Integer
  std::vector<RedisReply> elements; // Array

  bool is_nil() const noexcept { return type == Type::Nil; }
  bool is_string() const noexcept { return type == Type::String; }
  bool is_integer() const noexcept { return type == Type::Integer; }
  bool is_array() const noexcept { return type == Type::Array; }
  // True for a Status reply of exactly "OK".
  bool is_ok() const noexcept { return type == Type::Status && str == "OK"; }
};

struct RedisOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds command_timeout{10'000};
  // Delays between connect attempts. `connect` tries once, then once after
  // each delay that still ends inside `connect_timeout`; later reconnects
  // wait out these delays between failures.
  // Default: 200 ms doubling to 6.4 s (six retries, 12.6 s in all).
  std::vector<std::chrono::milliseconds> retry_delays{
      std::chrono::milliseconds(200),  std::chrono::milliseconds(400),
      std::chrono::milliseconds(800),  std::chrono::milliseconds(1600),
      std::chrono::milliseconds(3200), std::chrono::milliseconds(6400)};
};

class RedisConnection {
 public:
  // Connects to `url` (parse_redis_url), sends AUTH and SELECT as the URL
  // asks, retrying per `options.retry_delays`. The whole attempt, retries and
  // handshakes included, ends within `connect_timeout`, so a server that
  // accepts but never answers costs one timeout. Returns the ready connection,
  // or fails (kind RedisError) with the URL error or the last connect error,
  // e.g. "Connection refused (127.0.0.1:6391)". A `url` whose host is not a
  // host name or address (util::is_host) is refused before any lookup.
  static Result<std::shared_ptr<RedisConnection>> connect(std::string_view url,
                                                          RedisOptions options = {});
  static Result<std::shared_ptr<RedisConnection>> connect(RedisUrl url, RedisOptions options = {});

  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Sends one command, e.g. command({"SET", key, value}), and returns its reply.
  // Fails (kind RedisError) on a transport failure or timeout (the
  // connection is then reconnected by the next command) and on an error reply
  // of the server (text: the server's message, e.g. "WRONGTYPE Operation
  // against a key holding the wrong kind of value"). An empty argv fails.
  Result<RedisReply> command(std::initializer_list<std::string_view> argv);
  Result<RedisReply> command(const std::vector<std::string>& argv);

  // As `command`, waiting up to `timeout` for the reply: for blocking commands
  // (BLMOVE ... 5) pass a timeout longer than the server-side one.
  Result<RedisReply> command_with_timeout(const std::vector<std::string>& argv,
                                          std::chrono::milliseconds timeout);

  // Sends several commands in one round trip and returns one reply per
  // command, in order; error replies stay in the list as type Error. Fails as
  // a whole on a transport failure (some commands may have run).
  Result<std::vector<RedisReply>> pipeline(const std::vector<std::vector<std::string>>& commands);

  // "host:port" of the server, for messages.
  const std::string& endpoint() const noexcept { return endpoint_; }
  // True while the connection is believed usable (no known transport failure).
  bool is_connected() const;

 private:
  RedisConnection(RedisUrl url, RedisOptions options);

  // What each process keeps for itself: the call lock and the hiredis
  // context. A child made by fork() starts with none (the inherited context
  // speaks on the parent's socket, and a thread of the parent may hold the
  // lock), so its next command connects anew.
  struct Link;

  Result<RedisReply> send(const std::vector<const char*>& argv, const std::vector<std::size_t>& lens,
                          std::optional<std::chrono::milliseconds> timeout);
  Status ensure_connected_locked(Link& l, std::chrono::steady_clock::time_point deadline);
  // Opens, authenticates and selects; with a deadline, no wait goes past it.
  Status open_locked(Link& l, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  Result<RedisReply> run_locked(Link& l, const std::vector<const char*>& argv, const std::vector<std::size_t>& lens,
                                std::optional<std::chrono::milliseconds> timeout);
  Result<std::vector<RedisReply>> pipeline_locked(Link& l, const std::vector<std::vector<std::string>>& commands,
                                                  std::chrono::steady_clock::time_point deadline);
  Error busy_error() const;

  RedisUrl url_;
  RedisOptions options_;
  std::string endpoint_;
  std::unique_ptr<rt::PerProcess<Link>> link_;
};

}  // namespace zorv::clients
