// Valid URLs and addresses (the shared table in
// tests/support/valid-url-forms.json), beside the ways a password may hide
// in one: each client that reads a form takes it, and connects to the test
// servers or a gRPC peer, or fails for a reason that is not the form, with
// the text the table gives.
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/free_port.h"
#include "support/python_child.h"
#include "support/servers.h"
#include "zorv/clients/http_client.h"
#include "zorv/clients/redis_connection.h"
#include "zorv/database/pool.h"
#include "zorv/grpc/client.h"
#include "zorv/queue/backends/amqp_connection.h"

namespace zorv {
namespace {

// One row of the table. The form field is a template that may hold placeholders such as {redis};
// gives is "connected" or "refused", and says is the text that a refusal has to contain.
struct Form {
  std::string name, client, form, gives, says;
};

// A missing file or a missing required key throws here, so a broken table fails the test instead
// of leaving rows out. Only says may be absent from a row.
std::vector<Form> load_forms() {
  std::ifstream in(ZORV_SOURCE_DIR "/tests/support/valid-url-forms.json");
  const auto doc = nlohmann::json::parse(in);
  std::vector<Form> out;
  for (const auto& f : doc.at("forms"))
    out.push_back({f.at("name"), f.at("client"), f.at("form"), f.at("gives"), f.value("says", "")});
  return out;
}

// Keys are replaced in map order, and the search goes on after the inserted text, so a value that
// holds its own key cannot loop forever. The closing brace is part of a key, which keeps {redis}
// from matching inside {redis_host}.
std::string expand(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

// tests/python/support/grpc_peer.py, ended when the object goes.
class GrpcPeer {
 public:
  GrpcPeer() {
    if (!child_.first_line().starts_with("PORT "))
      throw std::runtime_error("the gRPC peer did not start: " + child_.first_line());
    address_ = "127.0.0.1:" + child_.first_line().substr(5);
  }
  const std::string& address() const { return address_; }

 private:
  testing::PythonChild child_{"tests/python/support/grpc_peer.py", std::chrono::seconds(5)};
  std::string address_;
};

// What a client made of a form: empty when it connected, else its failure texts.
using Attempt = std::function<std::vector<std::string>(const std::string& form, std::uint16_t closed_port)>;

// Works on any result that tests as a bool and carries an error with a message, so the clients can
// share it although their success types differ.
template <typename Made>
std::vector<std::string> texts_of(const Made& made) {
  if (made) return {};
  return {made.error().message()};
}

// The config is a copy, so each attempt can overwrite the host and port. A pool alone does not
// count as connected: a backend must also be handed out, and a failure at either step is reported
// in the same way.
std::vector<std::string> database_attempt(database::DatabaseConfig config, const std::string& host,
                                          std::uint16_t port) {
  config.host = host;
  config.port = port;
  config.password = "pw";
  config.ssl_mode = database::SslMode::Disable;
  auto pool = database::DatabasePool::create(config);
  if (!pool) return {pool.error().message()};
  return texts_of(pool->get_backend());
}

const std::map<std::string, Attempt>& clients_by_name() {
  // Built once, on the first call. All entries share one signature, but only the two databases use
  // the port argument, because their form is a bare host; the other forms are whole addresses that
  // carry their own port.
  static const std::map<std::string, Attempt> clients = {
      {"amqp", [](const std::string& url, std::uint16_t) { return texts_of(queue::AmqpConnection::open(url)); }},
      {"redis",
       [](const std::string& url, std::uint16_t) {
         clients::RedisOptions o;
         o.connect_timeout = std::chrono::milliseconds(2000);
         o.retry_delays.clear();
         auto conn = clients::RedisConnection::connect(url, o);
         if (!conn) return texts_of(conn);
         // Connecting is not enough: the server must also accept a command over the connection.
         return texts_of((*conn)->command({"PING"}));
       }},
      {"grpc",
       [](const std::string& url, std::uint16_t) {
         grpc::GrpcClient client(url);
         client.set_timeout(5);
         if (auto connected = client.connect(); !connected) return texts_of(connected);
         auto echoed = client.call("svc", "Echo", "x");
         if (!echoed) return texts_of(echoed);
         // A wrong echo becomes a failure text too, so it cannot pass for a connection.
         if (*echoed != "x") return std::vector<std::string>{"the echo was " + *echoed};
         return std::vector<std::string>{};
       }},
      {"http", [](const std::string& url, std::uint16_t) { return texts_of(clients::http_get(url)); }},
      {"postgresql",
       [](const std::string& host, std::uint16_t port) {
         return database_attempt(database::DatabaseConfig::postgres(), host, port);
       }},
      {"mysql",
       [](const std::string& host, std::uint16_t port) {
         return database_attempt(database::DatabaseConfig::mysql(), host, port);
       }},
  };
  return clients;
}

// "redis://:pw@127.0.0.1:16379/0" -> ":pw@127.0.0.1:16379"
std::string authority_of(const std::string& url) {
  // The url must contain "://". When no slash follows the authority, find gives npos, and the
  // resulting huge count makes substr take the whole rest.
  const auto start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

TEST(UrlFormsValid, EachClientTakesEachValidForm) {
  ZORV_REQUIRE_SERVER(redis_url, "ZORV_TEST_REDIS_URL");
  ZORV_REQUIRE_SERVER(amqp_url, "ZORV_TEST_AMQP_URL");
  const std::string amqp = authority_of(amqp_url);
  const std::string redis = authority_of(redis_url);
  GrpcPeer peer;
  const std::uint16_t closed_port = testing::free_loopback_port();  // nothing listens there
  const std::map<std::string, std::string> values = {
      {"{redis}", redis},
      {"{redis_host}", redis.substr(0, redis.rfind(':'))},
      {"{redis_port}", redis.substr(redis.rfind(':') + 1)},
      {"{amqp}", amqp.substr(0, amqp.rfind('@'))},
      {"{amqp_port}", amqp.substr(amqp.rfind(':') + 1)},
      {"{grpc}", peer.address()},
      {"{grpc_port}", peer.address().substr(peer.address().rfind(':') + 1)},
      {"{closed}", "127.0.0.1:" + std::to_string(closed_port)},
      {"{closed_port}", std::to_string(closed_port)},
  };
  const auto forms = load_forms();
  // With no rows the loop below would pass without checking anything.
  ASSERT_FALSE(forms.empty());
  for (const Form& f : forms) {
    // Checked first so that an unknown client is reported with its row's name; at() below would
    // throw without it.
    ASSERT_TRUE(clients_by_name().contains(f.client)) << f.name;
    const std::string form = expand(f.form, values);
    const std::vector<std::string> texts = clients_by_name().at(f.client)(form, closed_port);
    if (f.gives == "connected") {
      EXPECT_TRUE(texts.empty()) << f.name << " (" << form << "): " << (texts.empty() ? "" : texts.front());
    } else {
      // A row whose gives is neither of the two words stops the test here, so a misspelling in the
      // table cannot go unnoticed.
      ASSERT_EQ(f.gives, "refused") << f.name;
      // The expected text may name an address or port picked for this run, so it goes through the
      // same replacement as the form.
      const std::string says = expand(f.says, values);
      ASSERT_FALSE(texts.empty()) << f.name << " (" << form << ") connected";
      EXPECT_NE(texts.front().find(says), std::string::npos)
          << f.name << " (" << form << "): " << texts.front() << "\n  does not hold: " << says;
    }
  }
}

}  // namespace
}  // namespace zorv
