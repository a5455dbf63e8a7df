// Every way a URL or address may hold a password (the shared table in
// tests/support/secret-url-forms.json), through every reporter of URLs and
// addresses: the redactor, the Redis client and the cache and queue over it
// (their error texts and the cache's fallback warning in a log file), AMQP,
// the database drivers (the form put in the host field), the WebSocket,
// gRPC and HTTP clients, OAuth, RabbitMQ's management query and the health
// probes. No text any of them reports holds the secret.
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/free_port.h"
#include "support/servers.h"
#include "support/temp_dir.h"
#include "zorv/auth/oauth.h"
#include "zorv/cache/backends/hybrid_backend.h"
#include "zorv/cache/backends/memory_backend.h"
#include "zorv/cache/backends/redis_backend.h"
#include "zorv/cache/config.h"
#include "zorv/clients/http_client.h"
#include "zorv/clients/redis_connection.h"
#include "zorv/database/pool.h"
#include "zorv/grpc/client.h"
#include "zorv/log/logger.h"
#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/queue/backends/redis_backend.h"
#include "zorv/service_mesh/health_probe.h"
#include "zorv/util/url.h"
#include "zorv/ws/client.h"

namespace zorv {
namespace {

// One row of the shared table: name only labels a leak in the failure message, form is the
// template that expand turns into a URL.
struct Form {
  std::string name;
  std::string form;  // with {scheme}, {host} and {path} still in it
};

// The secret is the text searched for in what reporters say. expand fills in only scheme, host and
// path, so a form has to spell the secret itself.
struct Table {
  std::string secret;
  std::vector<Form> forms;
};

// Parsing and at() throw on an unreadable file or an absent key, so a broken table ends the test
// with an exception instead of leaving it with nothing to check.
Table load_table() {
  std::ifstream in(ZORV_SOURCE_DIR "/tests/support/secret-url-forms.json");
  const auto doc = nlohmann::json::parse(in);
  Table t;
  t.secret = doc.at("secret").get<std::string>();
  for (const auto& f : doc.at("forms")) t.forms.push_back({f.at("name"), f.at("form")});
  return t;
}

std::string expand(std::string text, const std::string& scheme, const std::string& host, const std::string& path) {
  // The first pair spells out its type because the bare braces after it give the compiler nothing
  // to deduce one from.
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{scheme}", scheme},
                                   {"{host}", host},
                                   {"{path}", path}}) {
    // The search goes on behind the inserted value, so a value that held its own placeholder could
    // not loop forever. An empty value, as the gRPC reporters pass for the path, just removes the
    // placeholder.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// One reporter: what it says about `url`, every error text and message.
struct Reporter {
  std::string name;
  std::string scheme;
  std::string path;
  // Makes the calls and returns what they said. An empty vector means that nothing failed for this
  // URL; the test adds up the texts over all forms.
  std::function<std::vector<std::string>(const std::string& url)> texts;
};

// Takes any result that tests false on failure and then has an error(); a success adds nothing.
template <typename Made>
void add_error(std::vector<std::string>& out, const Made& made) {
  if (!made) out.push_back(made.error().message());
}

// The error texts of the results that failed.
template <typename... Made>
std::vector<std::string> errors_of(const Made&... made) {
  // The fold below runs left to right, so the texts keep the order of the arguments. The calls
  // that make those arguments run in an unspecified order, so a caller whose second call depends
  // on the first must store the first result beforehand.
  std::vector<std::string> out;
  (add_error(out, made), ...);
  return out;
}

// Caps a connect at two seconds and drops the retry delays, since these connections are tried once
// for every form in the table and would otherwise wait out the retries each time.
clients::RedisOptions quick_redis() {
  clients::RedisOptions o;
  o.connect_timeout = std::chrono::milliseconds(2000);
  o.retry_delays.clear();
  return o;
}

// A probe can fail in two ways: as an error result, or as a completed probe that carries an error
// message. Both are read here, and a missing message becomes an empty string, so a probe gives
// exactly one text per form.
std::vector<std::string> probe_texts(const service_mesh::HealthProbe& probe, const std::string& url) {
  auto r = service_mesh::run_probe(probe, url, service_mesh::HealthProbeConfig{});
  if (!r) return {r.error().message()};
  return {r->error_message.value_or("")};
}

// Only builds the list; the calls happen when the test invokes texts. The closures outlive this
// function's parameters, so those that need the port, the broker URL or the secret capture them by
// value.
std::vector<Reporter> reporters(std::uint16_t closed_port, const std::string& amqp_url, const std::string& secret) {
  std::vector<Reporter> out;
  for (const char* scheme : {"redis", "rediss", "amqp", "amqps", "postgresql", "mysql", "ws", "wss", "http", "https",
                             "grpc", "grpcs"}) {
    // redact_url returns a string and not a result, so its output is itself the text to search,
    // for every scheme used further down.
    out.push_back({"redactor", scheme, "/x", [](const std::string& url) {
                     return std::vector<std::string>{util::redact_url(url)};
                   }});
  }
  for (const char* scheme : {"redis", "rediss"}) {
    out.push_back({"Redis URL parser", scheme, "/0",
                   [](const std::string& url) { return errors_of(clients::parse_redis_url(url)); }});
  }
  out.push_back({"Redis connection", "redis", "/0", [](const std::string& url) {
                   return errors_of(clients::RedisConnection::connect(url, quick_redis()));
                 }});
  out.push_back({"Redis cache backend", "redis", "/0", [](const std::string& url) {
                   return errors_of(cache::RedisBackend::create(url, quick_redis()));
                 }});
  out.push_back({"Hybrid cache backend", "redis", "/0", [](const std::string& url) {
                   return errors_of(cache::HybridBackend::create(url, quick_redis()));
                 }});
  out.push_back({"Redis queue backend", "redis", "/0", [](const std::string& url) {
                   std::vector<std::string> t;
                   // Creating the backend can succeed without a connection. get_stats is what
                   // connects, so both are needed to get the parse errors as well as the connect
                   // errors.
                   auto backend = queue::RedisQueueBackend::create("q", url);
                   add_error(t, backend);
                   if (backend) add_error(t, (*backend)->get_stats("q"));
                   return t;
                 }});
  for (const char* scheme : {"amqp", "amqps"}) {
    out.push_back({"RabbitMQ queue backend", scheme, "/%2f",
                   [](const std::string& url) { return errors_of(queue::RabbitMQQueueBackend::create("q", url)); }});
  }
  using database::DatabaseConfig;
  for (auto [scheme, defaults] : {std::pair{"postgresql", &DatabaseConfig::postgres},
                                  std::pair{"mysql", &DatabaseConfig::mysql}}) {
    // A structured binding cannot be captured by [=] in C++17, hence the explicit copy of
    // defaults, which points to the function that makes the driver's default configuration.
    out.push_back({std::string(scheme) + " pool, the form as its host", scheme, "/zorv",
                   [=, defaults = defaults](const std::string& url) {
                     DatabaseConfig c = defaults();
                     // The whole URL goes in as the host name while the password field holds the
                     // secret too, so a driver message that quotes either one would be caught.
                     c.host = url;
                     c.port = closed_port;
                     c.password = secret;
                     c.ssl_mode = database::SslMode::Disable;
                     std::vector<std::string> t;
                     auto pool = database::DatabasePool::create(c);
                     add_error(t, pool);
                     // The pool can be created without reaching a server; asking it for a backend
                     // is what opens the connection and brings out the driver's own error text.
                     if (pool) add_error(t, pool->get_backend());
                     return t;
                   }});
  }
  for (const char* scheme : {"ws", "wss"}) {
    out.push_back({"WebSocket client", scheme, "/feed", [](const std::string& url) {
                     ws::ClientConfig config;
                     config.connect_timeout = 5;
                     ws::Client client(url, config);
                     // Stored first because function arguments have no fixed order of evaluation:
                     // send has to come after the connect attempt, so that its error on an
                     // unconnected client is collected as well.
                     const auto connected = client.connect();
                     return errors_of(connected, client.send("x"));
                   }});
  }
  for (const char* scheme : {"http", "https"}) {
    out.push_back({"HTTP client", scheme, "/token", [](const std::string& url) {
                     return errors_of(clients::http_get(url), clients::http_post_form(url, {{"a", "b"}}));
                   }});
    out.push_back({"OAuth manager", scheme, "/token", [](const std::string& url) {
                     auth::OAuthManager manager(cache::MemoryBackend::create());
                     // The form fills all three URL positions of the provider, so whichever of
                     // them a call uses, it meets the planted URL. The manager and its memory
                     // cache are new for each form, so no state carries over.
                     manager.register_provider({"p", "P", "c", "client-secret", url, url, url, {"openid"}, true, {}});
                     return errors_of(manager.exchange_code_for_token("p", "code", "http://127.0.0.1/cb"),
                                      manager.refresh_token("p", "refresh"), manager.get_user_info("p", "access"),
                                      manager.revoke_token("p", "access"));
                   }});
    out.push_back({"gRPC client", scheme, "", [](const std::string& url) {
                     grpc::GrpcClient client(url);
                     client.set_timeout(5);
                     // Connect first, then call, in separate statements for the same reason as in
                     // the WebSocket reporter.
                     const auto connected = client.connect();
                     return errors_of(connected, client.call("svc", "m", "x"));
                   }});
    out.push_back({"HTTP health probe", scheme, "/health", [](const std::string& url) {
                     return probe_texts(*service_mesh::make_http_probe(), url);
                   }});
    // This query needs a live broker: the AMQP connection goes to the real one and only the
    // management URL takes the form. Without a broker URL the reporter is left out.
    if (!amqp_url.empty()) {
      out.push_back({"RabbitMQ management query", scheme, "", [=](const std::string& url) {
                       std::vector<std::string> t;
                       auto backend = queue::RabbitMQQueueBackend::create(
                           "zorv-url-forms", amqp_url, queue::RabbitMQManagement{url, "zorv", secret});
                       add_error(t, backend);
                       if (backend) add_error(t, (*backend)->fetch_management_stats());
                       return t;
                     }});
    }
  }
  for (const char* scheme : {"grpc", "grpcs"}) {
    out.push_back({"gRPC health probe", scheme, "", [](const std::string& url) {
                     return probe_texts(*service_mesh::make_grpc_probe(), url);
                   }});
  }
  out.push_back({"TCP health probe", "redis", "", [](const std::string& url) {
                   return probe_texts(*service_mesh::make_tcp_probe(), url);
                 }});
  return out;
}

TEST(UrlFormSecrets, NoReporterShowsTheSecretOfAnyForm) {
  const Table table = load_table();
  ASSERT_FALSE(table.forms.empty());
  const std::uint16_t port = testing::free_loopback_port();  // nothing listens there
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string amqp_url = testing::server_env("ZORV_TEST_AMQP_URL");
  // Outside CI an unset variable only drops the management query; in CI it fails the test, so the
  // gap cannot go unnoticed.
  if (amqp_url.empty() && testing::in_ci()) FAIL() << "ZORV_TEST_AMQP_URL is not set";

  // Leaks are gathered over all reporters and forms and reported in one failure at the end, so a
  // single run shows the full list.
  std::vector<std::string> leaks;
  for (const Reporter& reporter : reporters(port, amqp_url, table.secret)) {
    std::size_t said = 0;
    for (const Form& form : table.forms) {
      const std::string url = expand(form.form, reporter.scheme, host, reporter.path);
      for (const std::string& text : reporter.texts(url)) {
        ++said;
        if (text.find(table.secret) != std::string::npos)
          leaks.push_back(reporter.name + " (" + reporter.scheme + "), " + form.name + ": " + text);
      }
    }
    // A reporter that never said a word would pass the leak check without proving anything. One
    // text over all the forms is enough here, since some forms may well succeed, as with the
    // redactor or a parser.
    EXPECT_GT(said, 0u) << reporter.name << " (" << reporter.scheme << ") reported nothing";
  }
  std::string all;
  for (const auto& l : leaks) all += "\n  " + l;
  EXPECT_TRUE(leaks.empty()) << leaks.size() << " texts show the secret:" << all;
}

// The cache's fallback warning, written through an application logger: all
// forms at once, since each URL that parses waits out its connection's
// retries before the fallback.
TEST(UrlFormSecrets, TheCacheFallbackWarningShowsNoSecretOfAnyForm) {
  const Table table = load_table();
  const std::string host = "127.0.0.1:" + std::to_string(testing::free_loopback_port());
  testing::TempDir dir;
  FileSystem fs(dir.path(), dir.path() / ".zor");
  LogConfig log = LogConfig::defaults();
  log.console_enabled = false;
  log.file_enabled = true;
  log.file_name = "zor.log";
  log.color_blocks = false;
  auto logger = Logger::create(log, fs);
  std::vector<std::future<cache::CacheBackendType>> fallbacks;
  for (const Form& form : table.forms) {
    for (auto type : {cache::CacheBackendType::Redis, cache::CacheBackendType::Hybrid}) {
      cache::CacheConfig config;
      config.backend_type = type;
      config.redis_url = expand(form.form, "redis", host, "/0");
      // launch::async gives each task its own thread; the default policy could defer them to get()
      // and add up their waits. The configuration and the logger are captured by value because the
      // loop's variables are gone before a task ends.
      fallbacks.push_back(std::async(std::launch::async, [config, logger] {
        return cache::select_cache_backend(config, logger).type;
      }));
    }
  }
  // get() waits for the task, and every form has to end on the memory backend, whether its URL
  // failed to parse or its connection was refused.
  for (auto& f : fallbacks) EXPECT_EQ(f.get(), cache::CacheBackendType::Memory);
  // Has to come after the tasks are done and before the directory is read: letting go of the
  // logger is what gets its lines written to the file.
  logger.reset();

  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(fs.get_logs_dir())) {
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t lines = 0;
  for (auto at = all.find("is not available ("); at != std::string::npos; at = all.find("is not available (", at + 1))
    ++lines;
  // One warning per task, two per form: 10 forms would give 20 lines. This shows that the warnings
  // did reach the log, without which the search for the secret would prove nothing.
  EXPECT_EQ(lines, fallbacks.size());
  EXPECT_EQ(all.find(table.secret), std::string::npos) << all;
}

}  // namespace
}  // namespace zorv
